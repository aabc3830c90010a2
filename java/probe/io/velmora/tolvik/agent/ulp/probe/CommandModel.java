package io.velmora.tolvik.agent.ulp.probe;

import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Option;

/**
 * What every command's picocli model shares: --help, the command line
 * picocli made for it (Probe binds it), and the call that reads the options
 * from its parse result and runs the command.
 */
abstract class CommandModel implements Callable<Integer> {
    @Option(names = {"-h", "--help"}, usageHelp = true, description = "show this help")
    boolean help;

    /** The command itself, on the options as given. */
    interface Run {
        int run(Options options) throws ProbeException;
    }

    private final boolean takesPositionals;
    private final Run command;
    private CommandLine own;

    /** `takesPositionals`: the command takes positional words; the others refuse any. */
    CommandModel(boolean takesPositionals, Run command) {
        this.takesPositionals = takesPositionals;
        this.command = command;
    }

    void bind(CommandLine line) {
        own = line;
    }

    @Override
    public Integer call() throws ProbeException {
        return command.run(Options.of(own.getParseResult(), takesPositionals));
    }
}
