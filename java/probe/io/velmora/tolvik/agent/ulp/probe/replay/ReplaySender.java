package io.velmora.tolvik.agent.ulp.probe.replay;

import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Library;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.sockets.Client;
import io.velmora.tolvik.agent.ulp.probe.sockets.SocketPaths;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.DatagramChannel;
import java.nio.file.Paths;

/** replay's destination: sends a datagram whole, or throws why not. */
public interface ReplaySender {
    void send(byte[] datagram) throws ProbeException;

    String describe();

    /** Through the library to a socket path (socket, send), after send-ulp's check of what stands there. */
    static ReplaySender toSocketPath(String library, SocketAddressUds path, Lifecycle lifecycle)
            throws ProbeException {
        SocketPaths.checkPeer("--to", Paths.get(path.path()));
        SocketService service = Library.load(library);
        int descriptor = Client.connect(service, path, lifecycle);
        return new ReplaySender() {
            @Override
            public void send(byte[] datagram) throws ProbeException {
                Client.send(service, descriptor, datagram, path.path());
            }

            @Override
            public String describe() {
                return path.path();
            }
        };
    }

    /** Over the JDK's UDP socket to a host and port, read as send-gpperfmon reads them. */
    static ReplaySender toUdp(HostPort peer, Lifecycle lifecycle) throws ProbeException {
        InetAddress address = peer.address();
        InetSocketAddress target = new InetSocketAddress(address, peer.port());
        DatagramChannel channel;
        try {
            channel = DatagramChannel.open();
        } catch (IOException e) {
            throw ProbeException.failed(Usage.prefix() + "cannot open a UDP socket: " + Failure.reason(e));
        }
        lifecycle.onExit(() -> {
            try {
                channel.close();
            } catch (IOException e) {
                // nothing was pending
            }
        });
        String name = peer.withAddress(address);
        return new ReplaySender() {
            @Override
            public void send(byte[] datagram) throws ProbeException {
                try {
                    channel.send(ByteBuffer.wrap(datagram), target);
                } catch (IOException e) {
                    throw ProbeException.failed(Usage.prefix() + "cannot send to " + name + ": "
                            + Failure.reason(e));
                }
            }

            @Override
            public String describe() {
                return name;
            }
        };
    }
}
