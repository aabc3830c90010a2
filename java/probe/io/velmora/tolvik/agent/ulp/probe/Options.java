package io.velmora.tolvik.agent.ulp.probe;

import picocli.CommandLine;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The command line of one command as picocli parsed it, with the probe's
 * checks of each value.
 */
final class Options {
    private final String command;
    private final Map<String, String> values = new HashMap<>();
    private final Set<String> flags = new HashSet<>();
    private final List<String> positionals = new ArrayList<>();

    private Options(String command) {
        this.command = command;
    }

    /**
     * The options picocli matched on one command's line (its annotated fields
     * name them; the values stay text, checked here with the probe's own
     * wording) and its positional words. A word that looks like an option
     * but is none reaches the positionals (picocli's unmatched options are
     * positional there), so that "-5" is a number and "--bogus" an unknown
     * option.
     */
    static Options of(CommandLine.ParseResult parsed, boolean positionalsAllowed) throws ProbeException {
        Options options = new Options(parsed.commandSpec().name());
        for (CommandLine.Model.OptionSpec option : parsed.matchedOptions()) {
            if (option.usageHelp() || option.versionHelp()) continue;
            String name = option.longestName().substring(2);
            if (option.arity().max() == 0) {
                options.flags.add(name);
                continue;
            }
            String value = option.getValue();
            if (ArgumentBytes.PATH_OPTIONS.contains(name)) ArgumentBytes.requireDecoded(options, name, value);
            options.values.put(name, value);
        }
        List<String> words = parsed.matchedPositionalValue(0, List.<String>of());
        // The words after "--" are positional whatever they look like.
        List<String> original = parsed.originalArgs();
        int end = original.indexOf("--");
        int checked = end < 0 ? words.size() : Math.max(0, words.size() - (original.size() - end - 1));
        for (int i = 0; i < words.size(); i++) {
            String word = words.get(i);
            if (i < checked && word.startsWith("-") && word.length() > 1 && !Character.isDigit(word.charAt(1))) {
                throw options.usage("unknown option " + word);
            }
            if (!positionalsAllowed) throw options.usage("unexpected argument '" + word + "'");
            options.positionals.add(word);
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

    /** A decimal whole number (an optional minus sign, then digits) within min..max. */
    long parseInteger(String what, String text, long min, long max) throws ProbeException {
        if (!text.matches("-?[0-9]+")) throw usage(what + " wants a whole number, not '" + text + "'");
        try {
            long value = Long.parseLong(text);
            if (value >= min && value <= max) return value;
        } catch (NumberFormatException e) {
            // beyond a long: out of range as well
        }
        throw usage(what + " must lie in " + min + ".." + max + ", not " + text);
    }

    /** A number of seconds, fractions allowed; fallback when absent. */
    double seconds(String name, double fallback) throws ProbeException {
        String text = values.get(name);
        if (text == null) return fallback;
        // Decimal only, as every number here: Java would also take "0x1p3", "1e3" or "NaN".
        if (!text.matches("[0-9]+(\\.[0-9]*)?|\\.[0-9]+")) {
            throw usage("--" + name + " wants a number of seconds, not '" + text + "'");
        }
        double value = Double.parseDouble(text);
        if (!(value > 0) || Double.isInfinite(value)) {
            throw usage("--" + name + " must be more than 0 seconds, not " + text);
        }
        return value;
    }

    /** The socket path of "--NAME PATH", as directory and file name; null when the option is absent. */
    SocketAddressUds uds(String option, boolean required) throws ProbeException {
        if (!has(option)) {
            if (required) throw usage("needs a socket path: --" + option + " PATH");
            return null;
        }
        String path = values.get(option);
        int slash = path.lastIndexOf('/');
        if (slash < 0) return new SocketAddressUds(".", path);
        String name = path.substring(slash + 1);
        if (name.isEmpty()) throw usage("--" + option + " " + path + " names no file");
        return new SocketAddressUds(slash == 0 ? "" : path.substring(0, slash), name);
    }

    /**
     * The host and port of "--NAME HOST:PORT" (an IPv6 host in brackets), checked:
     * the port a decimal number within lowestPort..65535, the host a valid
     * numeric address wherever it looks like one. Null when the option is absent.
     */
    HostPort hostPort(String option, int lowestPort) throws ProbeException {
        if (!has(option)) return null;
        String text = values.get(option);
        String host;
        String port;
        if (text.startsWith("[")) {
            int close = text.indexOf("]:");
            if (close < 0) throw usage("--" + option + " wants [IPV6]:PORT, not '" + text + "'");
            host = text.substring(1, close);
            port = text.substring(close + 2);
            if (!HostPort.isIpv6Literal(host)) throw usage("--" + option + ": '" + host + "' is no valid IPv6 address");
        } else {
            int colon = text.lastIndexOf(':');
            if (colon < 0) throw usage("--" + option + " wants HOST:PORT, not '" + text + "'");
            host = text.substring(0, colon);
            port = text.substring(colon + 1);
            if (host.indexOf(':') >= 0) {
                throw usage("--" + option + ": an IPv6 address goes in brackets, [" + host + "]:" + port);
            }
            if (host.isEmpty()) throw usage("--" + option + " names no host (0.0.0.0 is every IPv4 address)");
            if (HostPort.looksLikeIpv4(host) && !HostPort.isIpv4Literal(host)) {
                throw usage("--" + option + ": '" + host + "' is no valid IPv4 address (four numbers 0..255"
                        + " without leading zeros)");
            }
            if (!HostPort.isHostName(host)) {
                throw usage("--" + option + ": '" + host + "' is neither a numeric address nor a host name");
            }
        }
        if (!port.matches("[0-9]{1,5}") || Integer.parseInt(port) < lowestPort || Integer.parseInt(port) > 65535) {
            throw usage("--" + option + ": the port must be a number in " + lowestPort + "..65535, not '" + port + "'");
        }
        return new HostPort(host, Integer.parseInt(port));
    }
}
