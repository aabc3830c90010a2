package io.velmora.tolvik.agent.ulp.probe.demo;

import io.velmora.tolvik.agent.ulp.probe.Errno;
import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Library;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.OwnedFile;
import io.velmora.tolvik.agent.ulp.probe.Pacing;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.listen.Received;
import io.velmora.tolvik.agent.ulp.probe.listen.Summary;
import io.velmora.tolvik.agent.ulp.probe.listen.TextRecord;
import io.velmora.tolvik.agent.ulp.probe.sockets.Client;
import io.velmora.tolvik.agent.ulp.probe.sockets.LibrarySockets;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon.Executor;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The demo's run: the library's whole job in one process. It binds a
 * UNIX-domain socket in a fresh temporary directory and a UDP socket on
 * 127.0.0.1, sends ULP packets through the library's client socket and
 * gpperfmon packets through the JDK, receives them through the library, and
 * checks every decoded field against what was sent.
 */
public final class DemoRun {
    private static final int PREVIEW = 24;
    private static final long WAIT_NANOS = 2_000_000_000L;
    private static final String SIGNATURE = "dgramlink-demo";

    private final SocketService service;
    private final LineOutput out;
    private final Lifecycle lifecycle;
    private final Summary summary = new Summary();
    private final List<String> failures = new ArrayList<>();
    private int expected;
    private int droppedByLibrary;
    private int udsDescriptor;
    private int udpDescriptor;

    private DemoRun(SocketService service, LineOutput out, Lifecycle lifecycle) {
        this.service = service;
        this.out = out;
        this.lifecycle = lifecycle;
    }

    /** Runs the demo with the library at that path (null: the default search), giving up after timeout seconds. */
    public static ExitStatus run(String library, double timeout) throws ProbeException {
        SocketService service = Library.load(library);
        LineOutput out = LineOutput.standardOutput();
        Lifecycle lifecycle = new Lifecycle();
        startWatchdog(timeout, out);
        Path socketFile;
        DemoRun demo = new DemoRun(service, out, lifecycle);
        try {
            socketFile = demo.runAll();
        } finally {
            lifecycle.finish();
        }
        if (Files.exists(socketFile) || Files.exists(socketFile.getParent())) {
            demo.failures.add("the socket file or its directory is still there after clean-up: " + socketFile);
        }
        if (demo.failures.isEmpty()) {
            out.line("demo: all " + demo.expected + " datagrams came back as expected ("
                    + (demo.expected - demo.droppedByLibrary) + " as records, " + demo.droppedByLibrary
                    + " dropped by the library with its own line); socket file removed");
            return ExitStatus.SUCCESS;
        }
        out.line("demo: FAILED, " + demo.failures.size() + " problem(s):");
        for (String failure : demo.failures) out.line("  " + failure);
        return ExitStatus.FAILURE;
    }

    private static void startWatchdog(double seconds, LineOutput out) {
        Thread watchdog = new Thread(() -> {
            try {
                Thread.sleep((long) (seconds * 1000));
            } catch (InterruptedException e) {
                return;
            }
            out.line("demo: FAILED, timed out after " + seconds + " s");
            System.exit(ExitStatus.FAILURE.code());
        }, "dgramlink-probe-watchdog");
        watchdog.setDaemon(true);
        watchdog.start();
    }

    private Path runAll() throws ProbeException {
        Path directory;
        try {
            directory = Files.createTempDirectory("dgramlink-probe-");
        } catch (IOException e) {
            throw ProbeException.failed(Usage.prefix() + "cannot make a temporary directory: " + e.getMessage());
        }
        // What is left (another's file, a directory not empty) is reported by the check after clean-up.
        OwnedFile ownDirectory = OwnedFile.noted(directory);
        lifecycle.onExit(ownDirectory::remove);
        SocketAddressUds uds = new SocketAddressUds(directory.toString(), "probe.sock");
        udsDescriptor = LibrarySockets.openUds(service, uds, null, lifecycle).descriptor;
        int port = openUdp();
        out.line(Usage.tool());
        out.line("  library " + Library.loaded());
        out.line("  uds     " + uds.path() + " (descriptor " + udsDescriptor + ")");
        out.line("  udp     127.0.0.1:" + port + " (descriptor " + udpDescriptor + ")");
        out.line("connecting to " + uds.path() + " through the library:");
        int client = Client.connect(service, uds, lifecycle);

        ulpTraffic(client, uds.path());
        gpperfmonTraffic(port);
        drain();
        out.line(summary.text("demo done"));
        return Path.of(uds.path());
    }

    /** A free port from the JDK, then the library's bind at it; another process may take it in between, so try again. */
    private int openUdp() throws ProbeException {
        ProbeException last = null;
        for (int attempt = 0; attempt < 5; attempt++) {
            int port;
            try (DatagramSocket probe = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
                port = probe.getLocalPort();
            } catch (IOException e) {
                throw ProbeException.failed(Usage.prefix() + "no free UDP port: " + e.getMessage());
            }
            try {
                udpDescriptor = LibrarySockets.openUdp(service, new HostPort("127.0.0.1", port), lifecycle, new ArrayList<>());
                return port;
            } catch (ProbeException e) {
                last = e;
            }
        }
        throw last;
    }

    // ----------------------------------------------------------------- ULP

    private record UlpPacket(String name, String signature, int version, int type, byte[] payload, int datagrams) {}

    private void ulpTraffic(int client, String peer) throws ProbeException {
        byte[] binary = new byte[1024];
        for (int i = 0; i < binary.length; i++) binary[i] = (byte) i;
        List<UlpPacket> packets = List.of(
            new UlpPacket("greeting", SIGNATURE, 1, 1, "hello from dgramlink-probe".getBytes(StandardCharsets.UTF_8), 1),
            new UlpPacket("report", SIGNATURE, 2, 7, WireFormat.Ulp.pattern(1500), 3),
            new UlpPacket("empty", SIGNATURE + "/empty", 1, 2, new byte[0], 1),
            new UlpPacket("binary", SIGNATURE, 65535, 65535, binary, 2));
        // Each packet is received before the next goes out: a UNIX-domain
        // socket queues only a few datagrams, and the library's send waits
        // while the queue is full.
        for (UlpPacket packet : packets) {
            byte[] signature = packet.signature().getBytes(StandardCharsets.UTF_8);
            List<byte[]> datagrams = WireFormat.Ulp.packet(signature, packet.version(), packet.type(), packet.payload(),
                    packet.datagrams());
            out.line("send ULP packet \"" + packet.name() + "\": " + datagrams.size()
                    + (datagrams.size() == 1 ? " datagram, " : " datagrams, ") + packet.payload().length + " payload bytes");
            for (byte[] datagram : datagrams) Client.send(service, client, datagram, peer);
            for (int i = 0; i < datagrams.size(); i++) {
                expectUlp(packet, i, datagrams.get(i).length);
            }
        }

        out.line("send a malformed ULP datagram: count 1, sequence 2 (a protocol error)");
        byte[] bad = WireFormat.Ulp.datagram((SIGNATURE + "/bad").getBytes(StandardCharsets.UTF_8), 1, 2, 0, 0, 0,
                new byte[16], 0, 16);
        Client.send(service, client, bad, peer);
        expectUlpError(SIGNATURE + "/bad", 1, 2);

        out.line("send the number 4242 with sendto (8 bytes: no ULP header, a protocol error)");
        int sent = service.sendto(client, 4242);
        if (sent != 8) throw ProbeException.failed(Usage.prefix() + "sendto gave " + sent);
        expectUlpError(null, 0, 0);
    }

    private Received nextUlp() {
        long deadline = System.nanoTime() + WAIT_NANOS;
        Pacing.Backoff backoff = new Pacing.Backoff();
        // Always one try, however late this thread got to run.
        do {
            NimbrelPacket packet = service.receive(udsDescriptor);
            if (packet == null) return null;
            Received received = Received.ulp("uds", packet);
            if (received != null) {
                summary.count(received);
                return received;
            }
            backoff.pause();
        } while (System.nanoTime() < deadline);
        return null;
    }

    private void expectUlp(UlpPacket packet, int index, int datagramBytes) {
        expected++;
        String what = "ULP packet \"" + packet.name() + "\" datagram " + (index + 1) + "/" + packet.datagrams();
        Received received = nextUlp();
        if (received == null) {
            fail(what + ": nothing arrived");
            return;
        }
        List<String> wrong = new ArrayList<>();
        if (received.kind != Received.Kind.ULP) {
            wrong.add("kind " + received.kind.label);
        } else {
            NimbrelPacket p = received.packet;
            check(wrong, "bytes", datagramBytes, p.ReceiveResult);
            check(wrong, "signature", packet.signature(), p.ULPHeaderSig);
            check(wrong, "count", packet.datagrams(), p.ULPHeaderCnt);
            check(wrong, "sequence", index + 1, p.ULPHeaderSeq);
            if (index == 0) {
                check(wrong, "version", packet.version(), p.PacketHeaderVersion);
                check(wrong, "type", packet.type(), p.PacketHeaderType);
                check(wrong, "length", packet.payload().length, p.PacketHeaderLength);
            }
            byte[] slice = WireFormat.Ulp.slice(packet.payload(), packet.datagrams(), index);
            if (!Arrays.equals(slice, received.payload())) {
                wrong.add("payload differs (" + received.payload().length + " bytes, sent " + slice.length + ")");
            }
        }
        verdict(TextRecord.of(received, PREVIEW), what, wrong);
    }

    /** A protocol error; signature null when no header could be read at all. */
    private void expectUlpError(String signature, int count, int sequence) {
        expected++;
        String what = signature == null ? "the number datagram" : "the malformed ULP datagram";
        Received received = nextUlp();
        if (received == null) {
            fail(what + ": nothing arrived");
            return;
        }
        List<String> wrong = new ArrayList<>();
        if (received.kind != Received.Kind.ULP_ERROR) {
            wrong.add("kind " + received.kind.label + ", not ulp-error");
        } else {
            check(wrong, "errno", Errno.EPROTO, received.errno());
            check(wrong, "ReceiveResult", -1, received.packet.ReceiveResult);
            if (signature == null) {
                if (received.headerSet()) wrong.add("header fields set for a datagram without a header");
            } else if (!received.headerSet()) {
                wrong.add("header fields not set");
            } else {
                check(wrong, "signature", signature, received.packet.ULPHeaderSig);
                check(wrong, "count", count, received.packet.ULPHeaderCnt);
                check(wrong, "sequence", sequence, received.packet.ULPHeaderSeq);
            }
        }
        verdict(TextRecord.of(received, PREVIEW), what, wrong);
    }

    // ----------------------------------------------------------- gpperfmon

    private void gpperfmonTraffic(int port) throws ProbeException {
        List<Executor> executors = List.of(
            new Executor(1_700_000_000, 11, 1, (short) -1, (short) 0, 0),
            new Executor(1_700_000_000, 11, 40_000, (short) 0, (short) 5, 1_234_567),
            new Executor(1_700_000_001, 12, -1, (short) 3, Short.MAX_VALUE, Long.MIN_VALUE + 5),
            new Executor(-1, Integer.MAX_VALUE, Integer.MIN_VALUE, (short) 7, (short) 1, Long.MAX_VALUE));
        // The wrong-magic packet goes between good ones: the good one after it
        // arriving shows that it was taken off the socket and not decoded.
        Executor decoy = new Executor(99, 99, 99, (short) 99, (short) 99, 99);
        byte[] wrongMagic = WireFormat.Gpperfmon.packet(Integer.reverseBytes(WireFormat.Gpperfmon.MAGIC), WireFormat.Gpperfmon.VERSION,
                WireFormat.Gpperfmon.EXECUTOR_TYPE, decoy, WireFormat.Gpperfmon.SIZE);
        List<byte[]> packets = new ArrayList<>();
        for (Executor executor : executors) packets.add(WireFormat.Gpperfmon.executorPacket(executor));
        packets.add(2, wrongMagic);

        out.line("send " + executors.size() + " gpperfmon executor packets and one with a wrong magic number to 127.0.0.1:"
                + port + " (JDK UDP socket)");
        try (DatagramSocket socket = new DatagramSocket()) {
            InetAddress loopback = InetAddress.getByName("127.0.0.1");
            for (byte[] packet : packets) socket.send(new DatagramPacket(packet, packet.length, loopback, port));
        } catch (IOException e) {
            throw ProbeException.failed(Usage.prefix() + "cannot send gpperfmon packets: " + e.getMessage());
        }

        Received pending = null;
        for (int i = 0; i < packets.size(); i++) {
            expected++;
            Received received = pending != null ? pending : nextGpperfmon();
            pending = null;
            if (i == 2) {
                // Wrong magic: no record on Linux (the library prints its magic
                // line), a record with nothing decoded where the build returns one.
                if (received != null && received.kind == Received.Kind.GPPERFMON_REJECTED
                        && received.bytes() == WireFormat.Gpperfmon.SIZE) {
                    verdict(TextRecord.of(received, PREVIEW), "the wrong-magic packet", List.of());
                } else if (received != null && received.kind == Received.Kind.GPPERFMON) {
                    out.line("(the wrong-magic packet was taken and dropped without a record)  ok");
                    droppedByLibrary++;
                    pending = received;
                } else {
                    fail("the wrong-magic packet: " + (received == null ? "nothing after it arrived"
                            : "came back as " + received.kind.label));
                }
                continue;
            }
            Executor sent = executors.get(i < 2 ? i : i - 1);
            String what = "gpperfmon packet " + (i < 2 ? i + 1 : i);
            if (received == null) {
                fail(what + ": nothing arrived");
                continue;
            }
            List<String> wrong = new ArrayList<>();
            if (received.kind != Received.Kind.GPPERFMON) {
                wrong.add("kind " + received.kind.label);
            } else {
                var m = received.metric;
                check(wrong, "bytes", WireFormat.Gpperfmon.SIZE, m.ReceiveResult);
                check(wrong, "tmid", sent.tmid(), m.tmid);
                check(wrong, "ssid", sent.ssid(), m.ssid);
                check(wrong, "ccnt", sent.ccnt(), m.ccnt);
                check(wrong, "segid", sent.segid(), m.segid);
                check(wrong, "nid", sent.nid(), m.nid);
                check(wrong, "rowsout", sent.rowsout(), m.rowsout);
                check(wrong, "errno", 0, m.errno);
                long now = System.currentTimeMillis() / 1000;
                if (Math.abs(m.sec - now) > 60) wrong.add("sec " + m.sec + " is not now (" + now + ")");
                if (m.usec < 0 || m.usec >= 1_000_000) wrong.add("usec " + m.usec + " out of range");
            }
            verdict(TextRecord.of(received, PREVIEW), what, wrong);
        }
        if (pending != null) fail("unexpected " + TextRecord.of(pending, PREVIEW));
    }

    private Received nextGpperfmon() {
        long deadline = System.nanoTime() + WAIT_NANOS;
        Pacing.Backoff backoff = new Pacing.Backoff();
        do {
            Received received = Received.gpperfmon("udp", service.receiveGpperfmon(udpDescriptor));
            if (received != null) {
                summary.count(received);
                return received;
            }
            backoff.pause();
        } while (System.nanoTime() < deadline);
        return null;
    }

    /** Nothing more may arrive on either socket. */
    private void drain() {
        long deadline = System.nanoTime() + 200_000_000L;
        while (System.nanoTime() < deadline) {
            NimbrelPacket packet = service.receive(udsDescriptor);
            Received extra = packet == null ? null : Received.ulp("uds", packet);
            if (extra == null) extra = Received.gpperfmon("udp", service.receiveGpperfmon(udpDescriptor));
            if (extra != null) {
                summary.count(extra);
                fail("unexpected " + TextRecord.of(extra, PREVIEW));
            }
            Pacing.sleep(5);
        }
    }

    // -------------------------------------------------------------- checks

    private static void check(List<String> wrong, String field, Object sent, Object got) {
        if (!sent.equals(got)) wrong.add(field + " " + got + " (sent " + sent + ")");
    }

    private static void check(List<String> wrong, String field, long sent, long got) {
        if (sent != got) wrong.add(field + " " + got + " (sent " + sent + ")");
    }

    private void verdict(String line, String what, List<String> wrong) {
        if (wrong.isEmpty()) {
            out.line(line + "  ok");
        } else {
            out.line(line + "  MISMATCH: " + String.join(", ", wrong));
            failures.add(what + ": " + String.join(", ", wrong));
        }
    }

    private void fail(String failure) {
        out.line("MISMATCH: " + failure);
        failures.add(failure);
    }
}
