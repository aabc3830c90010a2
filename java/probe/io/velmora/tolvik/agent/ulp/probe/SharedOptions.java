package io.velmora.tolvik.agent.ulp.probe;

import java.nio.file.Path;
import picocli.CommandLine.Option;

/** Options that several commands take, declared once (each is a picocli mixin). */
final class SharedOptions {
    private SharedOptions() {}

    /** --library PATH: the library to load. */
    static final class LibraryChoice {
        @Option(names = "--library", paramLabel = "PATH", converter = Converters.FilePath.class,
                description = "the library to load (else DGRAMLINK_LIBRARY, else the jar's own copy or the build"
                        + " tree's lib/ directory)")
        Path library;

        /** The path as given, or null for the default search. */
        String path() {
            return library == null ? null : library.toString();
        }
    }

    /** --interval MS: the pause between two sends. */
    static final class Interval {
        @Option(names = "--interval", paramLabel = "MS", converter = WholeNumbers.IntervalMillis.class,
                description = "pause between two sends, in milliseconds (default 0)")
        long millis;

        /** Pauses between two sends, when asked for. */
        void pause() {
            if (millis > 0) Pacing.sleep(millis);
        }
    }
}
