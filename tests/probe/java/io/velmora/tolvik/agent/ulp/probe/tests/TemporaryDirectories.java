package io.velmora.tolvik.agent.ulp.probe.tests;

import org.junit.jupiter.api.extension.AfterEachCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/**
 * The fresh directories of a test class's tests, each removed with all it
 * holds when its test ends, however it ends. A class registers one with
 * {@code @RegisterExtension}, named by the prefix its directories get.
 */
final class TemporaryDirectories implements AfterEachCallback {
    private final String prefix;
    private final List<Path> made = new ArrayList<>();

    TemporaryDirectories(String prefix) {
        this.prefix = prefix;
    }

    /** A new empty directory (mode 0700, as the JDK makes it) for this test. */
    Path make() throws IOException {
        Path dir = Files.createTempDirectory(prefix);
        made.add(dir);
        return dir;
    }

    @Override
    public void afterEach(ExtensionContext context) throws IOException {
        try {
            for (Path dir : made) removeTree(dir);
        } finally {
            made.clear();
        }
    }

    private static void removeTree(Path dir) throws IOException {
        if (!Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) return;
        try (Stream<Path> paths = Files.walk(dir)) {
            for (Path path : paths.sorted(Comparator.reverseOrder()).toList()) Files.deleteIfExists(path);
        }
    }
}
