package io.velmora.tolvik.agent.ulp.probe.sockets;

import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import java.io.IOException;
import java.net.ConnectException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.util.Set;

/** What stands at a socket path, looked at before the tool binds there or sends there: nothing is changed. */
public final class SocketPaths {
    private SocketPaths() {}

    /** The file type bits of a mode, and the types' values (the same on Linux and macOS). */
    private static final int S_IFMT = 0170000;
    private static final int S_IFSOCK = 0140000;

    /** What a file of that type is, in words. */
    private static String fileType(int type) {
        return switch (type) {
            case 0100000 -> "a regular file";
            case 0040000 -> "a directory";
            case 0120000 -> "a symbolic link";
            case 0010000 -> "a named pipe (FIFO)";
            case 0020000 -> "a character device";
            case 0060000 -> "a block device";
            default -> "something that is not a socket";
        };
    }

    /** What may stand at a socket path before the tool binds there. */
    public enum AtPath { NOTHING, STALE_SOCKET, LIVE_SOCKET, UNREACHABLE_SOCKET }

    /**
     * What stands at the path. The library's bind removes whatever is there,
     * so anything but a socket is refused here, named, and left alone. A
     * socket is live when a connection to it is not refused: some process is
     * bound to it (the agent, another listener). A stream connection is enough
     * to tell: to a bound datagram socket it fails with "wrong type" rather
     * than "refused". A socket this user may not connect to cannot be told
     * either way.
     */
    public static AtPath inspect(String option, Path path) throws ProbeException {
        int type;
        try {
            type = ((Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS)) & S_IFMT;
        } catch (IOException e) {
            return AtPath.NOTHING; // nothing there, or nothing to be seen: the bind will say why it cannot
        }
        if (type == 0040000) {
            // The library's bind leaves a directory alone and fails on it: say so, not that it would go.
            throw Usage.refused(option + " " + path + " is a directory, not a socket; nothing was"
                    + " touched (a socket cannot be bound there)");
        }
        if (type != S_IFSOCK) {
            throw Usage.refused(option + " " + path + " is " + fileType(type) + ", not a socket; nothing"
                    + " was touched (binding there would remove it)");
        }
        // Connecting needs write permission on the socket file: without it the
        // connection fails whether or not a process is bound (another user's socket).
        if (!Files.isWritable(path)) return AtPath.UNREACHABLE_SOCKET;
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            channel.connect(UnixDomainSocketAddress.of(path));
            return AtPath.LIVE_SOCKET;
        } catch (ConnectException e) {
            return AtPath.STALE_SOCKET;
        } catch (IOException | RuntimeException e) {
            return AtPath.LIVE_SOCKET;
        }
    }

    /**
     * What stands at a sender's --to path, checked before the library
     * connects, so that the message says what is there: nothing (exit 1),
     * anything but a socket (exit 2), a socket this user may not write to or
     * one no process is bound to (a stale one: exit 1). Nothing is changed.
     */
    public static void checkPeer(String option, Path path) throws ProbeException {
        String prefix = Usage.prefix();
        int type;
        try {
            type = ((Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS)) & S_IFMT;
        } catch (NoSuchFileException e) {
            throw ProbeException.failed(prefix + "nothing is at " + option + " " + path + ": no socket to send to"
                    + " (is the agent, or a listener, bound there?); nothing was sent");
        } catch (IOException e) {
            return; // nothing to be seen (a directory this user may not search): the connection will say why
        }
        if (type == 0120000) {
            // A link to a socket is connected through; say what it points at otherwise.
            try {
                type = ((Integer) Files.getAttribute(path, "unix:mode")) & S_IFMT;
            } catch (IOException e) {
                throw ProbeException.failed(prefix + option + " " + path + " is a symbolic link to nothing; nothing"
                        + " was sent");
            }
        }
        if (type != S_IFSOCK) {
            throw ProbeException.usage(prefix + option + " " + path + " is " + fileType(type) + ", not a socket;"
                    + " nothing was sent");
        }
        if (!Files.isWritable(path)) {
            throw ProbeException.failed(prefix + "this user may not write to the socket at " + option + " " + path
                    + " (connecting needs write permission on it); nothing was sent. Run as its owner, or have"
                    + " the listener give it --mode 0666");
        }
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            channel.connect(UnixDomainSocketAddress.of(path));
        } catch (ConnectException e) {
            throw ProbeException.failed(prefix + "the socket at " + option + " " + path + " is stale: no process is"
                    + " bound to it (one that stopped left it); nothing was sent");
        } catch (IOException | RuntimeException e) {
            // bound: a datagram socket refuses a stream connection as the wrong type
        }
    }

    /**
     * True when the two paths name one file, whether or not it exists yet:
     * the same name in the same directory, however the directories are spelt.
     */
    public static boolean sameFile(Path a, Path b) {
        try {
            return location(a).equals(location(b));
        } catch (IOException e) {
            return false; // a directory that cannot be resolved: the bind or the file will fail on it
        }
    }

    private static Path location(Path path) throws IOException {
        Path absolute = path.toAbsolutePath().normalize();
        Path parent = absolute.getParent();
        return parent == null ? absolute : parent.toRealPath().resolve(absolute.getFileName());
    }

    /** The mode of the socket file, or null where it cannot be read. */
    public static Set<PosixFilePermission> mode(SocketAddressUds address) {
        try {
            return Files.getPosixFilePermissions(Paths.get(address.path()), LinkOption.NOFOLLOW_LINKS);
        } catch (IOException | UnsupportedOperationException e) {
            return null;
        }
    }
}
