package io.velmora.tolvik.agent.ulp.capture;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.StandardProtocolFamily;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.DatagramChannel;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * The capture writer and reader on real sockets, and the dissector in
 * Debian's tshark on what they wrote.
 *   CaptureTests (dissector|plain-udp|files|columns|escaping|stream) SOURCE_DIR
 */
public final class CaptureTests {
    private CaptureTests() {}

    private static Path source;
    private static Path directory;
    private static Tshark tshark;
    private static int failures;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("child")) {
            child(Path.of(args[1]));
            return;
        }
        source = Path.of(args[1]);
        directory = Files.createTempDirectory("dgramlink-capture-");
        try {
            tshark = new Tshark(directory, source.resolve("tools/wireshark/dgramlink.lua"));
            switch (args[0]) {
                case "dissector" -> dissector();
                case "plain-udp" -> plainUdp();
                case "files" -> files();
                case "columns" -> columns();
                case "escaping" -> escaping();
                case "stream" -> stream();
                default -> throw new IllegalArgumentException("no test " + args[0]);
            }
        } finally {
            try (var files = Files.walk(directory)) {
                files.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        if (failures > 0) {
            System.out.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("passed");
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    private static void equal(Object expected, Object actual, String what) {
        check(Objects.equals(expected, actual), what + ": expected " + expected + ", got " + actual);
    }

    private static String hex(byte[] bytes) {
        return HexFormat.of().formatHex(bytes);
    }

    private static long now() {
        Instant time = Instant.now();
        return time.getEpochSecond() * 1_000_000_000L + time.getNano();
    }

    /** A datagram as a real socket handed it over. */
    record Received(long nanos, byte[] bytes, byte[] udsSender, InetSocketAddress udpSender) {}

    /** UNIX-domain datagrams through uds_peer.py: sent from a sender of the mode given, received, as the kernel gave them. */
    static final class UdsPeer implements AutoCloseable {
        final Path dir;
        private final Process process;
        private final OutputStream in;
        private final BufferedReader out;

        UdsPeer(Path dir, String... also) throws IOException {
            this.dir = Files.createDirectories(dir);
            List<String> command = new ArrayList<>(List.of("python3",
                    source.resolve("tests/capture/uds_peer.py").toString(), dir.toString()));
            command.addAll(List.of(also));
            process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            in = process.getOutputStream();
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
        }

        Path listener() {
            return dir.resolve("listener.sock");
        }

        Received send(String mode, byte[] datagram) throws IOException {
            in.write((mode + " " + hex(datagram) + "\n").getBytes(StandardCharsets.US_ASCII));
            in.flush();
            String line = out.readLine();
            if (line == null) throw new IOException("uds_peer.py ended");
            String[] parts = line.split(" ");
            return new Received(Long.parseLong(parts[0]), parts[2].equals("-") ? new byte[0] : Cases.hex(parts[2]),
                    parts[1].equals("-") ? new byte[0] : Cases.hex(parts[1]), null);
        }

        @Override
        public void close() throws IOException {
            in.close();
            try {
                process.waitFor(10, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** A UDP socket on a loopback address whose port no dissector of tshark's own takes. */
    private static DatagramChannel udp(InetAddress address, Set<Integer> taken) throws IOException {
        for (int attempt = 0; attempt < 50; attempt++) {
            DatagramChannel channel = DatagramChannel.open(address.getAddress().length == 4
                    ? StandardProtocolFamily.INET : StandardProtocolFamily.INET6);
            channel.bind(new InetSocketAddress(address, 0));
            if (!taken.contains(((InetSocketAddress) channel.getLocalAddress()).getPort())) return channel;
            channel.close();
        }
        throw new IOException("no free UDP port that tshark's dissectors leave alone");
    }

    private static Received receive(DatagramChannel from, DatagramChannel listener, byte[] datagram)
            throws IOException {
        return receive(from, listener, datagram, listener.getLocalAddress());
    }

    private static Received receive(DatagramChannel from, DatagramChannel listener, byte[] datagram,
                                    java.net.SocketAddress to) throws IOException {
        from.send(ByteBuffer.wrap(datagram), to);
        ByteBuffer buffer = ByteBuffer.allocate(65536);
        InetSocketAddress sender = (InetSocketAddress) listener.receive(buffer);
        long nanos = now();
        return new Received(nanos, Arrays.copyOf(buffer.array(), buffer.position()), null, sender);
    }

    private static final String[] UDS_MODES = {"unbound", "bound", "abstract"};

    /**
     * Every case of the table through a real socket into one capture, and
     * the same bytes to the library's own sockets; the capture read back by
     * the reader, then by tshark, field by field and expert by expert, and
     * compared with the table and with the library's records.
     */
    private static void dissector() throws Exception {
        Set<Integer> taken = tshark.registeredUdpPorts();
        Path capture = directory.resolve("table.pcapng");
        List<Received> received = new ArrayList<>();
        List<Cases.Case> cases = new ArrayList<>();
        List<LibraryRecords.Record> library = new ArrayList<>();
        SocketService service = LibraryRecords.load();
        Path udsDirectory = Files.createDirectories(directory.resolve("uds"));
        int libraryUds = service.serverSocketUds(udsDirectory.toString(), "library.sock", 0).systemCallAnswer;
        int libraryPort;
        try (DatagramChannel free = udp(InetAddress.getByName("127.0.0.1"), taken)) {
            libraryPort = ((InetSocketAddress) free.getLocalAddress()).getPort();
        }
        int libraryUdp = service.serverSocketUdp("127.0.0.1", String.valueOf(libraryPort), 0).systemCallAnswer;
        check(libraryUds >= 0 && libraryUdp >= 0, "the library's sockets: " + libraryUds + ", " + libraryUdp);
        InetSocketAddress libraryAddress = new InetSocketAddress(InetAddress.getByName("127.0.0.1"), libraryPort);
        try (UdsPeer peer = new UdsPeer(udsDirectory, udsDirectory.resolve("library.sock").toString());
             DatagramChannel listener = udp(InetAddress.getByName("127.0.0.1"), taken);
             DatagramChannel sender = udp(InetAddress.getByName("127.0.0.1"), taken);
             PcapngWriter writer = PcapngWriter.create(capture, "dgramlink capture tests")) {
            PcapngWriter.Interface uds = writer.udsInterface(peer.listener().toString());
            PcapngWriter.Interface udp = writer.udpInterface((InetSocketAddress) listener.getLocalAddress());
            for (Cases.Case c : Cases.ULP) {
                Received r = peer.send(UDS_MODES[cases.size() % 3], c.bytes());
                uds.writeUds(r.nanos(), r.bytes(), r.udsSender());
                received.add(r);
                cases.add(c);
                library.add(LibraryRecords.ulp(service.receive(libraryUds)));
            }
            for (Cases.Case c : Cases.GPPERFMON) {
                sender.send(ByteBuffer.wrap(c.bytes()), libraryAddress);
                Received r = receive(sender, listener, c.bytes());
                udp.writeUdp(r.nanos(), r.bytes(), r.udpSender());
                received.add(r);
                cases.add(c);
                library.add(LibraryRecords.gpperfmon(service.receiveGpperfmon(libraryUdp)));
            }
        } finally {
            service.close(libraryUds);
            service.close(libraryUdp);
            service.unlink(udsDirectory.toString(), "library.sock");
        }
        tshark.readable(capture);

        // What the sockets delivered, and what the reader reads back.
        try (PcapngReader reader = PcapngReader.open(capture)) {
            for (int i = 0; i < cases.size(); i++) {
                Cases.Case c = cases.get(i);
                Received r = received.get(i);
                equal(hex(c.bytes()), hex(r.bytes()), c.name() + ": the bytes the socket delivered");
                CapturedDatagram d = reader.next();
                if (d == null) {
                    check(false, c.name() + ": the reader has no datagram " + (i + 1));
                    break;
                }
                equal(c.ulp() ? CapturedDatagram.Socket.UDS : CapturedDatagram.Socket.UDP, d.socket(), c.name());
                equal(hex(r.bytes()), hex(d.bytes()), c.name() + ": bytes read back");
                equal(r.nanos(), d.epochNanos(), c.name() + ": time read back");
                equal(false, d.cut(), c.name() + ": cut");
                if (c.ulp()) {
                    equal(hex(r.udsSender()), hex(d.udsSender()), c.name() + ": sender read back");
                } else {
                    equal(r.udpSender(), d.udpSender(), c.name() + ": sender read back");
                }
            }
            equal(null, reader.next(), "the reader's end");
            equal(false, reader.cutShort(), "cut short");
        }

        List<String> fields = new ArrayList<>(Cases.allFields());
        fields.addAll(List.of("_ws.expert.message", "dgramlink-uds.sender", "dgramlink-uds.datagram_length",
                "ip.src", "ip.dst", "udp.srcport", "udp.dstport"));
        List<Map<String, List<String>>> packets = tshark.packets(capture, List.of(), fields);
        equal(cases.size(), packets.size(), "packets tshark read");
        for (int i = 0; i < Math.min(cases.size(), packets.size()); i++) {
            Cases.Case c = cases.get(i);
            Received r = received.get(i);
            Map<String, List<String>> packet = packets.get(i);
            checkCase(c, packet);
            LibraryRecords.Record record = library.get(i);
            for (Map.Entry<String, String> field : record.fields().entrySet()) {
                equal(field.getValue(), first(packet, field.getKey()), c.name() + ": the library's " + field.getKey());
            }
            equal(record.rejected(), packet.containsKey("_ws.expert.message"),
                    c.name() + ": the library refuses it, and tshark has an expert info");
            if (c.ulp()) {
                String mode = UDS_MODES[i % 3];
                String expected = switch (mode) {
                    case "bound" -> directory.resolve("uds/sender.sock").toString();
                    case "abstract" -> "@" + new String(r.udsSender(), 1, r.udsSender().length - 1,
                            StandardCharsets.UTF_8);
                    default -> null;
                };
                equal(expected, first(packet, "dgramlink-uds.sender"), c.name() + ": sender (" + mode + ")");
                equal(String.valueOf(c.bytes().length), first(packet, "dgramlink-uds.datagram_length"),
                        c.name() + ": datagram length");
            } else {
                equal("127.0.0.1", first(packet, "ip.src"), c.name() + ": ip.src");
                equal("127.0.0.1", first(packet, "ip.dst"), c.name() + ": ip.dst");
                equal(String.valueOf(r.udpSender().getPort()), first(packet, "udp.srcport"), c.name() + ": udp.srcport");
            }
        }
    }

    private static String first(Map<String, List<String>> packet, String field) {
        List<String> values = packet.get(field);
        return values == null ? null : values.get(0);
    }

    /** Each dgramlink field of the protocol as the case expects it (absent ones absent), and its expert infos. */
    private static void checkCase(Cases.Case c, Map<String, List<String>> packet) {
        Map<String, String> actual = new LinkedHashMap<>();
        for (Map.Entry<String, List<String>> entry : packet.entrySet()) {
            if (entry.getKey().startsWith("dgramlink-ulp.") || entry.getKey().startsWith("dgramlink-gpperfmon.")) {
                actual.put(entry.getKey(), String.join(",", entry.getValue()));
            }
        }
        equal(c.fields(), actual, c.name() + ": fields");
        List<String> messages = new ArrayList<>();
        for (Cases.Expert expert : c.experts()) messages.add(expert.message());
        equal(messages, packet.getOrDefault("_ws.expert.message", List.of()), c.name() + ": expert infos");
    }

    /**
     * A plain capture of gpperfmon UDP traffic, as tcpdump writes one on
     * Linux's loopback (pcap, Ethernet frames): the dissector leaves it alone
     * until the port preference or Decode As names the port.
     */
    private static void plainUdp() throws Exception {
        Set<Integer> taken = tshark.registeredUdpPorts();
        int port = 20000;
        while (taken.contains(port) || taken.contains(port + 1)) port += 2;
        InetAddress loopback = InetAddress.getByName("127.0.0.1");
        Path capture = directory.resolve("plain.pcap");
        ByteBuffer file = ByteBuffer.allocate(1 << 20).order(ByteOrder.LITTLE_ENDIAN);
        file.putInt(0xa1b2c3d4).putShort((short) 2).putShort((short) 4).putInt(0).putInt(0).putInt(262144).putInt(1);
        int second = 1_700_000_000;
        for (Cases.Case c : Cases.GPPERFMON) {
            byte[] ip = IpUdp.packet(new InetSocketAddress(loopback, port + 1), new InetSocketAddress(loopback, port),
                    c.bytes());
            file.putInt(second++).putInt(0).putInt(14 + ip.length).putInt(14 + ip.length);
            file.put(new byte[12]).putShort((short) 0x0008).put(ip); // zero MAC addresses, IPv4 (big-endian 0x0800)
        }
        try (FileChannel out = FileChannel.open(capture, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
            out.write(file.flip());
        }
        tshark.readable(capture);
        List<String> fields = new ArrayList<>(Cases.allFields());
        fields.add("_ws.expert.message");
        for (List<String> options : List.of(List.of("-o", "dgramlink-gpperfmon.udp_ports:" + port),
                List.of("-d", "udp.port==" + port + ",dgramlink-gpperfmon"))) {
            List<Map<String, List<String>>> packets = tshark.packets(capture, options, fields);
            equal(Cases.GPPERFMON.size(), packets.size(), options + ": packets");
            for (int i = 0; i < Math.min(packets.size(), Cases.GPPERFMON.size()); i++) {
                Cases.Case c = Cases.GPPERFMON.get(i);
                checkCase(new Cases.Case(options + " " + c.name(), false, c.bytes(), c.fields(), c.experts()),
                        packets.get(i));
            }
        }
        for (Map<String, List<String>> packet : tshark.packets(capture, List.of(), fields)) {
            equal(null, first(packet, "dgramlink-gpperfmon.magic"), "no preference: not decoded");
        }

        // The reader on another program's pcapng: editcap's, of Ethernet frames in microseconds.
        Path converted = directory.resolve("plain.pcapng");
        Process editcap = new ProcessBuilder("editcap", "-F", "pcapng", capture.toString(), converted.toString())
                .redirectErrorStream(true).start();
        String said = new String(editcap.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        equal(0, editcap.waitFor(), "editcap " + said);
        try (PcapngReader reader = PcapngReader.open(converted)) {
            for (int i = 0; i < Cases.GPPERFMON.size(); i++) {
                CapturedDatagram d = reader.next();
                equal(hex(Cases.GPPERFMON.get(i).bytes()), d == null ? null : hex(d.bytes()), "editcap's, bytes " + i);
                if (d == null) break;
                equal((1_700_000_000L + i) * 1_000_000_000L, d.epochNanos(), "editcap's, time " + i);
                equal(new InetSocketAddress(loopback, port + 1), d.udpSender(), "editcap's, sender " + i);
                equal(new InetSocketAddress(loopback, port), d.udpDestination(), "editcap's, destination " + i);
            }
            equal(null, reader.next(), "editcap's, the end");
        }
    }

    /**
     * The file itself: never clobbered; IPv6 and a UNIX-domain datagram too
     * long for the library; a cut block; a writer stopped by a signal.
     */
    private static void files() throws Exception {
        Path existing = Files.writeString(directory.resolve("existing.pcapng"), "keep");
        Path dangling = directory.resolve("dangling.pcapng");
        Files.createSymbolicLink(dangling, directory.resolve("target.pcapng"));
        for (Path path : List.of(existing, dangling)) {
            try {
                PcapngWriter.create(path, "test").close();
                check(false, path + ": created over what was there");
            } catch (FileAlreadyExistsException expected) {
                // refused
            }
        }
        equal("keep", Files.readString(existing), "the existing file");
        equal(false, Files.exists(directory.resolve("target.pcapng")), "the dangling link's target");

        Path capture = directory.resolve("files.pcapng");
        byte[] big = Cases.ulp("big", 2, 2, 0, 0, 0, new byte[70_000 - 64]);
        Arrays.fill(big, 64, big.length, (byte) 0x5a);
        Received ipv6;
        Received uds;
        InetSocketAddress listenerAddress;
        try (UdsPeer peer = new UdsPeer(directory.resolve("uds"));
             DatagramChannel listener = udp(InetAddress.getByName("::1"), tshark.registeredUdpPorts());
             DatagramChannel sender = udp(InetAddress.getByName("::1"), tshark.registeredUdpPorts());
             PcapngWriter writer = PcapngWriter.create(capture, "test")) {
            listenerAddress = (InetSocketAddress) listener.getLocalAddress();
            uds = peer.send("bound", big);
            writer.udsInterface(peer.listener().toString()).writeUds(uds.nanos(), uds.bytes(), uds.udsSender());
            ipv6 = receive(sender, listener, Cases.GPPERFMON.get(0).bytes());
            writer.udpInterface(listenerAddress).writeUdp(ipv6.nanos(), ipv6.bytes(), ipv6.udpSender());
        }
        equal(70_000, uds.bytes().length, "a UNIX-domain datagram longer than the library takes");

        // An IPv4 sender on a dual-stack IPv6 listener: an IPv6 packet from the IPv4-mapped address.
        Path dual = directory.resolve("dual.pcapng");
        int dualPort;
        try (DatagramChannel listener = udp(InetAddress.getByName("::"), tshark.registeredUdpPorts());
             DatagramChannel sender = udp(InetAddress.getByName("127.0.0.1"), tshark.registeredUdpPorts());
             PcapngWriter writer = PcapngWriter.create(dual, "test")) {
            dualPort = ((InetSocketAddress) listener.getLocalAddress()).getPort();
            Received r = receive(sender, listener, Cases.GPPERFMON.get(0).bytes(),
                    new InetSocketAddress(InetAddress.getByName("127.0.0.1"), dualPort));
            writer.udpInterface((InetSocketAddress) listener.getLocalAddress()).writeUdp(r.nanos(), r.bytes(),
                    r.udpSender());
        }
        tshark.readable(dual);
        equal(List.of(Map.of("ipv6.src", List.of("::ffff:127.0.0.1"), "ipv6.dst", List.of("::"),
                        "udp.dstport", List.of(String.valueOf(dualPort)), "dgramlink-gpperfmon.tmid", List.of("500"))),
                tshark.packets(dual, List.of(), List.of("ipv6.src", "ipv6.dst", "udp.dstport",
                        "dgramlink-gpperfmon.tmid")), "dual stack");
        try (PcapngReader reader = PcapngReader.open(capture)) {
            CapturedDatagram d = reader.next();
            equal(hex(big), hex(d.bytes()), "the long datagram read back");
            equal(directory.resolve("uds/listener.sock").toString(), d.interfaceName(), "its interface");
            d = reader.next();
            equal(ipv6.udpSender(), d.udpSender(), "IPv6 sender read back");
            equal(listenerAddress, d.udpDestination(), "IPv6 listener read back");
            equal(null, reader.next(), "the end");
        }
        tshark.readable(capture);
        List<Map<String, List<String>>> packets = tshark.packets(capture, List.of(), List.of(
                "dgramlink-uds.datagram_length", "dgramlink-ulp.payload_length", "ipv6.src", "udp.dstport",
                "dgramlink-gpperfmon.rowsout", "_ws.expert.message"));
        equal(List.of(Map.of("dgramlink-uds.datagram_length", List.of("70000"),
                        "dgramlink-ulp.payload_length", List.of("69936")),
                Map.of("ipv6.src", List.of("::1"), "udp.dstport", List.of(String.valueOf(listenerAddress.getPort())),
                        "dgramlink-gpperfmon.rowsout", List.of("1000"))), packets, "the long and the IPv6 datagram");

        // A file cut inside its last block: every block before it is read, and the cut is told.
        Path cut = directory.resolve("cut.pcapng");
        byte[] whole = Files.readAllBytes(capture);
        Files.write(cut, Arrays.copyOf(whole, whole.length - 3));
        try (PcapngReader reader = PcapngReader.open(cut)) {
            check(reader.next() != null, "cut: the first datagram");
            equal(null, reader.next(), "cut: the cut one");
            equal(true, reader.cutShort(), "cut: told");
        }

        // Stopped by a signal while it writes: the capture ends after a whole block.
        for (String signal : List.of("TERM", "INT")) {
            Path stopped = directory.resolve("stopped-" + signal + ".pcapng");
            Process child = new ProcessBuilder(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-cp", System.getProperty("java.class.path"), CaptureTests.class.getName(), "child",
                    stopped.toString()).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            BufferedReader lines = new BufferedReader(new InputStreamReader(child.getInputStream()));
            equal("writing", lines.readLine(), signal + ": the child");
            Thread.sleep(300);
            new ProcessBuilder("kill", "-" + signal, String.valueOf(child.pid())).start().waitFor();
            check(child.waitFor(30, TimeUnit.SECONDS), signal + ": the child ended");
            long datagrams = 0;
            try (PcapngReader reader = PcapngReader.open(stopped)) {
                while (reader.next() != null) datagrams++;
                equal(false, reader.cutShort(), signal + ": cut short");
            }
            check(datagrams > 10, signal + ": " + datagrams + " datagrams written");
            tshark.readable(stopped);
            equal(datagrams, (long) tshark.packets(stopped, List.of(), List.of("frame.number")).size(),
                    signal + ": packets tshark read");
        }
    }

    /**
     * One class of character that a sender or a file may put in a text: the
     * text, and how tshark's columns show it outside quotes and inside them
     * (Info's signature). {@code inSignature} false: a signature cannot hold
     * it (the library refuses such a datagram), so the frame's signature is
     * plain.
     */
    private record Escape(String name, byte[] raw, String column, String quoted, boolean inSignature) {
        Escape(String name, String raw, String column, String quoted) {
            this(name, raw.getBytes(StandardCharsets.UTF_8), column, quoted, true);
        }
    }

    private static final List<Escape> ESCAPES = List.of(
        new Escape("ESC, a C0 control", "\u001b[2J", "\\x1b[2J", "\\x1b[2J"),
        new Escape("a line break", "\n", "\\n", "\\n"),
        new Escape("DEL", "\u007f", "\\x7f", "\\x7f"),
        new Escape("CSI, a C1 control", "\u009b31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m"),
        new Escape("NEL, a C1 control", "\u0085", "\\xc2\\x85", "\\xc2\\x85"),
        new Escape("RLO, a bidi override", "\u202egnp.exe", "\\xe2\\x80\\xaegnp.exe", "\\xe2\\x80\\xaegnp.exe"),
        new Escape("LRE, a bidi embedding", "\u202a", "\\xe2\\x80\\xaa", "\\xe2\\x80\\xaa"),
        new Escape("LRI and PDI, bidi isolates", "\u2066x\u2069", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9",
                "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"),
        new Escape("a quote", "probe\" count=1 seq=1 version=1", "probe\" count=1 seq=1 version=1",
                "probe\\\" count=1 seq=1 version=1"),
        new Escape("a backslash", "a\\b", "a\\\\b", "a\\\\b"),
        new Escape("é and U+2028: neither is a control", "\u00e9\u2028", "\u00e9\u2028", "\u00e9\u2028"),
        new Escape("invalid UTF-8", new byte[] {'x', (byte) 0xff, (byte) 0xc0, (byte) 0x80, (byte) 0xed,
                (byte) 0xa0, (byte) 0x80, 'y'}, "x\\xff\\xc0\\x80\\xed\\xa0\\x80y", null, false));

    /**
     * The escaping rule in each place the dissector puts a text: every class
     * of {@link #ESCAPES} in a sender's abstract name (Source), in an
     * interface name (Destination) and in a signature (Info, in quotes),
     * through tshark's summary as a terminal gets it; then -T json, every
     * field and the columns, parsed by Python's JSON parser after a strict
     * UTF-8 decoding, the fields holding the text as sent (invalid UTF-8 as
     * \xHH).
     */
    private static void escaping() throws Exception {
        Path capture = directory.resolve("escaping.pcapng");
        try (PcapngWriter writer = PcapngWriter.create(capture, "test")) {
            for (Escape e : ESCAPES) {
                String text = new String(e.raw(), StandardCharsets.UTF_8);
                PcapngWriter.Interface uds = writer.udsInterface("/run/" + (e.inSignature() ? text : "plain") + ".sock");
                byte[] sender = concat(new byte[] {0, 's'}, e.raw());
                uds.writeUds(now(), Cases.ulp(e.inSignature() ? "s" + text : "plain", 1, 1, 1, 1, 2,
                        Cases.text("hi")), sender);
            }
        }
        tshark.readable(capture);
        byte[] summary = tshark.summaryBytes(capture);
        String lines = new String(summary, StandardCharsets.UTF_8);
        check(java.util.Arrays.equals(summary, lines.getBytes(StandardCharsets.UTF_8)), "the summary is UTF-8");
        String[] line = lines.split("\n", -1);
        equal(ESCAPES.size() + 1, line.length, "one summary line per frame (and the end): " + lines);
        List<Map<String, List<String>>> json = tshark.strictJson(capture, List.of("dgramlink-uds.sender",
                "dgramlink-ulp.signature", "_ws.col.Source", "_ws.col.Destination", "_ws.col.Info"));
        for (int i = 0; i < ESCAPES.size(); i++) {
            Escape e = ESCAPES.get(i);
            String source = "@s" + e.column();
            String destination = "/run/" + (e.inSignature() ? e.column() : "plain") + ".sock";
            String info = "ULP sig=\"" + (e.inSignature() ? "s" + e.quoted() : "plain") + "\" count=1 seq=1 version=1";
            check(line[i].contains(source + " \u2192 " + destination + " ULP ") && line[i].contains(" " + info),
                    e.name() + ": Source, Destination and Info as " + source + " | " + destination + " | " + info
                            + " in: " + line[i]);
            check(line[i].codePoints().noneMatch(CaptureTests::isControl), e.name() + ": a control: " + line[i]);
            Map<String, List<String>> packet = json.get(i);
            equal(List.of(source), packet.get("_ws.col.Source"), e.name() + ": -T json's Source");
            equal(List.of(destination), packet.get("_ws.col.Destination"), e.name() + ": -T json's Destination");
            check(packet.get("_ws.col.Info").get(0).startsWith(info), e.name() + ": -T json's Info "
                    + packet.get("_ws.col.Info"));
            String asSent = new String(e.raw(), StandardCharsets.UTF_8);
            equal(List.of("@s" + (e.inSignature() ? asSent : e.column())), packet.get("dgramlink-uds.sender"),
                    e.name() + ": the sender field as sent, invalid UTF-8 as \\xHH");
            equal(List.of(e.inSignature() ? "s" + asSent : "plain"), packet.get("dgramlink-ulp.signature"),
                    e.name() + ": the signature field as sent");
        }
        check(tshark.strictJson(capture, List.of()).size() == ESCAPES.size(), "-T json of every field parses");

        // An interface name of invalid UTF-8 (the writer makes none: patched in), in the Destination column.
        Path patched = directory.resolve("escaping-name.pcapng");
        try (PcapngWriter writer = PcapngWriter.create(patched, "test")) {
            writer.udsInterface("/run/\u00ff.sock").writeUds(now(), Cases.ulp("s", 1, 1, 1, 1, 2, Cases.text("hi")),
                    null);
        }
        byte[] bytes = Files.readAllBytes(patched);
        String latin = new String(bytes, StandardCharsets.ISO_8859_1);
        int at = latin.indexOf("/run/\u00c3\u00bf.sock");
        bytes[at + 5] = (byte) 0xff;
        bytes[at + 6] = (byte) 0xfe;
        Files.write(patched, bytes);
        tshark.readable(patched);
        String named = new String(tshark.summaryBytes(patched), StandardCharsets.UTF_8);
        check(named.contains(" \u2192 /run/\\xff\\xfe.sock ULP "), "an invalid interface name: " + named);
    }

    /** What a terminal may act on: C0 (but the line's end), DEL, C1, the bidi controls. */
    private static boolean isControl(int c) {
        return (c < 0x20 && c != '\n') || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e)
                || (c >= 0x2066 && c <= 0x2069);
    }

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] both = java.util.Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, both, a.length, b.length);
        return both;
    }

    /**
     * Texts that a sender or the file chose, in tshark's summary: a sender's
     * abstract name, an interface name and a signature holding a terminal's
     * escape sequences, line breaks, a tab and a backslash give one escaped
     * line per frame, while the fields keep the raw bytes; a broken frame
     * header still names its protocol and what is wrong.
     */
    private static void columns() throws Exception {
        String hostile = "a\nb\rc\td\\e\u001b]0;owned\u0007\u001b[2J\u007f";
        String escaped = "a\\nb\\rc\\td\\\\e\\x1b]0;owned\\x07\\x1b[2J\\x7f";
        Path capture = directory.resolve("columns.pcapng");
        byte[] sender = ("\0" + hostile).getBytes(StandardCharsets.UTF_8);
        try (PcapngWriter writer = PcapngWriter.create(capture, "test")) {
            PcapngWriter.Interface uds = writer.udsInterface("/run/" + hostile + ".sock");
            uds.writeUds(now(), Cases.ulp("sig" + hostile, 1, 1, 1, 1, 2, Cases.text("hi")), sender);
            uds.writeUds(now(), Cases.ulp("plain", 1, 1, 1, 1, 2, Cases.text("hi")), null);
        }
        // Frames whose header does not fit, appended as enhanced packet blocks of interface 0.
        byte[] tooShort = {0, 4};
        byte[] tooLong = {0, 40, 0, 0, 'x'};
        byte[] senderPastHeader = {0, 4, 0, 2, 'x', 'y'};
        try (var out = Files.newOutputStream(capture, java.nio.file.StandardOpenOption.APPEND)) {
            for (byte[] frame : List.of(tooShort, tooLong, senderPastHeader)) out.write(packetBlock(frame));
        }
        tshark.readable(capture);
        String[] lines = tshark.summary(capture).split("\n", -1);
        equal(6, lines.length, "one summary line per frame (and the end): " + String.join("|", lines));
        check(lines[0].contains("@" + escaped + " \u2192 /run/" + escaped + ".sock ULP"),
                "the first frame's Source and Destination: " + lines[0]);
        check(lines[0].contains("ULP sig=\"sig" + escaped + "\" count=1 seq=1"), "its Info: " + lines[0]);
        check(lines[1].contains("(no address) \u2192 /run/" + escaped + ".sock ULP")
                && lines[1].contains("ULP sig=\"plain\""), "the second frame: " + lines[1]);
        check(lines[2].endsWith("dgramlink-uds 2 dgramlink-uds, malformed: a frame of 2 bytes, shorter than its"
                + " 4-byte header"), "a header shorter than 4 bytes: " + lines[2]);
        check(lines[3].endsWith("dgramlink-uds 5 dgramlink-uds, malformed: header length 40, longer than the"
                + " frame's 5 bytes"), "a header longer than its frame: " + lines[3]);
        check(lines[4].endsWith("dgramlink-uds 6 dgramlink-uds, malformed: header length 4, below 4 + the sender"
                + " address length 2"), "a sender address past the header: " + lines[4]);
        for (String line : lines) check(line.chars().noneMatch(c -> c < 0x20 || c == 0x7f), "a control byte: " + line);
        List<Map<String, List<String>>> fields = tshark.packets(capture, List.of(), List.of("dgramlink-ulp.signature",
                "dgramlink-uds.sender", "frame.interface_name"));
        equal(Map.of("dgramlink-ulp.signature", List.of("sig" + hostile), "dgramlink-uds.sender",
                List.of("@" + hostile), "frame.interface_name", List.of("/run/" + hostile + ".sock")), fields.get(0),
                "the fields keep the raw bytes");
    }

    /** An enhanced packet block of interface 0, time 0, little-endian, around the frame. */
    private static byte[] packetBlock(byte[] frame) {
        int length = 32 + (frame.length + 3) / 4 * 4;
        ByteBuffer block = ByteBuffer.allocate(length).order(ByteOrder.LITTLE_ENDIAN);
        block.putInt(6).putInt(length).putInt(0).putInt(0).putInt(0).putInt(frame.length).putInt(frame.length)
             .put(frame).putInt(length - 4, length);
        return block.array();
    }

    /**
     * The writer's stream mode: a capture written to a pipe is read whole
     * by tshark from its standard input; a stream whose write fails part way
     * stays cut (every later block refused), and the reader reads the blocks
     * before the cut and says where it is.
     */
    private static void stream() throws Exception {
        Path piped = directory.resolve("piped.pcapng");
        tshark.readable(Files.createFile(piped));
        Process cat = new ProcessBuilder("cat").redirectOutput(piped.toFile()).start();
        try (PcapngWriter writer = PcapngWriter.toStream(cat.getOutputStream(), "test")) {
            PcapngWriter.Interface uds = writer.udsInterface("/run/piped.sock");
            for (int i = 0; i < 3; i++) uds.writeUds(now(), Cases.ulp("piped", 1, 1, 1, 1, 2, Cases.text("hi")), null);
        }
        check(cat.waitFor(10, TimeUnit.SECONDS), "cat ended");
        equal(3, tshark.packets(piped, List.of(), List.of("dgramlink-ulp.signature")).size(), "tshark's packets");

        // A stream that takes 50 bytes of the first packet block, then fails: that block is cut inside.
        java.io.ByteArrayOutputStream taken = new java.io.ByteArrayOutputStream();
        int[] limit = {Integer.MAX_VALUE};
        java.nio.channels.WritableByteChannel failing = new java.nio.channels.WritableByteChannel() {
            public int write(ByteBuffer source) throws IOException {
                int room = limit[0] - taken.size();
                if (room <= 0) throw new IOException("No space left on device");
                int n = Math.min(room, Math.min(source.remaining(), 40));
                byte[] bytes = new byte[n];
                source.get(bytes);
                taken.writeBytes(bytes);
                return n;
            }

            public boolean isOpen() {
                return true;
            }

            public void close() {}
        };
        PcapngWriter writer = PcapngWriter.toStream(failing, "test");
        PcapngWriter.Interface uds = writer.udsInterface("/run/cut.sock");
        int headers = taken.size();
        limit[0] = headers + 50;
        String failure = null;
        try {
            uds.writeUds(now(), Cases.ulp("cut", 1, 1, 1, 1, 2, Cases.text("hi")), null);
        } catch (IOException e) {
            failure = e.getMessage();
        }
        equal("No space left on device", failure, "the failed write");
        String later = null;
        try {
            uds.writeUds(now(), Cases.ulp("later", 1, 1, 1, 1, 2, Cases.text("hi")), null);
        } catch (IOException e) {
            later = e.getMessage();
        }
        check(later != null && later.startsWith("the capture stream ends inside a block since an earlier write"
                + " failed"), "a later block refused: " + later);
        equal(headers + 50, taken.size(), "nothing written after the cut");
        writer.close();
        try (PcapngReader reader = PcapngReader.stream(new java.io.ByteArrayInputStream(taken.toByteArray()))) {
            equal(null, reader.next(), "no datagram before the cut");
            equal(new PcapngReader.Cut(headers, 50, 124), reader.endCut(), "where it is cut");
        }
    }

    /**
     * Writes datagrams of up to 200,000 bytes as fast as it can until a
     * signal stops it; the JVM's shutdown hook closes the writer, which waits
     * for the block under way.
     */
    private static void child(Path file) throws IOException {
        PcapngWriter writer = PcapngWriter.create(file, "test");
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                writer.close();
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
        }));
        PcapngWriter.Interface uds = writer.udsInterface("/nowhere/stopped.sock");
        System.out.println("writing");
        System.out.flush();
        for (int i = 0; ; i++) {
            byte[] datagram = Cases.ulp("stopped", 2, 2, 0, 0, 0, new byte[(int) (i * 7919L % 200_000)]);
            try {
                uds.writeUds(now(), datagram, null);
            } catch (IOException closed) {
                return;
            }
        }
    }
}
