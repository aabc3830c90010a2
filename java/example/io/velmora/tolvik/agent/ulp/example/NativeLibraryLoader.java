package io.velmora.tolvik.agent.ulp.example;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.Locale;

/**
 * Loads dgramlink the way the agent does: the agent's jar carries every
 * platform's library under {@code jni/dgramlink_<os>_<arch>.so} (its
 * {@code src/main/resources/jni/}); the one for this JVM's {@code os.name}
 * and {@code os.arch} is copied to a temporary file and given to
 * {@link System#load}, since a library cannot be loaded from inside a jar.
 */
public final class NativeLibraryLoader {
    private NativeLibraryLoader() {}

    /** Why the library could not be loaded, in words an operator can act on. */
    public static final class LoadFailure extends Exception {
        private static final long serialVersionUID = 1L;

        LoadFailure(String message, Throwable cause) {
            super(message, cause);
        }
    }

    /** The class-path resource that holds this platform's library. */
    public static String resourceName(String osName, String osArch) throws LoadFailure {
        return "jni/dgramlink_" + os(osName) + "_" + arch(osArch) + ".so";
    }

    /** Finds, extracts and loads this JVM's library; returns the resource it came from. */
    public static String load() throws LoadFailure {
        String osName = System.getProperty("os.name");
        String osArch = System.getProperty("os.arch");
        String resource = resourceName(osName, osArch);
        Path file;
        try (InputStream library = NativeLibraryLoader.class.getClassLoader().getResourceAsStream(resource)) {
            if (library == null) {
                throw new LoadFailure("dgramlink has no library for " + osName + " on " + osArch
                        + ": the class path lacks the resource " + resource, null);
            }
            file = Files.createTempFile("dgramlink_", ".so");
            Files.copy(library, file, StandardCopyOption.REPLACE_EXISTING);
        } catch (IOException e) {
            throw new LoadFailure("dgramlink: cannot extract " + resource + " to a temporary file: " + e, e);
        }
        try {
            System.load(file.toAbsolutePath().toString());
        } catch (UnsatisfiedLinkError e) {
            throw new LoadFailure("dgramlink: " + resource + " does not load on " + osName + " " + osArch
                    + ": " + e.getMessage(), e);
        } catch (IllegalCallerException e) {
            // JDK 24 and later refuse the load outright under --illegal-native-access=deny,
            // as a later release will by default, unless this code was granted native access.
            throw new LoadFailure("dgramlink: " + resource + " may not be loaded: this code has no native access"
                    + " (start the JVM with --enable-native-access=ALL-UNNAMED, or the agent's module name): "
                    + e.getMessage(), e);
        } finally {
            // A loaded library stays mapped; its file is no longer needed.
            try {
                Files.deleteIfExists(file);
            } catch (IOException e) {
                file.toFile().deleteOnExit();
            }
        }
        return resource;
    }

    private static String os(String osName) throws LoadFailure {
        String name = osName.toLowerCase(Locale.ROOT);
        if (name.startsWith("linux")) return "linux";
        if (name.startsWith("mac")) return "macos";
        throw new LoadFailure("dgramlink is not built for the operating system " + osName, null);
    }

    private static String arch(String osArch) throws LoadFailure {
        switch (osArch.toLowerCase(Locale.ROOT)) {
            case "amd64":
            case "x86_64":
                return "x86_64";
            case "aarch64":
            case "arm64":
                return "aarch64";
            case "ppc64le":
                return "ppc64le";
            default:
                throw new LoadFailure("dgramlink is not built for the processor " + osArch, null);
        }
    }
}
