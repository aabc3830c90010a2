package io.velmora.tolvik.agent.ulp.probe.cli;

import io.velmora.tolvik.agent.ulp.probe.Pacing;

import java.nio.file.Path;
import picocli.CommandLine.Option;

/** Options that several commands take, declared once (each is a picocli mixin). */
public final class SharedOptions {
    private SharedOptions() {}

    /** --library PATH: the library to load. */
    public static final class LibraryChoice {
        @Option(names = "--library", paramLabel = "PATH", converter = Converters.FilePath.class,
                description = "the library to load (else DGRAMLINK_LIBRARY, else the jar's own copy or the build"
                        + " tree's lib/ directory)")
        Path library;

        /** The path as given, or null for the default search. */
        public String path() {
            return library == null ? null : library.toString();
        }
    }

    /** --interval MS: the pause between two sends. */
    public static final class Interval {
        @Option(names = "--interval", paramLabel = "MS", converter = WholeNumbers.IntervalMillis.class,
                defaultValue = "0", description = "pause between two sends, in milliseconds (default ${DEFAULT-VALUE})")
        long millis;

        /** Pauses between two sends, when asked for. */
        public void pause() {
            if (millis > 0) Pacing.sleep(millis);
        }
    }
}
