package io.velmora.tolvik.agent.ulp.probe.sockets;

import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

/** The library's connected UNIX-domain client socket. */
public final class Client {
    private Client() {}

    /** Connects to the peer's path; the library itself prints why a connection fails. */
    public static int connect(SocketService service, SocketAddressUds peer, Lifecycle lifecycle) throws ProbeException {
        int descriptor = service.socket(peer.directory(), peer.fileName());
        if (descriptor <= 0) {
            throw ProbeException.failed(Usage.prefix() + "cannot connect to " + peer.path()
                    + " (the library's line above says why)");
        }
        lifecycle.onExit(() -> service.close(descriptor));
        return descriptor;
    }

    /** Sends the datagram whole on the connected socket, or fails; the library's own line names the errno. */
    public static void send(SocketService service, int descriptor, byte[] datagram, String peer)
            throws ProbeException {
        int sent = service.send(descriptor, datagram, datagram.length);
        if (sent != datagram.length) {
            throw ProbeException.failed(Usage.prefix() + "send of a " + datagram.length + "-byte datagram to " + peer
                    + " gave " + sent + " (the library's line above has the errno)");
        }
    }
}
