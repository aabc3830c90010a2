package io.velmora.tolvik.agent.ulp.probe.cli;

import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.util.EnumSet;
import java.util.Set;
import picocli.CommandLine.ITypeConverter;

/**
 * The probe's values as picocli converts them, each checked with the probe's
 * own wording (a {@link Refused}): host and port, socket paths and file
 * paths, an octal mode, seconds, a rate, a magic number.
 */
public final class Converters {
    private Converters() {}

    /** Decimal only, as every number here: Java would also take "0x1p3", "1e3" or "NaN". */
    private static final String DECIMAL = "[0-9]+(\\.[0-9]*)?|\\.[0-9]+";

    /** A path: not empty, and decoded by the JVM as the operator typed it. */
    static String path(String text) {
        if (text.isEmpty()) throw new Refused(option -> option + " is empty: it names no file");
        if (ArgumentBytes.refusal("", text) != null) throw new Refused(option -> ArgumentBytes.refusal(option, text));
        return text;
    }

    /** A file's path (--output, --pcap, --file, --library); "-" stays "-". */
    public static final class FilePath implements ITypeConverter<Path> {
        @Override
        public Path convert(String text) {
            return Paths.get(path(text));
        }
    }

    /** A socket's path, as the directory and the file name the library takes. */
    public static final class SocketPath implements ITypeConverter<SocketAddressUds> {
        @Override
        public SocketAddressUds convert(String text) {
            String path = path(text);
            int slash = path.lastIndexOf('/');
            if (slash < 0) return new SocketAddressUds(".", path);
            String name = path.substring(slash + 1);
            if (name.isEmpty()) throw new Refused(option -> option + " " + path + " names no file");
            return new SocketAddressUds(slash == 0 ? "" : path.substring(0, slash), name);
        }
    }

    /** HOST:PORT where PORT may be 0 (a free port): a listener's. */
    public static final class ListeningHostPort implements ITypeConverter<HostPort> {
        @Override
        public HostPort convert(String text) {
            return HostPort.parse(text, 0);
        }
    }

    /** HOST:PORT where PORT is 1..65535: a sender's peer. */
    public static final class PeerHostPort implements ITypeConverter<HostPort> {
        @Override
        public HostPort convert(String text) {
            return HostPort.parse(text, 1);
        }
    }

    /** An octal file mode, 000..0777. */
    public static final class Mode implements ITypeConverter<Set<PosixFilePermission>> {
        @Override
        public Set<PosixFilePermission> convert(String text) {
            if (!text.matches("[0-7]{3,4}") || Integer.parseInt(text, 8) > 0777) {
                throw new Refused(option -> option + " wants an octal file mode 000..0777 (such as 0666), not '"
                        + text + "'");
            }
            int bits = Integer.parseInt(text, 8);
            Set<PosixFilePermission> permissions = EnumSet.noneOf(PosixFilePermission.class);
            for (PosixFilePermission permission : PosixFilePermission.values()) {
                if ((bits & modeBit(permission)) != 0) permissions.add(permission);
            }
            return permissions;
        }
    }

    /** The mode bit of a permission: OWNER_READ is 0400, down to OTHERS_EXECUTE, 0001. */
    public static int modeBit(PosixFilePermission permission) {
        return 1 << (8 - permission.ordinal());
    }

    /** A number of seconds above 0, fractions allowed. */
    public static final class Seconds implements ITypeConverter<Double> {
        @Override
        public Double convert(String text) {
            if (!text.matches(DECIMAL)) throw new Refused(option -> option + " wants a number of seconds, not '" + text + "'");
            double value = Double.parseDouble(text);
            if (!(value > 0) || Double.isInfinite(value)) {
                throw new Refused(option -> option + " must be more than 0 seconds, not " + text);
            }
            return value;
        }
    }

    /** A number of datagrams per second above 0, fractions allowed. */
    public static final class Rate implements ITypeConverter<Double> {
        @Override
        public Double convert(String text) {
            if (text.matches(DECIMAL)) {
                double value = Double.parseDouble(text);
                if (value > 0 && !Double.isInfinite(value)) return value;
            }
            throw new Refused(option -> option + " wants a number of datagrams per second above 0, not '" + text
                    + "'");
        }
    }

    /** A 32-bit number in hex digits, "0x" before them or not. */
    public static final class Magic implements ITypeConverter<Integer> {
        @Override
        public Integer convert(String text) {
            String digits = text.startsWith("0x") || text.startsWith("0X") ? text.substring(2) : text;
            try {
                long value = Long.parseLong(digits, 16);
                if (value >= 0 && value <= 0xffffffffL) return (int) value;
            } catch (NumberFormatException e) {
                // refused below
            }
            throw new Refused(option -> option + " wants a 32-bit hexadecimal number, not '" + text + "'");
        }
    }
}
