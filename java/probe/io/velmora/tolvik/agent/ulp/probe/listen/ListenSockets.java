package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Json;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.Native;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.sockets.LibrarySockets;
import io.velmora.tolvik.agent.ulp.probe.sockets.SocketPaths;
import io.velmora.tolvik.agent.ulp.probe.sockets.UdpTable;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.io.IOException;
import java.net.InetAddress;
import java.nio.file.attribute.PosixFilePermission;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * listen's sockets, bound through the library as the agent binds them: what
 * each is (descriptor, bound port, receive buffer, the kernel's drop count
 * at the start), the notes the binding gave, and the banner that tells them.
 */
final class ListenSockets {
    int udsDescriptor = -1;
    private LibrarySockets.UdsSocket udsSocket;
    int udpDescriptor = -1;
    /** The UDP socket's inode, which its line in the kernel's table carries; null without one. */
    String inode;
    long dropsBefore = Summary.UNKNOWN;
    int receiveBuffer = -1;
    int boundPort = -1;
    final List<String> notes = new ArrayList<>();

    private final SocketAddressUds uds;
    private final HostPort udp;

    private ListenSockets(SocketAddressUds uds, HostPort udp) {
        this.uds = uds;
        this.udp = udp;
    }

    /**
     * Binds the sockets asked for (a null uds or udp: none), the socket file
     * given the mode (null: the library's), the UDP socket's receive buffer
     * asked for (0: the system's); each socket's closing (and its file's
     * removal) is registered.
     */
    public static ListenSockets bind(SocketService service, SocketAddressUds uds, Set<PosixFilePermission> mode,
                                     SocketPaths.AtPath atPath, HostPort udp, int udpBufferBytes, Lifecycle lifecycle)
            throws ProbeException {
        ListenSockets sockets = new ListenSockets(uds, udp);
        sockets.bindUds(service, mode, atPath, lifecycle);
        sockets.bindUdp(service, udpBufferBytes, lifecycle);
        return sockets;
    }

    private void bindUds(SocketService service, Set<PosixFilePermission> mode, SocketPaths.AtPath atPath,
                         Lifecycle lifecycle) throws ProbeException {
        if (uds == null) return;
        if (atPath == SocketPaths.AtPath.LIVE_SOCKET) {
            notes.add("replacing the live socket at " + uds.path() + " (--take-over): its process has lost the path");
        } else if (atPath == SocketPaths.AtPath.UNREACHABLE_SOCKET) {
            notes.add("replacing the socket at " + uds.path() + " (--take-over), which may have been live");
        }
        udsSocket = LibrarySockets.openUds(service, uds, mode, lifecycle);
        udsDescriptor = udsSocket.descriptor;
        if (mode == null && isRoot()) {
            Set<PosixFilePermission> actual = SocketPaths.mode(uds);
            if (actual != null && !actual.contains(PosixFilePermission.OTHERS_WRITE)) {
                notes.add("warning: running as root, " + uds.path() + " has mode " + octal(actual)
                        + ": other users (an agent's senders) cannot connect to it; --mode 0666 lets them");
            }
        }
    }

    private void bindUdp(SocketService service, int bufferBytes, Lifecycle lifecycle) throws ProbeException {
        if (udp == null) return;
        udpDescriptor = LibrarySockets.openUdp(service, udp, lifecycle, notes);
        receiveBuffer = udpBuffer(udpDescriptor, bufferBytes);
        if (receiveBuffer >= 0 && receiveBuffer < bufferBytes) {
            notes.add("the UDP receive buffer is " + receiveBuffer + " bytes, less than the " + bufferBytes
                    + " asked for: net.core.rmem_max caps it, so a burst may overflow it (the kernel's drops"
                    + " are counted); as root, sysctl -w net.core.rmem_max=" + bufferBytes + " raises the cap");
        }
        inode = UdpTable.inode(udpDescriptor);
        dropsBefore = UdpTable.drops(inode);
        boundPort = UdpTable.boundPort(inode);
    }

    /** Sizes the UDP socket's receive buffer when asked; returns the size it has, -1 where unknown. */
    private static int udpBuffer(int descriptor, int bytes) throws ProbeException {
        try {
            if (bytes > 0) Native.askReceiveBuffer(descriptor, bytes);
            return Native.receiveBufferSize(descriptor);
        } catch (IOException e) {
            if (bytes > 0) {
                throw ProbeException.failed(Usage.prefix() + "cannot set the UDP receive buffer to " + bytes
                        + " bytes: " + Failure.reason(e));
            }
            return -1;
        }
    }

    /**
     * Closes the UNIX-domain socket once reading is over and removes its file
     * if it is still this listener's; else (or when it cannot be removed) the
     * words for the summary, "PATH now belongs to another socket; left in place".
     */
    String releaseUds() {
        return udsSocket == null ? null : udsSocket.leftInPlace();
    }

    /** The drops the kernel counted on the UDP socket since it was bound, or UNKNOWN. */
    long dropsSinceBound() {
        if (udp == null || dropsBefore == Summary.UNKNOWN) return Summary.UNKNOWN;
        long now = UdpTable.drops(inode);
        return now == Summary.UNKNOWN ? Summary.UNKNOWN : now - dropsBefore;
    }

    /** The "listening" banner on standard error, and with --json the first record. */
    void announce(String library, boolean json, LineOutput records, LineOutput messages) {
        if (json) {
            Json event = new Json().put("event", "listening").put("library", library);
            if (uds != null) event.put("uds", uds.path());
            if (udp != null) {
                event.put("udpHost", udp.host()).put("udpPort", boundPort >= 0 ? boundPort : udp.port());
                if (receiveBuffer >= 0) event.put("udpReceiveBuffer", receiveBuffer);
            }
            records.line(event.toString());
        }
        StringBuilder line = new StringBuilder(Usage.prefix()).append("listening");
        if (uds != null) line.append(" on uds ").append(uds.path());
        if (udp != null) {
            line.append(uds != null ? " and" : " on").append(" udp ").append(udp);
            if (boundPort >= 0 && boundPort != udp.port()) {
                // A sender on this machine reaches a socket bound to every address through loopback.
                String to = udp.host().equals("0.0.0.0") ? "127.0.0.1" : udp.host().equals("::") ? "::1" : udp.host();
                line.append(" (port ").append(boundPort).append("; senders: --to ")
                    .append(new HostPort(to, boundPort)).append(')');
            }
            if (receiveBuffer >= 0) line.append(", receive buffer ").append(receiveBuffer).append(" bytes");
        }
        messages.line(line.append(" with ").append(library).append("; Ctrl-C stops").toString());
        if (udp != null) {
            String reach = reachableFromOutside(udp.host());
            if (reach != null) {
                messages.line(Usage.prefix() + "warning: --udp " + udp + " " + reach + ": anyone who can reach"
                        + " port " + (boundPort >= 0 ? boundPort : udp.port()) + " there can feed the agent forged"
                        + " records; 127.0.0.1 (or ::1) keeps it to this machine");
            }
        }
    }

    private static boolean isRoot() {
        try {
            return new com.sun.security.auth.module.UnixSystem().getUid() == 0;
        } catch (RuntimeException | LinkageError e) {
            return false;
        }
    }

    private static String octal(Set<PosixFilePermission> permissions) {
        int bits = 0;
        for (PosixFilePermission permission : permissions) bits |= Converters.modeBit(permission);
        return String.format("%04o", bits);
    }

    /**
     * Null when every address of the host is a loopback one; else, in words,
     * which is not ("is every address of this machine", "is not a loopback
     * address"). A numeric host is read without the resolver; a name is
     * resolved as the library resolves it when it binds.
     */
    private static String reachableFromOutside(String host) {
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
}
