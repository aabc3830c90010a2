package io.velmora.tolvik.agent.ulp.probe;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The command line of one command: "--name value" or "--name=value" options,
 * "--flag" switches and positional words. A word that starts with a single
 * dash and a digit ("-5") is a positional word, so negative numbers need no
 * quoting.
 */
final class Options {
    private final String command;
    private final Map<String, String> values = new HashMap<>();
    private final Set<String> flags = new HashSet<>();
    private final List<String> positionals = new ArrayList<>();

    private Options(String command) {
        this.command = command;
    }

    /** True when the words ask for help: "--help" or "-h" anywhere. */
    static boolean wantsHelp(String[] words, int from) {
        for (int i = from; i < words.length; i++) {
            if (words[i].equals("--help") || words[i].equals("-h")) return true;
            if (words[i].equals("--")) return false;
        }
        return false;
    }

    static Options parse(String command, String[] words, int from, Set<String> valueNames,
                         Set<String> flagNames, boolean positionalsAllowed) throws ProbeException {
        Options options = new Options(command);
        boolean onlyPositionals = false;
        for (int i = from; i < words.length; i++) {
            String word = words[i];
            if (onlyPositionals || !word.startsWith("--")) {
                if (!onlyPositionals && word.startsWith("-") && word.length() > 1
                        && !Character.isDigit(word.charAt(1))) {
                    throw options.usage("unknown option " + word);
                }
                if (!positionalsAllowed) throw options.usage("unexpected argument '" + word + "'");
                options.positionals.add(word);
                continue;
            }
            if (word.equals("--")) {
                onlyPositionals = true;
                continue;
            }
            String name = word.substring(2);
            String value = null;
            int eq = name.indexOf('=');
            if (eq >= 0) {
                value = name.substring(eq + 1);
                name = name.substring(0, eq);
            }
            if (flagNames.contains(name)) {
                if (value != null) throw options.usage("--" + name + " takes no value");
                options.flags.add(name);
            } else if (valueNames.contains(name)) {
                if (value == null) {
                    if (i + 1 >= words.length) throw options.usage("--" + name + " needs a value");
                    value = words[++i];
                }
                if (options.values.containsKey(name)) throw options.usage("--" + name + " given twice");
                options.values.put(name, value);
            } else {
                throw options.usage("unknown option --" + name);
            }
        }
        return options;
    }

    ProbeException usage(String message) {
        return ProbeException.usage("dgramlink-probe " + command + ": " + message
                + " (see dgramlink-probe " + command + " --help)");
    }

    boolean has(String name) {
        return values.containsKey(name);
    }

    boolean flag(String name) {
        return flags.contains(name);
    }

    String text(String name, String fallback) {
        return values.getOrDefault(name, fallback);
    }

    List<String> positionals() {
        return positionals;
    }

    long integer(String name, long fallback, long min, long max) throws ProbeException {
        String text = values.get(name);
        if (text == null) return fallback;
        return parseInteger("--" + name, text, min, max);
    }

    long parseInteger(String what, String text, long min, long max) throws ProbeException {
        long value;
        try {
            if (text.startsWith("0x") || text.startsWith("0X")) {
                value = Long.parseUnsignedLong(text.substring(2), 16);
            } else if (text.startsWith("-0x") || text.startsWith("-0X")) {
                value = -Long.parseLong(text.substring(3), 16);
            } else {
                value = Long.parseLong(text);
            }
        } catch (NumberFormatException e) {
            throw usage(what + " wants a whole number, not '" + text + "'");
        }
        if (value < min || value > max) {
            throw usage(what + " must lie in " + min + ".." + max + ", not " + text);
        }
        return value;
    }

    /** A number of seconds, fractions allowed; fallback when absent. */
    double seconds(String name, double fallback) throws ProbeException {
        String text = values.get(name);
        if (text == null) return fallback;
        double value;
        try {
            value = Double.parseDouble(text);
        } catch (NumberFormatException e) {
            throw usage("--" + name + " wants a number of seconds, not '" + text + "'");
        }
        if (!(value > 0) || Double.isInfinite(value)) {
            throw usage("--" + name + " must be more than 0 seconds, not " + text);
        }
        return value;
    }

    /** The socket path of "--NAME PATH" or of "--dir DIR --name FILE", as directory and file name. */
    SocketAddressUds uds(String pathOption, boolean required) throws ProbeException {
        boolean byPath = has(pathOption);
        boolean byParts = has("dir") || has("name");
        if (byPath && byParts) throw usage("give --" + pathOption + " or --dir/--name, not both");
        if (byPath) {
            String path = values.get(pathOption);
            int slash = path.lastIndexOf('/');
            if (slash < 0) {
                return new SocketAddressUds(".", path);
            }
            String name = path.substring(slash + 1);
            if (name.isEmpty()) throw usage("--" + pathOption + " " + path + " names no file");
            return new SocketAddressUds(path.substring(0, slash), name);
        }
        if (byParts) {
            if (!has("dir") || !has("name")) throw usage("--dir and --name go together");
            return new SocketAddressUds(values.get("dir"), values.get("name"));
        }
        if (required) throw usage("needs a socket path: --" + pathOption + " PATH, or --dir DIR --name FILE");
        return null;
    }

    /** "HOST:PORT" of "--NAME" (an IPv6 host in brackets), or "--HOSTNAME h --PORTNAME p". */
    String[] hostPort(String combined, String hostName, String portName, String defaultHost)
            throws ProbeException {
        if (has(combined)) {
            if (has(hostName) || has(portName)) {
                throw usage("give --" + combined + " or --" + hostName + "/--" + portName + ", not both");
            }
            String text = values.get(combined);
            int colon = text.lastIndexOf(':');
            if (colon < 0) throw usage("--" + combined + " wants HOST:PORT, not '" + text + "'");
            String host = text.substring(0, colon);
            if (host.startsWith("[") && host.endsWith("]")) host = host.substring(1, host.length() - 1);
            return new String[] {host, text.substring(colon + 1)};
        }
        if (has(portName)) return new String[] {text(hostName, defaultHost), values.get(portName)};
        if (has(hostName)) throw usage("--" + hostName + " needs --" + portName);
        return null;
    }
}
