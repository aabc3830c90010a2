package io.velmora.tolvik.agent.ulp.probe.cli;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import picocli.CommandLine;

import java.util.ArrayList;
import java.util.List;

/**
 * picocli's refusals of a command line in the probe's words: one line on
 * standard error, "dgramlink-probe COMMAND: what is wrong (see
 * dgramlink-probe COMMAND --help)", exit 2. picocli finds what is wrong;
 * this words it as the probe always has, and passes picocli's own message
 * on where there is nothing to reword.
 */
public final class BadUsage {
    private BadUsage() {}

    /** picocli's refusal of a command line, in the probe's words. */
    public static int handle(CommandLine.ParameterException e, String[] words) {
        CommandLine failed = e.getCommandLine();
        String message;
        if (failed.getCommandSpec().parent() == null) {
            String word = e instanceof CommandLine.UnmatchedArgumentException unmatched
                    && !unmatched.getUnmatched().isEmpty() ? unmatched.getUnmatched().get(0) : null;
            message = word != null ? Usage.prefix(null) + "unknown command '" + word + "' (commands: "
                    + String.join(", ", commands(failed)) + "; see dgramlink-probe --help)"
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

    private static List<String> commands(CommandLine line) {
        return line.getSubcommands().keySet().stream().filter(name -> !name.equals("help")).toList();
    }

    private static String lowerFirst(String text) {
        return text.isEmpty() ? text : Character.toLowerCase(text.charAt(0)) + text.substring(1);
    }
}
