package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Finds libdgramlink and loads it with System.load, as the agent does. Looked
 * for, in this order: --library, the DGRAMLINK_LIBRARY environment variable,
 * the runnable jar's own copy for this platform ({@link Platform}), the build
 * tree these classes were compiled into (its lib/ directory), the directory
 * of these classes, and build/default/lib under the current directory. The
 * probe's native helper ({@link #loadHelper()}) comes from the jar, or from
 * beside the library in a build tree.
 */
public final class Library {
    private static String loaded;
    private static Path loadedPath;
    private static boolean helperLoaded;

    private Library() {}

    /** Where the library came from, for messages: its path, or the jar's resource. */
    public static String loaded() {
        return loaded;
    }

    public static SocketService load(String fromOption) throws ProbeException {
        String fromEnvironment = System.getenv("DGRAMLINK_LIBRARY");
        if (fromOption == null && (fromEnvironment == null || fromEnvironment.isEmpty()) && Platform.fromJar()) {
            Platform.requireJarTarget();
            String resource = "/jni/dgramlink_" + Platform.target() + ".so";
            Platform.loadFromJar(resource);
            loaded = "jar:" + resource.substring(1);
            return new SocketService();
        }
        Path path = locate(fromOption);
        try {
            System.load(path.toString());
        } catch (UnsatisfiedLinkError e) {
            throw ProbeException.failed(Usage.prefix() + "cannot load the library " + path + ": " + e.getMessage());
        }
        loaded = path.toString();
        loadedPath = path;
        return new SocketService();
    }

    /**
     * Loads the probe's native helper once: the jar's copy for this platform,
     * else $DGRAMLINK_PROBE_HELPER, else the helper beside the library (a
     * build tree's lib/ holds both).
     */
    static synchronized void loadHelper() throws ProbeException {
        if (helperLoaded) return;
        String fromEnvironment = System.getenv("DGRAMLINK_PROBE_HELPER");
        if ((fromEnvironment == null || fromEnvironment.isEmpty()) && Platform.fromJar()) {
            Platform.requireJarTarget();
            Platform.loadFromJar("/dgramlink-probe/native/dgramlink_probe_helper_" + Platform.target() + ".so");
            helperLoaded = true;
            return;
        }
        Path helper;
        if (fromEnvironment != null && !fromEnvironment.isEmpty()) {
            helper = mustExist(Paths.get(fromEnvironment), "DGRAMLINK_PROBE_HELPER");
        } else {
            List<Path> directories = new ArrayList<>();
            if (loadedPath != null && loadedPath.getParent() != null) directories.add(loadedPath.getParent());
            String library = System.getenv("DGRAMLINK_LIBRARY");
            if (library != null && !library.isEmpty() && Paths.get(library).toAbsolutePath().getParent() != null) {
                directories.add(Paths.get(library).toAbsolutePath().getParent());
            }
            directories.addAll(candidateDirectories());
            String name = System.mapLibraryName("dgramlink_probe_helper");
            helper = null;
            for (Path directory : directories) {
                Path candidate = directory.resolve(name).toAbsolutePath().normalize();
                if (Files.isRegularFile(candidate)) {
                    helper = candidate;
                    break;
                }
            }
            if (helper == null) {
                throw ProbeException.failed(Usage.prefix() + "no native helper " + name + " beside the library (looked"
                        + " in " + directories + "); build the target dgramlink_probe_helper, or set"
                        + " DGRAMLINK_PROBE_HELPER");
            }
        }
        try {
            System.load(helper.toString());
        } catch (UnsatisfiedLinkError e) {
            throw ProbeException.failed(Usage.prefix() + "cannot load the native helper " + helper + ": "
                    + e.getMessage());
        }
        helperLoaded = true;
    }

    private static Path locate(String fromOption) throws ProbeException {
        if (fromOption != null) return mustExist(Paths.get(fromOption), "--library");
        String fromEnvironment = System.getenv("DGRAMLINK_LIBRARY");
        if (fromEnvironment != null && !fromEnvironment.isEmpty()) {
            return mustExist(Paths.get(fromEnvironment), "DGRAMLINK_LIBRARY");
        }
        List<Path> tried = new ArrayList<>();
        for (Path directory : candidateDirectories()) {
            for (String name : fileNames()) {
                Path candidate = directory.resolve(name).toAbsolutePath().normalize();
                if (Files.isRegularFile(candidate)) return candidate;
                tried.add(candidate);
            }
        }
        StringBuilder message = new StringBuilder(Usage.prefix() + "no library found; looked at");
        for (Path p : tried) message.append("\n  ").append(p);
        message.append("\nbuild it (bin/dgramlink-probe does) or give --library PATH / DGRAMLINK_LIBRARY");
        throw ProbeException.failed(message.toString());
    }

    private static Path mustExist(Path path, String source) throws ProbeException {
        Path absolute = path.toAbsolutePath().normalize();
        if (!Files.isRegularFile(absolute)) {
            throw ProbeException.failed(Usage.prefix() + "the library named by " + source + " does not exist: " + absolute);
        }
        return absolute;
    }

    private static List<Path> candidateDirectories() {
        List<Path> directories = new ArrayList<>();
        Path classes = classesLocation();
        if (classes != null) {
            // <build>/java/probe holds these classes; the library is in <build>/lib.
            Path build = classes.getParent() == null ? null : classes.getParent().getParent();
            if (build != null) directories.add(build.resolve("lib"));
            directories.add(classes);
        }
        directories.add(Paths.get("build", "default", "lib"));
        return directories;
    }

    private static Path classesLocation() {
        try {
            var source = Library.class.getProtectionDomain().getCodeSource();
            if (source == null) return null;
            return Paths.get(source.getLocation().toURI()).toAbsolutePath().normalize();
        } catch (URISyntaxException | SecurityException | IllegalArgumentException e) {
            return null;
        }
    }

    private static List<String> fileNames() {
        List<String> names = new ArrayList<>();
        names.add(System.mapLibraryName("dgramlink"));
        if (System.getProperty("os.name", "").toLowerCase(java.util.Locale.ROOT).contains("mac")) {
            names.add("dgramlink_macos_aarch64.so");
        }
        return names;
    }
}
