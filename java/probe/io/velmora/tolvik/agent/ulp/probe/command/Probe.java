package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Library;
import io.velmora.tolvik.agent.ulp.probe.Platform;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.BadUsage;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;

import picocli.CommandLine;
import picocli.CommandLine.Command;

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
// A synopsis of its own: picocli's would list the commands' names in it, which the list below gives;
// "usage: " in lower case, as the tool's lines are.
@Command(name = "dgramlink-probe", sortOptions = false, customSynopsis = "${COMMAND-FULL-NAME} COMMAND [OPTIONS]",
        synopsisHeading = "usage: ",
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
            "the demo show them between their own lines."},
        mixinStandardHelpOptions = true, resourceBundle = "io.velmora.tolvik.agent.ulp.probe.command.HelpTexts",
        versionProvider = Probe.Version.class,
        subcommands = {ListenCommand.class, SendUlpCommand.class, SendNumberCommand.class,
                       SendGpperfmonCommand.class, ReplayCommand.class, DemoCommand.class, DissectorCommand.class,
                       CommandLine.HelpCommand.class})
public final class Probe implements Callable<Integer> {
    /** The command line this top command was made for (commandLine()), whose usage it prints. */
    private CommandLine line;

    /** Without a command: the usage on standard error, as bad usage. */
    @Override
    public Integer call() {
        line.usage(System.err);
        return ExitStatus.BAD_ARGUMENTS.code();
    }

    public static void main(String[] words) {
        int status;
        try {
            status = run(words);
        } catch (ProbeException e) {
            System.err.println(e.getMessage());
            status = e.status().code();
        } catch (UnsatisfiedLinkError e) {
            System.err.println(Usage.prefix() + "the library " + Library.loaded() + " lacks a native method: "
                    + e.getMessage());
            status = ExitStatus.FAILURE.code();
        }
        System.out.flush();
        System.err.flush();
        System.exit(status);
    }

    /** The command line: picocli's, with the probe's texts for bad usage and its exit statuses. */
    static CommandLine commandLine() {
        Probe top = new Probe();
        CommandLine line = new CommandLine(top);
        top.line = line;
        line.setOut(new PrintWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8), true));
        line.setErr(new PrintWriter(new OutputStreamWriter(System.err, StandardCharsets.UTF_8), true));
        line.setParameterExceptionHandler(BadUsage::handle);
        // A command's header is its line in the list of commands; its own help starts with its usage.
        for (CommandLine command : line.getSubcommands().values()) {
            List<String> keys = new ArrayList<>(command.getHelpSectionKeys());
            keys.remove(CommandLine.Model.UsageMessageSpec.SECTION_KEY_HEADER_HEADING);
            keys.remove(CommandLine.Model.UsageMessageSpec.SECTION_KEY_HEADER);
            command.setHelpSectionKeys(keys);
            if (command.getCommand() instanceof CommandModel model) withExitStatuses(command, model.exitStatuses());
        }
        withExitStatuses(line, EXIT_STATUSES);
        // Shared code's messages (the library's loading, binding, files) start with the running command's name.
        line.setExecutionStrategy(parsed -> {
            CommandLine.ParseResult command = parsed.subcommand();
            if (command != null) Usage.running(command.commandSpec().name());
            return new CommandLine.RunLast().execute(parsed);
        });
        line.setExecutionExceptionHandler((e, failed, parsed) -> {
            if (!(e instanceof ProbeException probe)) throw e;
            failed.getErr().println(probe.getMessage());
            failed.getErr().flush();
            return probe.status().code();
        });
        return line;
    }

    /** What every command's statuses mean, in the tool's own help. */
    static final ExitStatusSection EXIT_STATUSES = ExitStatusSection.common(ExitStatus.SUCCESS, ExitStatus.FAILURE,
            ExitStatus.BAD_ARGUMENTS);

    /** The help's footer, and the exit-status paragraph made from the command's declaration at its end. */
    private static void withExitStatuses(CommandLine command, ExitStatusSection statuses) {
        CommandLine.Model.UsageMessageSpec usage = command.getCommandSpec().usageMessage();
        List<String> footer = new ArrayList<>(List.of(usage.footer()));
        footer.addAll(statuses.footer());
        usage.footer(footer.toArray(new String[0]));
    }

    static int run(String[] words) throws ProbeException {
        Platform.requireJarTarget();
        return commandLine().execute(words);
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
