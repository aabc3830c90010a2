package io.velmora.tolvik.agent.ulp.probe;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Locale;

/**
 * This JVM's target, named as the release names its libraries
 * ({@code dgramlink_<os>_<arch>.so}, chosen from os.name and os.arch the way
 * the agent's loader does), and what the runnable jar carries for it: the
 * library under {@code jni/}, the probe's helper and the target's errno table
 * under {@code dgramlink-probe/}.
 */
public final class Platform {
    /** The resource that lists the jar's targets, one a line; absent when running from a checkout. */
    static final String TARGETS = "/dgramlink-probe/targets";
    /** The release's version and commit, "version X" and "commit Y" lines, written when the jar is made. */
    public static final String RELEASE = "/dgramlink-probe/release";

    private Platform() {}

    /** "linux_x86_64", "linux_ppc64le", "linux_aarch64", "macos_aarch64"; null for any other system. */
    public static String target() {
        String name = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String os = name.startsWith("linux") ? "linux" : name.startsWith("mac") ? "macos" : null;
        String arch = switch (System.getProperty("os.arch", "").toLowerCase(Locale.ROOT)) {
            case "amd64", "x86_64" -> "x86_64";
            case "aarch64", "arm64" -> "aarch64";
            case "ppc64le" -> "ppc64le";
            default -> null;
        };
        return os == null || arch == null ? null : os + "_" + arch;
    }

    /** The text of a resource of the probe's, or null. */
    public static String resource(String name) {
        try (InputStream stream = Platform.class.getResourceAsStream(name)) {
            return stream == null ? null : new String(stream.readAllBytes(), StandardCharsets.UTF_8);
        } catch (IOException e) {
            return null;
        }
    }

    /** True when these classes run from the runnable jar, which carries its targets' files. */
    static boolean fromJar() {
        return resource(TARGETS) != null;
    }

    /**
     * From the jar: stops with one line and exit 2 when the jar holds nothing
     * for this JVM's platform, before anything else is done.
     */
    public static void requireJarTarget() throws ProbeException {
        String targets = resource(TARGETS);
        if (targets == null) return;
        String target = target();
        if (target != null && targets.lines().anyMatch(target::equals)) return;
        throw ProbeException.usage(Usage.prefix() + "this jar holds no library for " + System.getProperty("os.name")
                + " on " + System.getProperty("os.arch") + " (it holds " + String.join(", ", targets.strip().lines().toList())
                + ")");
    }

    /**
     * Copies a resource of the jar into a temporary directory of its own,
     * loads it with System.load and removes the file and the directory at
     * once: a loaded library stays mapped, so nothing of it is left on disk,
     * even when the process is killed.
     */
    static void loadFromJar(String resource) throws ProbeException {
        OwnedFile directory = null;
        OwnedFile file = null;
        try (InputStream stream = Platform.class.getResourceAsStream(resource)) {
            if (stream == null) throw ProbeException.failed(Usage.prefix() + "the jar lacks " + resource);
            Path made = Files.createTempDirectory("dgramlink-probe-");
            directory = OwnedFile.noted(made);
            Path copy = made.resolve(resource.substring(resource.lastIndexOf('/') + 1));
            try (OutputStream out = Files.newOutputStream(copy, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
                file = OwnedFile.noted(copy);
                stream.transferTo(out);
            }
            System.load(copy.toString());
        } catch (IOException e) {
            throw ProbeException.failed(Usage.prefix() + "cannot copy " + resource + " out of the jar into a temporary"
                    + " directory: " + Failure.reason(e));
        } catch (UnsatisfiedLinkError e) {
            throw ProbeException.failed(Usage.prefix() + resource + " does not load here: " + e.getMessage());
        } finally {
            // Each only while it is still the one made here (the directory is this user's alone, mode 0700).
            // A copy that cannot be removed now (the directory is ours alone) goes when the JVM exits.
            if (file != null && file.remove() == OwnedFile.Outcome.FAILED) file.path().toFile().deleteOnExit();
            if (directory != null) directory.remove();
        }
    }
}
