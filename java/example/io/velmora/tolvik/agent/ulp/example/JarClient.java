package io.velmora.tolvik.agent.ulp.example;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.jni.SystemLibraryAnswer;
import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Objects;

/**
 * A client run from the agent's jar alone: loads dgramlink with
 * {@link NativeLibraryLoader}, then goes once through what the agent does:
 * binds a UNIX-domain socket, sends it a ULP packet through socket/send and
 * receives it, then opens a UDP socket on 127.0.0.1 and takes one gpperfmon
 * executor packet. Every field that comes back is checked. Exit status 0 when
 * all of it holds, 1 when something came back wrong, 2 when the library
 * could not be loaded.
 */
public final class JarClient {
    private static final long RECEIVE_DEADLINE_NANOS = 10_000_000_000L;

    private JarClient() {}

    public static void main(String[] args) throws Exception {
        String resource;
        try {
            resource = NativeLibraryLoader.load();
        } catch (NativeLibraryLoader.LoadFailure e) {
            System.err.println(e.getMessage());
            System.exit(2);
            return;
        }
        System.out.println("loaded " + resource + " from the class path");
        try {
            SocketService service = new SocketService();
            unixCycle(service);
            udpCycle(service);
        } catch (IllegalStateException e) {
            System.err.println("FAIL " + e.getMessage());
            System.exit(1);
        }
        System.out.println("ok: every field came back as sent");
    }

    /** serverSocketUds, socket, send, receive, close and unlink. */
    private static void unixCycle(SocketService service) throws IOException {
        Path directory = Files.createTempDirectory("dgramlink-jar-");
        String name = "agent.sock";
        try {
            SystemLibraryAnswer server = service.serverSocketUds(directory.toString(), name, 0);
            check("serverSocketUds descriptor", server.systemCallAnswer >= 0, server);
            check("serverSocketUds errno", server.errno == 0, server);
            check("serverSocketUds message", "".equals(server.systemLibraryMsg), server);
            int client = service.socket(directory.toString(), name);
            check("socket descriptor", client > 0, client);

            byte[] payload = "one ULP packet, from the jar".getBytes(StandardCharsets.US_ASCII);
            byte[] datagram = ulpFirstDatagram("jar-client", 3, 7, payload);
            check("send", service.send(client, datagram, datagram.length) == datagram.length, datagram.length);

            NimbrelPacket packet = service.receive(server.systemCallAnswer);
            long deadline = System.nanoTime() + RECEIVE_DEADLINE_NANOS;
            while (packet != null && packet.ReceiveResult == -1 && System.nanoTime() < deadline) {
                packet = service.receive(server.systemCallAnswer);
            }
            Objects.requireNonNull(packet, "receive gave null");
            check("ReceiveResult", packet.ReceiveResult == datagram.length, packet.ReceiveResult);
            check("ULPHeaderSig", "jar-client".equals(packet.ULPHeaderSig), packet.ULPHeaderSig);
            check("ULPHeaderCnt", packet.ULPHeaderCnt == 1, packet.ULPHeaderCnt);
            check("ULPHeaderSeq", packet.ULPHeaderSeq == 1, packet.ULPHeaderSeq);
            check("PacketHeaderVersion", packet.PacketHeaderVersion == 3, packet.PacketHeaderVersion);
            check("PacketHeaderType", packet.PacketHeaderType == 7, packet.PacketHeaderType);
            check("PacketHeaderLength", packet.PacketHeaderLength == payload.length, packet.PacketHeaderLength);
            check("errno (left as the constructor set it)", packet.errno == new NimbrelPacket().errno, packet.errno);
            check("ReceivingDataBuffer", Arrays.equals(packet.ReceivingDataBuffer, payload),
                    Arrays.toString(packet.ReceivingDataBuffer));
            System.out.println("ok: ULP packet of " + datagram.length + " bytes over " + directory.resolve(name));

            check("close client", service.close(client) == 0, client);
            check("close server", service.close(server.systemCallAnswer) == 0, server.systemCallAnswer);
            check("unlink", service.unlink(directory.toString(), name) == 0, name);
        } finally {
            Files.deleteIfExists(directory.resolve(name));
            Files.deleteIfExists(directory);
        }
    }

    /** serverSocketUdp on 127.0.0.1, one gpperfmon executor packet, receiveGpperfmon. */
    private static void udpCycle(SocketService service) throws IOException {
        InetAddress loopback = InetAddress.getByAddress(new byte[] {127, 0, 0, 1});
        int port;
        try (DatagramSocket probe = new DatagramSocket(new InetSocketAddress(loopback, 0))) {
            port = probe.getLocalPort();  // free a moment ago; the library binds it next
        }
        SystemLibraryAnswer udp = service.serverSocketUdp("127.0.0.1", Integer.toString(port), 0);
        check("serverSocketUdp descriptor", udp.systemCallAnswer >= 0, udp);
        check("serverSocketUdp message", "".equals(udp.systemLibraryMsg), udp);

        byte[] packet = gpperfmonExecutorPacket(41, 42, -70_000, (short) 5, (short) 6, 1L << 40);
        try (DatagramSocket sender = new DatagramSocket(new InetSocketAddress(loopback, 0))) {
            sender.send(new DatagramPacket(packet, packet.length, loopback, port));
        }
        long before = System.currentTimeMillis() / 1000;
        NodeMetric metric = service.receiveGpperfmon(udp.systemCallAnswer);
        long deadline = System.nanoTime() + RECEIVE_DEADLINE_NANOS;
        // Nothing waiting: null from the Linux build, a record with
        // ReceiveResult -1 from the macOS build.
        while ((metric == null || metric.ReceiveResult == -1) && System.nanoTime() < deadline) {
            metric = service.receiveGpperfmon(udp.systemCallAnswer);
        }
        long after = System.currentTimeMillis() / 1000;
        Objects.requireNonNull(metric, "receiveGpperfmon gave nothing");
        check("ReceiveResult", metric.ReceiveResult == packet.length, metric.ReceiveResult);
        check("tmid", metric.tmid == 41, metric.tmid);
        check("ssid", metric.ssid == 42, metric.ssid);
        check("ccnt", metric.ccnt == -70_000, metric.ccnt);
        check("segid", metric.segid == 5, metric.segid);
        check("nid", metric.nid == 6, metric.nid);
        check("rowsout", metric.rowsout == 1L << 40, metric.rowsout);
        check("errno", metric.errno == 0, metric.errno);
        check("sec", metric.sec >= before && metric.sec <= after, metric.sec);
        check("usec", metric.usec >= 0 && metric.usec < 1_000_000, metric.usec);
        System.out.println("ok: gpperfmon packet of " + packet.length + " bytes on 127.0.0.1:" + port);
        check("close udp", service.close(udp.systemCallAnswer) == 0, udp.systemCallAnswer);
    }

    /**
     * The first (and only) datagram of a ULP packet: the 64-byte ULP header
     * (signature, zero-terminated in 56 bytes; count; sequence), the 8-byte
     * packet header (version, type, payload length), the payload. Numbers in
     * the host's byte order.
     */
    private static byte[] ulpFirstDatagram(String signature, int version, int type, byte[] payload) {
        ByteBuffer datagram = ByteBuffer.allocate(72 + payload.length).order(ByteOrder.nativeOrder());
        datagram.put(signature.getBytes(StandardCharsets.US_ASCII));
        datagram.putInt(56, 1).putInt(60, 1);
        datagram.putShort(64, (short) version).putShort(66, (short) type).putInt(68, payload.length);
        datagram.put(72, payload);
        return datagram.array();
    }

    /**
     * A gpperfmon packet of type 4 (executor), version 5, in the host's byte
     * order, 352 bytes as the monitor sends it on 64-bit Linux and macOS
     * (ccnt 32-bit; the fields the library does not read left zero).
     */
    private static byte[] gpperfmonExecutorPacket(int tmid, int ssid, int ccnt, short segid, short nid, long rowsout) {
        ByteBuffer packet = ByteBuffer.allocate(352).order(ByteOrder.nativeOrder());
        packet.putInt(0, 0x78ab928d).putShort(4, (short) 5).putShort(6, (short) 4);
        packet.putInt(8, tmid).putInt(12, ssid).putInt(16, ccnt).putShort(20, segid).putShort(28, nid);
        packet.putLong(144, rowsout);
        return packet.array();
    }

    private static void check(String what, boolean holds, Object seen) {
        if (!holds) throw new IllegalStateException(what + ": got " + seen);
    }
}
