package io.velmora.tolvik.agent.ulp.probe.sockets;

import io.velmora.tolvik.agent.ulp.probe.Errno;
import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.OwnedFile;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;

import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.jni.SystemLibraryAnswer;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.channels.DatagramChannel;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Set;

/** Opening the library's sockets, with their failures turned into messages, and cleaning up after them. */
public final class LibrarySockets {
    private LibrarySockets() {}

    /**
     * A bound UNIX-domain socket and its file, released once, whichever comes
     * first: the command's own end or the exit hook. Its file is removed only
     * while it is still the socket bound here; a process that has bound the
     * path since (the agent restarting, a listener with --take-over) keeps it.
     */
    public static final class UdsSocket {
        public final int descriptor;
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
        public String leftInPlace() {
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
    public static UdsSocket openUds(SocketService service, SocketAddressUds address, Set<PosixFilePermission> mode,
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

    /**
     * Binds a UDP socket at the host and port and registers its closing. The
     * library tells success by the descriptor alone: a message that comes with
     * a descriptor names an address it tried first, and is passed on as a note.
     */
    public static int openUdp(SocketService service, HostPort endpoint, Lifecycle lifecycle, List<String> notes)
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
