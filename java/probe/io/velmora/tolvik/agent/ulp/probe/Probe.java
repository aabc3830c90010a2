package io.velmora.tolvik.agent.ulp.probe;

import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;

import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;

/**
 * dgramlink-probe: watch and inject the traffic that libdgramlink receives,
 * decodes and sends, through the library as the agent loads it.
 */
@Command(name = "dgramlink-probe", sortOptions = false, customSynopsis = "dgramlink-probe COMMAND [OPTIONS]", synopsisHeading = "usage: ",
        description = {
            "",
            "Watches and injects the datagrams that libdgramlink receives, decodes and",
            "sends, using the library the way the agent does (SocketService, loaded",
            "with System.load)."},
        commandListHeading = "%nCommands:%n",
        optionListHeading = "%nOptions:%n",
        footer = {
            "",
            "\"dgramlink-probe COMMAND --help\" tells more about each; \"dgramlink-probe",
            "--version\" tells the release's version and commit and this platform's",
            "library target.",
            "",
            "The library is looked for in: --library PATH, $DGRAMLINK_LIBRARY, the",
            "jar's own copy for this platform (java -jar dgramlink-probe.jar), the",
            "build tree's lib/ directory (bin/dgramlink-probe builds it when needed).",
            "The library writes its own diagnostic lines to standard output: listen",
            "takes them off it (see dgramlink-probe listen --help); the senders and",
            "the demo show them between their own lines.",
            "",
            "Exit status: 0 success, 1 a system call, the library or the traffic",
            "failed, 2 bad arguments."},
        versionProvider = Probe.Version.class,
        subcommands = {ListenCommand.Cli.class, SendUlpCommand.Cli.class, SendNumberCommand.Cli.class,
                       SendGpperfmonCommand.Cli.class, ReplayCommand.Cli.class, DemoCommand.Cli.class,
                       CommandLine.HelpCommand.class})
public final class Probe implements Callable<Integer> {
    @Option(names = {"-h", "--help"}, usageHelp = true, description = "show this help")
    boolean help;

    @Option(names = "--version", versionHelp = true,
            description = "the release's version and commit, and this platform's library target")
    boolean versionWanted;

    private CommandLine own;

    /** Without a command: the usage on standard error, as bad usage. */
    @Override
    public Integer call() {
        own.usage(System.err);
        return ProbeException.BAD_ARGUMENTS;
    }

    public static void main(String[] words) {
        int status;
        try {
            status = run(words);
        } catch (ProbeException e) {
            System.err.println(e.getMessage());
            status = e.status();
        } catch (UnsatisfiedLinkError e) {
            System.err.println("dgramlink-probe: the library " + Library.loaded() + " lacks a native method: "
                    + e.getMessage());
            status = ProbeException.FAILED;
        }
        System.out.flush();
        System.err.flush();
        System.exit(status);
    }

    /** The command line: picocli's, with the probe's texts for bad usage and its exit statuses. */
    static CommandLine commandLine() {
        Probe top = new Probe();
        CommandLine line = new CommandLine(top);
        // Each command gets the command line picocli made for it, whose parse
        // result its options are read from.
        top.own = line;
        for (CommandLine command : line.getSubcommands().values()) {
            if (command.getCommand() instanceof CommandModel model) model.bind(command);
        }
        line.setUnmatchedOptionsArePositionalParams(true);
        line.setOut(new PrintWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8), true));
        line.setErr(new PrintWriter(new OutputStreamWriter(System.err, StandardCharsets.UTF_8), true));
        line.setParameterExceptionHandler(Probe::badUsage);
        // A command's header is its line in the list of commands; its own help starts with its usage.
        for (CommandLine command : line.getSubcommands().values()) {
            List<String> keys = new ArrayList<>(command.getHelpSectionKeys());
            keys.remove(CommandLine.Model.UsageMessageSpec.SECTION_KEY_HEADER_HEADING);
            keys.remove(CommandLine.Model.UsageMessageSpec.SECTION_KEY_HEADER);
            command.setHelpSectionKeys(keys);
        }
        line.setExecutionExceptionHandler((e, failed, parsed) -> {
            if (!(e instanceof ProbeException probe)) throw e;
            failed.getErr().println(probe.getMessage());
            failed.getErr().flush();
            return probe.status();
        });
        return line;
    }

    static int run(String[] words) throws ProbeException {
        Platform.requireJarTarget();
        return commandLine().execute(words);
    }

    /** picocli's refusal of a command line, in the probe's words. */
    private static int badUsage(CommandLine.ParameterException e, String[] words) {
        CommandLine failed = e.getCommandLine();
        String command = failed.getCommandSpec().name();
        String message;
        if (failed.getCommandSpec().parent() == null) {
            String word = e instanceof CommandLine.UnmatchedArgumentException unmatched
                    && !unmatched.getUnmatched().isEmpty() ? unmatched.getUnmatched().get(0) : null;
            message = word != null ? "dgramlink-probe: unknown command '" + word + "' (commands: "
                    + String.join(", ", commands()) + "; see dgramlink-probe --help)"
                    : "dgramlink-probe: " + lowerFirst(e.getMessage()) + " (see dgramlink-probe --help)";
        } else {
            String text = lowerFirst(e.getMessage());
            if (e instanceof CommandLine.MissingParameterException missing && missing.getMissing().size() == 1
                    && missing.getMissing().get(0).isOption()) {
                text = ((CommandLine.Model.OptionSpec) missing.getMissing().get(0)).longestName() + " needs a value";
            } else if (e instanceof CommandLine.OverwrittenOptionException overwritten
                    && overwritten.getOverwritten().isOption()) {
                text = ((CommandLine.Model.OptionSpec) overwritten.getOverwritten()).longestName() + " given twice";
            } else if (e.getArgSpec() != null && e.getArgSpec().isOption()
                    && ((CommandLine.Model.OptionSpec) e.getArgSpec()).arity().max() == 0) {
                text = ((CommandLine.Model.OptionSpec) e.getArgSpec()).longestName() + " takes no value";
            }
            message = "dgramlink-probe " + command + ": " + text + " (see dgramlink-probe " + command + " --help)";
        }
        failed.getErr().println(message);
        failed.getErr().flush();
        return ProbeException.BAD_ARGUMENTS;
    }

    private static List<String> commands() {
        return commandLine().getSubcommands().keySet().stream().filter(name -> !name.equals("help")).toList();
    }

    private static String lowerFirst(String text) {
        return text.isEmpty() ? text : Character.toLowerCase(text.charAt(0)) + text.substring(1);
    }

    /** --version: the release's version and commit (the jar's), and the library's target. */
    static final class Version implements CommandLine.IVersionProvider {
        @Override
        public String[] getVersion() {
            return new String[] {version()};
        }
    }

    /** "dgramlink-probe 0.1.0 (commit 0123abc), library linux_x86_64". */
    static String version() {
        String release = Platform.resource(Platform.RELEASE);
        String version = "from a checkout (no release)";
        if (release != null) {
            String number = field(release, "version");
            String commit = field(release, "commit");
            version = number + " (commit " + commit + ")";
        }
        String target = Platform.target();
        return "dgramlink-probe " + version + ", library " + (target == null ? "for no known target" : target);
    }

    private static String field(String text, String name) {
        return text.lines().filter(line -> line.startsWith(name + " ")).map(line -> line.substring(name.length() + 1))
                .findFirst().orElse("unknown");
    }
}
