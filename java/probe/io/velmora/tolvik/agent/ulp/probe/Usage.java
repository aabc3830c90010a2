package io.velmora.tolvik.agent.ulp.probe;

/**
 * The one place that words the probe's messages with their command:
 * "dgramlink-probe COMMAND: " before each, and a refused command line's
 * pointer to the command's help after it.
 */
public final class Usage {
    private Usage() {}

    /** The command that runs, by its @Command name, set once as it starts; null before one does. */
    private static volatile String running;

    /** Called as a command starts, with its @Command name. */
    public static void running(String command) {
        running = command;
    }

    /** The command that runs, or null (the tool itself). */
    public static String running() {
        return running;
    }

    /** The prefix of the command that runs, for code that several commands share; the tool's own before one runs. */
    public static String prefix() {
        return prefix(running);
    }

    /** "dgramlink-probe listen: ", or "dgramlink-probe: " for the tool itself (command null). */
    public static String prefix(String command) {
        return command == null ? "dgramlink-probe: " : "dgramlink-probe " + command + ": ";
    }

    /** "dgramlink-probe listen" for the command that runs, "dgramlink-probe" before one does. */
    public static String tool() {
        return running == null ? "dgramlink-probe" : "dgramlink-probe " + running;
    }

    /** A refused command line of the command that runs: exit 2. */
    public static ProbeException refused(String text) {
        return refused(running, text);
    }

    /** "dgramlink-probe listen: TEXT (see dgramlink-probe listen --help)". */
    public static String refusal(String command, String text) {
        return prefix(command) + text + " (see dgramlink-probe" + (command == null ? "" : " " + command) + " --help)";
    }

    /** A refused command line of the command: exit 2. */
    public static ProbeException refused(String command, String text) {
        return ProbeException.usage(refusal(command, text));
    }
}
