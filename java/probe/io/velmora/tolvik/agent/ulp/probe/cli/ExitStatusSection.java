package io.velmora.tolvik.agent.ulp.probe.cli;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;

import java.util.ArrayList;
import java.util.List;

/**
 * A command's declaration of the statuses it exits with, each with what it
 * means for that command, and the "Exit status: ..." paragraph of its help
 * made from it: "Exit status: 0 when ..., 1 when ...; 2 for ...".
 */
public final class ExitStatusSection {
    /** The width the helps' own paragraphs are wrapped at. */
    private static final int WIDTH = 74;

    private static final char KEEP_TOGETHER = '\u00a0';

    private final StringBuilder text = new StringBuilder("Exit status: ");

    private ExitStatusSection(ExitStatus status, String meaning) {
        add("", status, meaning);
    }

    /** The first status and what it means: "0 when everything was sent". */
    public static ExitStatusSection first(ExitStatus status, String meaning) {
        return new ExitStatusSection(status, meaning);
    }

    /** The tool's own: each status with its meaning for every command, ", " between. */
    public static ExitStatusSection common(ExitStatus... statuses) {
        ExitStatusSection section = first(statuses[0], statuses[0].meaning());
        for (int i = 1; i < statuses.length; i++) section.and(statuses[i], statuses[i].meaning());
        return section;
    }

    /** Another status, after ", ". */
    public ExitStatusSection and(ExitStatus status, String meaning) {
        return add(", ", status, meaning);
    }

    /** Another status, after "; ". */
    public ExitStatusSection then(ExitStatus status, String meaning) {
        return add("; ", status, meaning);
    }

    /** The statuses of SIGINT and SIGTERM, by their signals, with what comes all the same (none: empty). */
    public ExitStatusSection signals(String note) {
        add("; ", ExitStatus.INTERRUPTED, "by " + ExitStatus.INTERRUPTED.signal());
        add(", ", ExitStatus.TERMINATED, "by " + ExitStatus.TERMINATED.signal() + (note.isEmpty() ? "" : " " + note));
        return this;
    }

    private ExitStatusSection add(String separator, ExitStatus status, String meaning) {
        // A status's number stays on the line of its meaning's first word.
        text.append(separator).append(status.code()).append(KEEP_TOGETHER).append(meaning);
        return this;
    }

    /** The paragraph as help footer lines: an empty line, then the words wrapped (picocli's format, '%' doubled). */
    public List<String> footer() {
        List<String> lines = new ArrayList<>(List.of(""));
        StringBuilder line = new StringBuilder();
        for (String word : (text + ".").split(" ")) {
            if (line.length() > 0 && line.length() + 1 + word.length() > WIDTH) {
                lines.add(helpLine(line));
                line.setLength(0);
            }
            line.append(line.length() > 0 ? " " : "").append(word);
        }
        lines.add(helpLine(line));
        return lines;
    }

    private static String helpLine(CharSequence line) {
        return line.toString().replace(KEEP_TOGETHER, ' ').replace("%", "%%");
    }
}
