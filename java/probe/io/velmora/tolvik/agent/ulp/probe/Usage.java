package io.velmora.tolvik.agent.ulp.probe;

/**
 * The one place that words the probe's messages with their command:
 * "dgramlink-probe COMMAND: " before each, and a refused command line's
 * pointer to the command's help after it.
 */
final class Usage {
    private Usage() {}

    /** The command that runs, by its @Command name, set once as it starts; null before one does. */
    private static volatile String running;

    /** Called by {@link CommandModel} as its command starts. */
    static void running(String command) {
        running = command;
    }

    /** The command that runs, or null (the tool itself). */
    static String running() {
        return running;
    }

    /** The prefix of the command that runs, for code that several commands share; the tool's own before one runs. */
    static String prefix() {
        return prefix(running);
    }

    /** "dgramlink-probe listen: ", or "dgramlink-probe: " for the tool itself (command null). */
    static String prefix(String command) {
        return command == null ? "dgramlink-probe: " : "dgramlink-probe " + command + ": ";
    }

    /** "dgramlink-probe listen: TEXT (see dgramlink-probe listen --help)". */
    static String refusal(String command, String text) {
        return prefix(command) + text + " (see dgramlink-probe" + (command == null ? "" : " " + command) + " --help)";
    }

    /** A refused command line of the command: exit 2. */
    static ProbeException refused(String command, String text) {
        return ProbeException.usage(refusal(command, text));
    }
}
