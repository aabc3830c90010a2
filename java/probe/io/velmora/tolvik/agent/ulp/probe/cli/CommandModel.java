package io.velmora.tolvik.agent.ulp.probe.cli;

import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;

/**
 * What every command shares: --help, its name for its messages (the one its
 * @Command annotation gives it), and the refusals that depend on it.
 * picocli fills each command's typed options and parameters, then calls its
 * call(), which ends in one of the {@link io.velmora.tolvik.agent.ulp.probe.ExitStatus}es.
 */
public abstract class CommandModel implements Callable<Integer> {
    // Not the standard help mixin: send-ulp and send-gpperfmon have a --version N of their own, and every
    // command's options read alike.
    @Option(names = {"-h", "--help"}, usageHelp = true, description = "show this help")
    boolean help;

    /** The statuses the command exits with and what each means for it; its help's paragraph is made from it. */
    public abstract ExitStatusSection exitStatuses();

    /** "listen", "send-ulp", ...: the name its @Command gives it. */
    public String name() {
        return getClass().getAnnotation(Command.class).name();
    }

    /** "dgramlink-probe COMMAND: " */
    public String prefix() {
        return Usage.prefix(name());
    }

    /** A command line of this command that cannot be run, with the pointer to its help: exit 2. */
    public ProbeException refused(String text) {
        return Usage.refused(name(), text);
    }

    /** The refusal of a word that no option or positional of the command takes. */
    public String surplus(String word) {
        return "unexpected argument '" + word + "'";
    }

    /**
     * A refusal of the command's own that comes before picocli's of options
     * that go together, on the options picocli has filled; null for none.
     */
    public String refusalFirst() {
        return null;
    }

    /** The refusal of a command line without a required option (picocli's required = true), by its name. */
    public String missingOption(String option) {
        return "needs " + option;
    }

    /** The refusal of a command line without the positional words that the label names. */
    public String missing(String label) {
        return "needs at least one " + label;
    }
}
