package io.velmora.tolvik.agent.ulp.jartest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.velmora.tolvik.agent.ulp.example.NativeLibraryLoader;
import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.jni.SystemLibraryAnswer;
import java.io.IOException;
import java.io.InputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URL;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The agent's jar as Maven packed it, used as the agent uses it: the
 * library for this JVM is found among the jar's resources, extracted and
 * loaded by the agent's loader, and every native method of SocketService is
 * called on real sockets (a UNIX-domain socket in a temporary directory, UDP
 * on 127.0.0.1). Numbers in datagrams are in the host's byte order, which the
 * library reads (little-endian on every shipping target).
 */
class AgentJarTest {
    /** EPROTO on Linux: the library's answer to a datagram that is no ULP datagram. */
    private static final int EPROTO_LINUX = 71;
    private static final long RECEIVE_DEADLINE_NANOS = 10_000_000_000L;

    private static String resource;
    private static SocketService service;

    @BeforeAll
    static void loadTheLibraryFromTheAgentsJar() throws NativeLibraryLoader.LoadFailure {
        resource = NativeLibraryLoader.load();
        service = new SocketService();
    }

    /**
     * What was loaded is this platform's file of the release, read out of
     * the packaged jar that also holds the agent's classes.
     */
    @Test
    void theLibraryIsTheReleasesFileInsideThePackagedJar() throws Exception {
        URL agentCode = SocketService.class.getProtectionDomain().getCodeSource().getLocation();
        Path agentJar = Paths.get(agentCode.toURI());
        assertTrue(Files.isRegularFile(agentJar), "the agent's classes come from a file, not a folder: " + agentJar);
        assertEquals("agent-1.0.0.jar", agentJar.getFileName().toString());

        URL library = NativeLibraryLoader.class.getClassLoader().getResource(resource);
        assertNotNull(library, resource);
        assertEquals("jar:" + agentCode + "!/" + resource, library.toString());

        String dist = System.getProperty("dgramlink.dist", "");
        assertTrue(Files.isDirectory(Paths.get(dist)), "-Ddgramlink.dist names the release the jar was filled from: " + dist);
        Path released = Paths.get(dist, "src/main/resources", resource);
        try (InputStream packed = library.openStream()) {
            assertArrayEquals(Files.readAllBytes(released), packed.readAllBytes(),
                    "the jar's " + resource + " differs from " + released);
        }
        // The low 32 bits of the product, as Java's own int multiplication gives.
        assertEquals(65_536, service.multiply(65_536, 65_537));
    }

    /**
     * serverSocketUds, socket, sendto, send, receive, close and unlink: a
     * number datagram and then a ULP packet reach the bound socket in the
     * order sent; the first is refused as no ULP datagram, the second comes
     * back field by field.
     */
    @Test
    void aUnixDomainSocketTakesANumberThenAUlpPacket(@TempDir Path directory) {
        String name = "agent.sock";
        SystemLibraryAnswer server = service.serverSocketUds(directory.toString(), name, 0);
        assertTrue(server.systemCallAnswer > 0, server.toString());
        assertEquals(0, server.errno, server.toString());
        assertEquals("", server.systemLibraryMsg);
        assertEquals(-1, service.receive(server.systemCallAnswer).ReceiveResult, "an idle socket");

        int client = service.socket(directory.toString(), name);
        assertTrue(client > 0, "socket gave " + client);
        assertEquals(8, service.sendto(client, 12_345_678L));
        byte[] payload = "a packet from the agent's jar".getBytes(StandardCharsets.US_ASCII);
        byte[] datagram = ulpFirstDatagram("jar-test", 2, 9, payload);
        assertEquals(datagram.length, service.send(client, datagram, datagram.length));

        NimbrelPacket number = service.receive(server.systemCallAnswer);
        assertEquals(-1, number.ReceiveResult, "the 8-byte number datagram");
        assertEquals(EPROTO_LINUX, number.errno, "the 8-byte number datagram");

        NimbrelPacket packet = service.receive(server.systemCallAnswer);
        assertEquals(datagram.length, packet.ReceiveResult);
        assertEquals("jar-test", packet.ULPHeaderSig);
        assertEquals(1, packet.ULPHeaderCnt);
        assertEquals(1, packet.ULPHeaderSeq);
        assertEquals(2, packet.PacketHeaderVersion);
        assertEquals(9, packet.PacketHeaderType);
        assertEquals(payload.length, packet.PacketHeaderLength);
        assertArrayEquals(payload, packet.ReceivingDataBuffer);
        assertEquals(-1, service.receive(server.systemCallAnswer).ReceiveResult, "nothing left");

        assertEquals(0, service.close(client));
        assertEquals(0, service.close(server.systemCallAnswer));
        assertTrue(Files.exists(directory.resolve(name)), "the socket file stays until unlink");
        assertEquals(0, service.unlink(directory.toString(), name));
        assertFalse(Files.exists(directory.resolve(name)), "unlink removed the socket file");
    }

    /**
     * serverSocketUdp on 127.0.0.1 and receiveGpperfmon: a 352-byte executor
     * packet sent by the JDK's DatagramSocket is decoded and stamped.
     */
    @Test
    void udpOnLoopbackTakesAGpperfmonExecutorPacket() throws IOException {
        InetAddress loopback = InetAddress.getByAddress(new byte[] {127, 0, 0, 1});
        int port;
        try (DatagramSocket free = new DatagramSocket(new InetSocketAddress(loopback, 0))) {
            port = free.getLocalPort();  // free a moment ago; the library binds it next
        }
        SystemLibraryAnswer udp = service.serverSocketUdp("127.0.0.1", Integer.toString(port), 0);
        assertTrue(udp.systemCallAnswer > 0, udp.toString());
        assertEquals("", udp.systemLibraryMsg);

        byte[] bytes = gpperfmonExecutorPacket(70_001, -4, 3, -2, 12, 0x1122_3344_5566_7788L);
        long before = System.currentTimeMillis() / 1000;
        try (DatagramSocket sender = new DatagramSocket(new InetSocketAddress(loopback, 0))) {
            sender.send(new DatagramPacket(bytes, bytes.length, loopback, port));
        }
        // Nothing waiting gives null (the Linux build): ask again until it arrives.
        NodeMetric metric = service.receiveGpperfmon(udp.systemCallAnswer);
        long deadline = System.nanoTime() + RECEIVE_DEADLINE_NANOS;
        while (metric == null && System.nanoTime() < deadline) {
            metric = service.receiveGpperfmon(udp.systemCallAnswer);
        }
        long after = System.currentTimeMillis() / 1000;
        assertNotNull(metric, "no packet within 10 s");
        assertEquals(352, metric.ReceiveResult);
        assertEquals(70_001, metric.tmid);
        assertEquals(-4, metric.ssid);
        assertEquals(3, metric.ccnt);
        assertEquals(-2, metric.segid);
        assertEquals(12, metric.nid);
        assertEquals(0x1122_3344_5566_7788L, metric.rowsout);
        assertEquals(0, metric.errno);
        assertTrue(metric.sec >= before && metric.sec <= after, "sec " + metric.sec);
        assertTrue(metric.usec >= 0 && metric.usec < 1_000_000, "usec " + metric.usec);
        assertEquals(0, service.close(udp.systemCallAnswer));
    }

    /**
     * A ULP packet's only datagram: signature (zero-terminated within 56
     * bytes), count 1 at 56 and sequence 1 at 60; then the packet header,
     * version and type as 16 bits at 64 and 66, payload length at 68; the
     * payload from 72.
     */
    private static byte[] ulpFirstDatagram(String signature, int version, int type, byte[] payload) {
        ByteBuffer datagram = ByteBuffer.allocate(72 + payload.length).order(ByteOrder.nativeOrder());
        datagram.put(0, signature.getBytes(StandardCharsets.US_ASCII));
        datagram.putInt(56, 1).putInt(60, 1);
        datagram.putShort(64, (short) version).putShort(66, (short) type).putInt(68, payload.length);
        datagram.put(72, payload);
        return datagram.array();
    }

    /**
     * A gpperfmon packet as the database's monitor sends it, 352 bytes:
     * magic and version 5 and type 4 (executor) at 0, 4 and 6; tmid, ssid and
     * ccnt as 32 bits at 8, 12 and 16; segid and nid as 16 bits at 20 and 28;
     * rowsout as 64 bits at 144; every other byte zero.
     */
    private static byte[] gpperfmonExecutorPacket(int tmid, int ssid, int ccnt, int segid, int nid, long rowsout) {
        ByteBuffer packet = ByteBuffer.allocate(352).order(ByteOrder.nativeOrder());
        packet.putInt(0, 0x78ab928d).putShort(4, (short) 5).putShort(6, (short) 4);
        packet.putInt(8, tmid).putInt(12, ssid).putInt(16, ccnt);
        packet.putShort(20, (short) segid).putShort(28, (short) nid);
        packet.putLong(144, rowsout);
        return packet.array();
    }
}
