package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

/** The library's connected UNIX-domain client socket. */
final class Client {
    private Client() {}

    /** Connects to the peer's path; the library itself prints why a connection fails. */
    static int connect(SocketService service, SocketAddressUds peer, Lifecycle lifecycle) throws ProbeException {
        int descriptor = service.socket(peer.directory(), peer.fileName());
        if (descriptor <= 0) {
            throw ProbeException.failed(Usage.prefix() + "cannot connect to " + peer.path()
                    + " (the library's line above says why)");
        }
        lifecycle.onExit(() -> service.close(descriptor));
        return descriptor;
    }
}
