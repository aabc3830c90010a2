package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Library;
import io.velmora.tolvik.agent.ulp.probe.Platform;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.cli.Refused;

import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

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
// A synopsis of its own: picocli's would list the commands' names in it, which the list below gives.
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
    @Spec
    CommandSpec spec;

    /** Without a command: the usage on standard error, as bad usage. */
    @Override
    public Integer call() {
        spec.commandLine().usage(System.err);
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
        CommandLine line = new CommandLine(new Probe());
        line.setOut(new PrintWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8), true));
        line.setErr(new PrintWriter(new OutputStreamWriter(System.err, StandardCharsets.UTF_8), true));
        line.setParameterExceptionHandler(Probe::badUsage);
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

    /** picocli's refusal of a command line, in the probe's words. */
    private static int badUsage(CommandLine.ParameterException e, String[] words) {
        CommandLine failed = e.getCommandLine();
        String message;
        if (failed.getCommandSpec().parent() == null) {
            String word = e instanceof CommandLine.UnmatchedArgumentException unmatched
                    && !unmatched.getUnmatched().isEmpty() ? unmatched.getUnmatched().get(0) : null;
            message = word != null ? Usage.prefix(null) + "unknown command '" + word + "' (commands: "
                    + String.join(", ", commands()) + "; see dgramlink-probe --help)"
                    : Usage.refusal(null, lowerFirst(e.getMessage()));
        } else if (asksForHelp(words)) {
            // --help anywhere before "--" wins over what is wrong with the rest, as it does for a line without fault.
            failed.usage(failed.getOut());
            return ExitStatus.SUCCESS.code();
        } else {
            message = Usage.refusal(failed.getCommandSpec().name(), refusal(e, words));
        }
        failed.getErr().println(message);
        failed.getErr().flush();
        return ExitStatus.BAD_ARGUMENTS.code();
    }

    /** True when the word stands after "--", where every word is positional, whatever it looks like. */
    private static boolean afterEndOfOptions(String word, String[] words) {
        List<String> line = List.of(words);
        int end = line.indexOf("--");
        return end >= 0 && line.lastIndexOf(word) > end;
    }

    private static boolean asksForHelp(String[] words) {
        for (String word : words) {
            if (word.equals("--")) return false;
            if (word.equals("--help") || word.equals("-h")) return true;
        }
        return false;
    }

    /** What is wrong with a command's line, in the probe's words rather than picocli's. */
    private static String refusal(CommandLine.ParameterException e, String[] words) {
        if (e.getCause() instanceof Refused refused) return refused.text(label(e.getArgSpec()));
        if (e instanceof CommandLine.UnmatchedArgumentException unmatched && !unmatched.getUnmatched().isEmpty()) {
            String word = unmatched.getUnmatched().get(0);
            if (word.startsWith("-") && word.length() > 1 && !afterEndOfOptions(word, words)) {
                return "unknown option " + word;
            }
            return e.getCommandLine().getCommand() instanceof CommandModel model ? model.surplus(word)
                    : "unexpected argument '" + word + "'";
        }
        // Both of an exclusive group nested in another (--output's --append and --force) picocli tells as a
        // second match of the outer group.
        if (e instanceof CommandLine.MutuallyExclusiveArgsException
                || e instanceof CommandLine.MaxValuesExceededException && exclusiveGiven(e, words).size() > 1) {
            List<String> given = exclusiveGiven(e, words);
            if (given.size() == 2) return "give " + given.get(0) + " or " + given.get(1) + ", not both";
            if (given.size() > 2) return "give one of " + listed(given);
        }
        if (e instanceof CommandLine.MissingParameterException missing && !missing.getMissing().isEmpty()) {
            // A positional left out is told before a required option left out, and one left out before one
            // given without its value.
            // given without its value; of the options left out, one of a group first, as picocli checks groups
            // as it parses.
            List<CommandLine.Model.ArgSpec> args = missing.getMissing();
            CommandLine.Model.ArgSpec arg = args.stream().filter(a -> !a.isOption()).findFirst()
                    .or(() -> args.stream().filter(a -> a.group() != null && !given((CommandLine.Model.OptionSpec) a,
                            words)).findFirst())
                    .or(() -> args.stream().filter(a -> !given((CommandLine.Model.OptionSpec) a, words)).findFirst())
                    .orElse(args.get(0));
            if (arg instanceof CommandLine.Model.OptionSpec option && given(option, words)) {
                return label(arg) + " needs a value";
            }
            CommandLine.Model.ArgGroupSpec group = arg.group() != null ? arg.group() : groupOf(e, arg);
            CommandModel model = e.getCommandLine().getCommand() instanceof CommandModel command ? command : null;
            if (group != null && !group.exclusive()) {
                String first = model == null ? null : model.refusalFirst();
                return first != null ? first : together(group);
            }
            if (arg.isOption()) {
                // picocli tells a required option missing before a word it does not know: the word first.
                String unknown = unknownOption(e.getCommandLine().getCommandSpec(), words);
                if (unknown != null) return "unknown option " + unknown;
                // And before a group's options given without their required one.
                CommandLine.Model.ArgGroupSpec incomplete = incompleteGroup(e.getCommandLine().getCommandSpec(), words);
                if (incomplete != null) return together(incomplete);
                return model == null ? label(arg) + " needs a value" : model.missingOption(label(arg));
            }
            if (model != null) return model.missing(label(arg));
        }
        // An option of a group given twice picocli tells as a second match of the group.
        if (e instanceof CommandLine.MaxValuesExceededException) {
            String twice = givenTwice(e.getCommandLine().getCommandSpec(), words);
            if (twice != null) return twice + " given twice";
        }
        if (e instanceof CommandLine.OverwrittenOptionException overwritten && overwritten.getOverwritten().isOption()) {
            return label(overwritten.getOverwritten()) + " given twice";
        }
        if (e.getArgSpec() != null && e.getArgSpec().isOption()
                && ((CommandLine.Model.OptionSpec) e.getArgSpec()).arity().max() == 0) {
            return label(e.getArgSpec()) + " takes no value";
        }
        return lowerFirst(e.getMessage());
    }

    /**
     * The options of a group that go together, in alphabetical order: "--header-count and --header-sequence go
     * together" when each is required, "--append and --force go with --output" when the others need the
     * required one.
     */
    private static String together(CommandLine.Model.ArgGroupSpec group) {
        List<String> required = new ArrayList<>();
        List<String> others = new ArrayList<>();
        // The options of a nested exclusive group are required within it, not for the group around it.
        for (CommandLine.Model.OptionSpec option : group.allOptionsNested()) {
            (option.required() && group.options().contains(option) ? required : others).add(option.longestName());
        }
        required.sort(null);
        others.sort(null);
        return others.isEmpty() ? String.join(" and ", required) + " go together"
                : String.join(" and ", others) + " go with " + String.join(" and ", required);
    }

    /** True when the words give the option (before "--"), with or without its value. */
    private static boolean given(CommandLine.Model.OptionSpec option, String[] words) {
        for (String word : words) {
            if (word.equals("--")) return false;
            for (String name : option.names()) {
                if (word.equals(name) || word.startsWith(name + "=")) return true;
            }
        }
        return false;
    }

    /** The group of the command that holds the option, or null. */
    private static CommandLine.Model.ArgGroupSpec groupOf(CommandLine.ParameterException e,
                                                         CommandLine.Model.ArgSpec arg) {
        if (!(arg instanceof CommandLine.Model.OptionSpec option)) return null;
        for (CommandLine.Model.ArgGroupSpec group : e.getCommandLine().getCommandSpec().argGroups()) {
            for (CommandLine.Model.OptionSpec member : group.options()) {
                if (member.longestName().equals(option.longestName())) return group;
            }
        }
        return null;
    }

    /** An option's longest name ("--count"), a positional's label ("NUMBER"). */
    private static String label(CommandLine.Model.ArgSpec arg) {
        return arg instanceof CommandLine.Model.OptionSpec option ? option.longestName() : arg.paramLabel();
    }

    /** The options of one exclusive group (nested ones too) that the words give, in the group's order. */
    private static List<String> exclusiveGiven(CommandLine.ParameterException e, String[] words) {
        List<CommandLine.Model.ArgGroupSpec> groups = new ArrayList<>(e.getCommandLine().getCommandSpec().argGroups());
        for (int i = 0; i < groups.size(); i++) groups.addAll(groups.get(i).subgroups());
        for (CommandLine.Model.ArgGroupSpec group : groups) {
            if (!group.exclusive()) continue;
            List<String> inGroup = new ArrayList<>();
            for (CommandLine.Model.OptionSpec option : group.options()) {
                if (given(option, words)) inGroup.add(option.longestName());
            }
            if (inGroup.size() > 1) return inGroup;
        }
        return List.of();
    }

    /** A group (not exclusive) of which the words give an option but not every required one, or null. */
    private static CommandLine.Model.ArgGroupSpec incompleteGroup(CommandLine.Model.CommandSpec command,
                                                                  String[] words) {
        for (CommandLine.Model.ArgGroupSpec group : command.argGroups()) {
            if (group.exclusive()) continue;
            boolean any = group.allOptionsNested().stream().anyMatch(option -> given(option, words));
            boolean all = group.options().stream().filter(CommandLine.Model.OptionSpec::required)
                    .allMatch(option -> given(option, words));
            if (any && !all) return group;
        }
        return null;
    }

    /** The first option of the command that the words give twice (before "--"), or null. */
    private static String givenTwice(CommandLine.Model.CommandSpec command, String[] words) {
        List<String> seen = new ArrayList<>();
        for (String word : words) {
            if (word.equals("--")) return null;
            CommandLine.Model.OptionSpec option = command.findOption(word.contains("=")
                    ? word.substring(0, word.indexOf('=')) : word);
            if (option == null) continue;
            if (seen.contains(option.longestName())) return option.longestName();
            seen.add(option.longestName());
        }
        return null;
    }

    /** The first word before "--" that looks like an option and is none of the command's, or null. */
    private static String unknownOption(CommandLine.Model.CommandSpec command, String[] words) {
        for (int i = 0; i < words.length; i++) {
            String word = words[i];
            if (word.equals("--")) return null;
            String name = word.contains("=") ? word.substring(0, word.indexOf('=')) : word;
            CommandLine.Model.OptionSpec option = command.findOption(name);
            if (option != null) {
                if (option.arity().max() > 0 && !word.contains("=")) i++; // its value, whatever it looks like
            } else if (word.startsWith("-") && word.length() > 1 && !Character.isDigit(word.charAt(1))) {
                // A negative number is a positional word to picocli.
                return word;
            }
        }
        return null;
    }

    /** "A, B and C". */
    private static String listed(List<String> names) {
        return String.join(", ", names.subList(0, names.size() - 1)) + " and " + names.get(names.size() - 1);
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
