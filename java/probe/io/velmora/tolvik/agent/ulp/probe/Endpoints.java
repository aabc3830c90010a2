package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.jni.SystemLibraryAnswer;

import java.io.IOException;
import java.net.ConnectException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.DatagramChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Set;

/** Opening the library's sockets, with their failures turned into messages, and cleaning up after them. */
final class Endpoints {
    private Endpoints() {}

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
    enum AtPath { NOTHING, STALE_SOCKET, LIVE_SOCKET, UNREACHABLE_SOCKET }

    /**
     * What stands at the path. The library's bind removes whatever is there,
     * so anything but a socket is refused here, named, and left alone. A
     * socket is live when a connection to it is not refused: some process is
     * bound to it (the agent, another listener). A stream connection is enough
     * to tell: to a bound datagram socket it fails with "wrong type" rather
     * than "refused". A socket this user may not connect to cannot be told
     * either way.
     */
    static AtPath inspect(String option, Path path) throws ProbeException {
        int type;
        try {
            type = ((Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS)) & S_IFMT;
        } catch (IOException e) {
            return AtPath.NOTHING; // nothing there, or nothing to be seen: the bind will say why it cannot
        }
        if (type == 0040000) {
            // The library's bind leaves a directory alone and fails on it: say so, not that it would go.
            throw Usage.refused("listen", option + " " + path + " is a directory, not a socket; nothing was"
                    + " touched (a socket cannot be bound there)");
        }
        if (type != S_IFSOCK) {
            throw Usage.refused("listen", option + " " + path + " is " + fileType(type) + ", not a socket; nothing"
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
     * Null when every address of the host is a loopback one; else, in words,
     * which is not ("is every address of this machine", "is not a loopback
     * address"). A numeric host is read without the resolver; a name is
     * resolved as the library resolves it when it binds.
     */
    static String reachableFromOutside(String host) {
        InetAddress[] addresses;
        try {
            addresses = InetAddress.getAllByName(host);
        } catch (IOException | SecurityException e) {
            return null; // the bind has resolved it already; nothing more to say
        }
        for (InetAddress address : addresses) {
            if (address.isAnyLocalAddress()) return "is every address of this machine";
            if (!address.isLoopbackAddress()) return "is not a loopback address (" + address.getHostAddress() + ")";
        }
        return null;
    }

    /**
     * What stands at a sender's --to path, checked before the library
     * connects, so that the message says what is there: nothing (exit 1),
     * anything but a socket (exit 2), a socket this user may not write to or
     * one no process is bound to (a stale one: exit 1). Nothing is changed.
     */
    static void checkPeer(String command, String option, Path path) throws ProbeException {
        String prefix = Usage.prefix(command);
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
    static boolean sameFile(Path a, Path b) {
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

    /**
     * A bound UNIX-domain socket and its file, released once, whichever comes
     * first: the command's own end or the exit hook. Its file is removed only
     * while it is still the socket bound here; a process that has bound the
     * path since (the agent restarting, a listener with --take-over) keeps it.
     */
    static final class UdsSocket {
        final int descriptor;
        private final SocketService service;
        private final SocketAddressUds address;
        private final OwnedFile file;
        private OwnedFile.Outcome outcome;

        private UdsSocket(SocketService service, SocketAddressUds address, int descriptor) {
            this.service = service;
            this.address = address;
            this.descriptor = descriptor;
            // Noted at once after the bind: the first of the two windows the system leaves open.
            this.file = OwnedFile.noted(Paths.get(address.path()));
        }

        /**
         * Removes the file (through the library's unlink) if it is still this
         * socket's, then closes the descriptor: while it is open, the socket's
         * inode cannot be given to another file.
         */
        synchronized OwnedFile.Outcome release() {
            if (outcome == null) {
                outcome = file.remove(path -> {
                    if (service.unlink(address.directory(), address.fileName()) < 0) {
                        throw new IOException("the library's unlink failed");
                    }
                });
                service.close(descriptor);
            }
            return outcome;
        }

        /** Null once the file is removed or gone; else what the summary says of it. */
        String leftInPlace() {
            OwnedFile.Outcome released = release();
            if (released == OwnedFile.Outcome.REPLACED) return OwnedFile.leftInPlace(file.path(), "socket");
            if (released == OwnedFile.Outcome.FAILED) return "cannot remove " + file.path() + "; left in place";
            return null;
        }
    }

    /**
     * Binds a UNIX-domain datagram socket at the path for the command, gives
     * the file the mode asked for, and registers its release. A failure (any
     * message in the answer record) closes the descriptor it came with and
     * removes nothing.
     */
    static UdsSocket openUds(SocketService service, SocketAddressUds address, Set<PosixFilePermission> mode,
                             Lifecycle lifecycle) throws ProbeException {
        SystemLibraryAnswer answer = service.serverSocketUds(address.directory(), address.fileName(), 0);
        if (answer == null) throw ProbeException.failed(Usage.prefix() + "the library could not make its answer record");
        String message = answer.systemLibraryMsg == null ? "" : answer.systemLibraryMsg;
        if (answer.systemCallAnswer < 0 || !message.isEmpty()) {
            if (answer.systemCallAnswer >= 0) service.close(answer.systemCallAnswer);
            throw ProbeException.failed(Usage.prefix() + "cannot listen on " + address.path() + ": " + message
                    + "; errno " + Errno.describe(answer.errno));
        }
        UdsSocket socket = new UdsSocket(service, address, answer.systemCallAnswer);
        lifecycle.onExit(socket::release);
        if (mode != null) {
            try {
                Files.setPosixFilePermissions(Paths.get(address.path()), mode);
            } catch (IOException | UnsupportedOperationException e) {
                throw ProbeException.failed(Usage.prefix() + "cannot give " + address.path() + " the mode "
                        + PosixFilePermissions.toString(mode) + ": " + Failure.reason(e));
            }
        }
        return socket;
    }

    /**
     * Why a UDP socket cannot be bound at a numeric address, in the system's
     * words: the library does not say. Null for a name (which would cost
     * another lookup) or when the bind succeeds now.
     */
    private static String bindFailure(HostPort endpoint) {
        String host = endpoint.host();
        if (!HostPort.isIpv4Literal(host) && !HostPort.isIpv6Literal(host)) return null;
        try (DatagramChannel channel = DatagramChannel.open()) {
            channel.bind(new InetSocketAddress(InetAddress.getByName(host), endpoint.port()));
            return null;
        } catch (IOException | RuntimeException e) {
            return Failure.reason(e);
        }
    }

    /** The mode of the socket file, or null where it cannot be read. */
    static Set<PosixFilePermission> mode(SocketAddressUds address) {
        try {
            return Files.getPosixFilePermissions(Paths.get(address.path()), LinkOption.NOFOLLOW_LINKS);
        } catch (IOException | UnsupportedOperationException e) {
            return null;
        }
    }

    /**
     * Binds a UDP socket at the host and port and registers its closing. The
     * library tells success by the descriptor alone: a message that comes with
     * a descriptor names an address it tried first, and is passed on as a note.
     */
    static int openUdp(SocketService service, HostPort endpoint, Lifecycle lifecycle, List<String> notes)
            throws ProbeException {
        SystemLibraryAnswer answer = service.serverSocketUdp(endpoint.host(), Integer.toString(endpoint.port()), 0);
        if (answer == null) throw ProbeException.failed(Usage.prefix() + "the library could not make its answer record");
        String message = answer.systemLibraryMsg == null ? "" : answer.systemLibraryMsg;
        if (answer.systemCallAnswer < 0) {
            String hint = endpoint.port() != 0 && UdpTable.portInUse(endpoint.port())
                    ? "; port " + endpoint.port() + " is already bound by another socket on this machine"
                      + " (ss -ulpn shows which process)"
                    : "";
            String reason = bindFailure(endpoint);
            throw ProbeException.failed(Usage.prefix() + "cannot listen on udp " + endpoint + ": " + message
                    + (reason == null ? "" : " (the system's reason, from a bind by the JDK at that address: "
                            + reason + ")")
                    + hint);
        }
        if (!message.isEmpty()) notes.add(message);
        int descriptor = answer.systemCallAnswer;
        lifecycle.onExit(() -> service.close(descriptor));
        return descriptor;
    }
}
