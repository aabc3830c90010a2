package io.velmora.tolvik.agent.ulp.probe.cli;

import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import java.net.InetAddress;
import java.net.UnknownHostException;

/**
 * A UDP endpoint as the operator gave it: a host (a name, or a numeric
 * address checked here so that a mistyped one never reaches the resolver as
 * a name) and a port number.
 */
public record HostPort(String host, int port) {
    /** "127.0.0.1:9000", "[::1]:9000". */
    @Override
    public String toString() {
        return (host.indexOf(':') >= 0 ? "[" + host + "]" : host) + ":" + port;
    }

    /**
     * The host's address; a failure names the command that runs:
     * "dgramlink-probe COMMAND: cannot resolve the host HOST: reason".
     */
    public InetAddress address() throws ProbeException {
        try {
            return InetAddress.getByName(host);
        } catch (UnknownHostException e) {
            // The JDK's message is "HOST: reason"; the host is named once already.
            String reason = Failure.reason(e);
            if (reason.startsWith(host + ": ")) reason = reason.substring(host.length() + 2);
            throw ProbeException.failed(Usage.prefix() + "cannot resolve the host " + host + ": " + reason);
        }
    }

    /**
     * How a sender names its peer: a numeric host as typed ([::1]:9000, not
     * the JDK's [0:0:0:0:0:0:0:1]), a name with the address it resolved to.
     */
    public String withAddress(InetAddress address) {
        boolean numeric = isIpv4Literal(host) || isIpv6Literal(host);
        return numeric ? toString() : this + " (" + new HostPort(address.getHostAddress(), port) + ")";
    }

    /**
     * "HOST:PORT" (an IPv6 host in brackets), checked: the port a decimal
     * number within lowestPort..65535, the host a valid numeric address
     * wherever it looks like one, else a name the resolver can be asked for.
     */
    public static HostPort parse(String text, int lowestPort) {
        String host;
        String port;
        if (text.startsWith("[")) {
            int close = text.indexOf("]:");
            if (close < 0) throw new Refused(option -> option + " wants [IPV6]:PORT, not '" + text + "'");
            String inBrackets = text.substring(1, close);
            host = inBrackets;
            port = text.substring(close + 2);
            if (!isIpv6Literal(host)) throw new Refused(option -> option + ": '" + inBrackets + "' is no valid IPv6 address");
        } else {
            int colon = text.lastIndexOf(':');
            if (colon < 0) throw new Refused(option -> option + " wants HOST:PORT, not '" + text + "'");
            String named = text.substring(0, colon);
            String number = text.substring(colon + 1);
            host = named;
            port = number;
            if (host.indexOf(':') >= 0) {
                throw new Refused(option -> option + ": an IPv6 address goes in brackets, [" + named + "]:" + number);
            }
            if (host.isEmpty()) throw new Refused(option -> option + " names no host (0.0.0.0 is every IPv4 address)");
            if (looksLikeIpv4(host) && !isIpv4Literal(host)) {
                throw new Refused(option -> option + ": '" + named + "' is no valid IPv4 address (four numbers 0..255"
                        + " without leading zeros)");
            }
            if (!isHostName(host)) {
                throw new Refused(option -> option + ": '" + named + "' is neither a numeric address nor a host name");
            }
        }
        if (!port.matches("[0-9]{1,5}") || Integer.parseInt(port) < lowestPort || Integer.parseInt(port) > 65535) {
            String given = port;
            throw new Refused(option -> option + ": the port must be a number in " + lowestPort + "..65535, not '"
                    + given + "'");
        }
        return new HostPort(host, Integer.parseInt(port));
    }

    /** Digits and dots only: the operator meant a numeric IPv4 address. */
    static boolean looksLikeIpv4(String host) {
        return !host.isEmpty() && host.chars().allMatch(c -> c == '.' || (c >= '0' && c <= '9'));
    }

    /**
     * A name the resolver can be asked for: labels of letters, digits, '-'
     * and '_' joined by dots. Anything else (a space, a comma) is a typo that
     * would only cost a query to a name server.
     */
    static boolean isHostName(String host) {
        return host.length() <= 253 && host.matches("[A-Za-z0-9_-]{1,63}(\\.[A-Za-z0-9_-]{1,63})*\\.?");
    }

    /**
     * Four decimal numbers 0..255 joined by dots, none with a leading zero
     * (which the resolver would read as octal, a different address).
     */
    public static boolean isIpv4Literal(String host) {
        String[] parts = host.split("\\.", -1);
        if (parts.length != 4) return false;
        for (String part : parts) {
            if (part.isEmpty() || part.length() > 3 || (part.length() > 1 && part.charAt(0) == '0')) return false;
            if (!part.chars().allMatch(c -> c >= '0' && c <= '9') || Integer.parseInt(part) > 255) return false;
        }
        return true;
    }

    /**
     * Eight groups of 1 to 4 hex digits, or fewer with one "::"; the last two
     * may be an IPv4 address; a "%zone" may follow.
     */
    public static boolean isIpv6Literal(String host) {
        int percent = host.indexOf('%');
        if (percent >= 0) {
            String zone = host.substring(percent + 1);
            if (zone.isEmpty() || !zone.chars().allMatch(c -> (c < 0x80 && Character.isLetterOrDigit(c)) || c == '.' || c == '_'
                    || c == '-')) {
                return false;
            }
            host = host.substring(0, percent);
        }
        int doubleColon = host.indexOf("::");
        if (doubleColon < 0) return groups(host, true) == 8;
        if (host.indexOf("::", doubleColon + 1) >= 0) return false;
        String left = host.substring(0, doubleColon);
        String right = host.substring(doubleColon + 2);
        int leftGroups = left.isEmpty() ? 0 : groups(left, false);
        int rightGroups = right.isEmpty() ? 0 : groups(right, true);
        return leftGroups >= 0 && rightGroups >= 0 && leftGroups + rightGroups < 8;
    }

    private static boolean isHexDigit(int c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    /** The 16-bit groups in "a:b:c" (an IPv4 address last counting two); -1 when malformed. */
    private static int groups(String text, boolean ipv4Last) {
        String[] parts = text.split(":", -1);
        int count = 0;
        for (int i = 0; i < parts.length; i++) {
            String part = parts[i];
            if (ipv4Last && i == parts.length - 1 && part.indexOf('.') >= 0) {
                if (!isIpv4Literal(part)) return -1;
                count += 2;
            } else if (part.isEmpty() || part.length() > 4 || !part.chars().allMatch(HostPort::isHexDigit)) {
                return -1;
            } else {
                count++;
            }
        }
        return count;
    }
}
