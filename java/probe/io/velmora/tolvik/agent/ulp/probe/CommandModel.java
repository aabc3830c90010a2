package io.velmora.tolvik.agent.ulp.probe;

import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;

/**
 * What every command shares: --help, its name for its messages, and its run,
 * which ends in one of the {@link ExitStatus}es. picocli fills each
 * command's typed options and parameters before it runs.
 */
abstract class CommandModel implements Callable<Integer> {
    @Option(names = {"-h", "--help"}, usageHelp = true, description = "show this help")
    boolean help;

    /** The command on its options; a command line it cannot run is a {@link #refused} one. */
    abstract ExitStatus run() throws ProbeException;

    @Override
    public final Integer call() throws ProbeException {
        // Shared code's messages (the library's loading, binding, files) start with this command's name.
        Usage.running(name());
        return run().code();
    }

    /** "listen", "send-ulp", ...: the name its @Command gives it. */
    String name() {
        return getClass().getAnnotation(Command.class).name();
    }

    /** "dgramlink-probe COMMAND: " */
    String prefix() {
        return Usage.prefix(name());
    }

    /** A command line of this command that cannot be run, with the pointer to its help: exit 2. */
    ProbeException refused(String text) {
        return Usage.refused(name(), text);
    }

    /** The refusal of a word that no option or positional of the command takes. */
    String surplus(String word) {
        return "unexpected argument '" + word + "'";
    }

    /** The refusal of a command line without the positional words that the label names. */
    String missing(String label) {
        return "needs at least one " + label;
    }
}
