package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.event;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;

import io.velmora.tolvik.agent.ulp.capture.CapturedDatagram;
import io.velmora.tolvik.agent.ulp.capture.Cases;
import io.velmora.tolvik.agent.ulp.capture.PcapngReader;
import io.velmora.tolvik.agent.ulp.capture.PcapngWriter;
import io.velmora.tolvik.agent.ulp.capture.Tshark;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.DatagramChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * listen --pcap and replay, end to end: real UNIX-domain and UDP sockets,
 * the datagrams of the dissector's own table (tests/capture's Cases, valid
 * and broken), the capture read back by java/capture's reader and by Debian's
 * tshark with tools/wireshark/dgramlink.lua (tests/capture's Tshark: -n, as
 * user nobody when root, nothing on its standard error), and compared with
 * listen's --json records of the same run.
 */
final class PcapTests {
    @RegisterExtension
    static final TemporaryDirectories TEMPORARY = new TemporaryDirectories("dgramlink-probe-pcap-");
    private static Path source;

    @BeforeAll
    static void launcher() {
        source = Path.of(Probe.useLauncherProperty()).toAbsolutePath().getParent().getParent();
    }



    private static String hex(byte[] bytes) {
        return HexFormat.of().formatHex(bytes);
    }

    private static long nowNanos() {
        Instant now = Instant.now();
        return now.getEpochSecond() * 1_000_000_000L + now.getNano();
    }

    /**
     * UNIX-domain datagrams from Python (the JDK has none): tests/capture's
     * uds_peer.py sends each to the probe's socket from an unbound, a bound
     * or an abstract sender, and says which address the kernel gave.
     */
    private static final class UdsSender implements AutoCloseable {
        private final Process process;
        private final OutputStream in;
        private final BufferedReader out;

        UdsSender(Path dir, Path to) throws IOException {
            process = new ProcessBuilder("python3", source.resolve("tests/capture/uds_peer.py").toString(),
                    dir.toString(), to.toString()).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            in = process.getOutputStream();
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
        }

        /** Sends and returns the sender's address as the kernel gave it (empty: none). */
        byte[] send(String mode, byte[] datagram) throws IOException {
            in.write((mode + " " + hex(datagram) + "\n").getBytes(StandardCharsets.US_ASCII));
            in.flush();
            String line = out.readLine();
            if (line == null) throw new IOException("uds_peer.py ended");
            String sender = line.split(" ")[1];
            return sender.equals("-") ? new byte[0] : HexFormat.of().parseHex(sender);
        }

        @Override
        public void close() throws IOException {
            in.close();
            try {
                process.waitFor();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** A sender that passes descriptors (tests/probe/pcap/pass_descriptors.py: the JDK can pass none). */
    private static final class DescriptorSender implements AutoCloseable {
        private final Process process;
        private final OutputStream in;
        private final BufferedReader out;

        DescriptorSender(Path to) throws IOException {
            process = new ProcessBuilder("python3", source.resolve("tests/probe/pcap/pass_descriptors.py").toString(),
                    to.toString()).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            in = process.getOutputStream();
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
        }

        /** Sends the datagram with {@code descriptors} descriptors of /dev/null in SCM_RIGHTS. */
        void send(int descriptors, byte[] datagram) throws IOException {
            in.write((descriptors + " " + hex(datagram) + "\n").getBytes(StandardCharsets.US_ASCII));
            in.flush();
            if (!"sent".equals(out.readLine())) throw new IOException("pass_descriptors.py did not send");
        }

        @Override
        public void close() throws IOException {
            in.close();
            try {
                process.waitFor();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** The descriptors a process has open now (Linux: the entries of /proc/PID/fd). */
    private static long openDescriptors(long pid) throws IOException {
        try (Stream<Path> entries = Files.list(Path.of("/proc/" + pid + "/fd"))) {
            return entries.count();
        }
    }

    /** Waits until listen printed that many UNIX-domain records. */
    private static void awaitRecords(Probe listen, int wanted) throws InterruptedException {
        for (int i = 0; i < 1500 && records(listen.json(), "uds").size() < wanted; i++) Thread.sleep(20);
        equal("records so far:\n" + listen.describe(), wanted, records(listen.json(), "uds").size());
    }

    /** A loopback UDP port that is free now and that none of tshark's own dissectors takes. */
    private static DatagramChannel udpSocket(Set<Integer> taken) throws IOException {
        for (int attempt = 0; attempt < 50; attempt++) {
            DatagramChannel channel = DatagramChannel.open();
            channel.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0));
            if (!taken.contains(((InetSocketAddress) channel.getLocalAddress()).getPort())) return channel;
            channel.close();
        }
        throw new IOException("no free UDP port that tshark's dissectors leave alone");
    }

    private static int freePort(Set<Integer> taken) throws IOException {
        try (DatagramChannel channel = udpSocket(taken)) {
            return ((InetSocketAddress) channel.getLocalAddress()).getPort();
        }
    }

    /** The records of one socket, in order (no events, no library lines). */
    private static List<Map<String, Object>> records(List<Map<String, Object>> lines, String socket) {
        return lines.stream().filter(line -> socket.equals(line.get("socket")) && line.containsKey("kind")
                && !"library-line".equals(line.get("kind"))).toList();
    }

    /** The dissector's fields that a --json record gives, with its values as tshark writes them. */
    private static Map<String, String> jsonFields(Map<String, Object> record) {
        Map<String, String> fields = new LinkedHashMap<>();
        String kind = (String) record.get("kind");
        if (kind.startsWith("ulp")) {
            for (String name : List.of("signature", "count", "sequence", "version", "type", "length")) {
                if (record.containsKey(name)) fields.put("dgramlink-ulp." + name, String.valueOf(record.get(name)));
            }
            if (kind.equals("ulp")) {
                long payload = (Long) record.get("payloadBytes");
                if (payload > 0) fields.put("dgramlink-ulp.payload", (String) record.get("payloadHex"));
                fields.put("dgramlink-ulp.payload_length", Long.toString(payload));
            }
        } else if (kind.equals("gpperfmon")) {
            for (String name : List.of("tmid", "ssid", "ccnt", "segid", "nid", "rowsout")) {
                fields.put("dgramlink-gpperfmon." + name, String.valueOf(record.get(name)));
            }
        }
        return fields;
    }

    /** The dissector's fields that --json records have (a gpperfmon record has no magic, version or type). */
    private static final Set<String> JSON_FIELDS = Set.of("dgramlink-ulp.signature", "dgramlink-ulp.count",
            "dgramlink-ulp.sequence", "dgramlink-ulp.version", "dgramlink-ulp.type", "dgramlink-ulp.length",
            "dgramlink-ulp.payload", "dgramlink-ulp.payload_length", "dgramlink-gpperfmon.tmid",
            "dgramlink-gpperfmon.ssid", "dgramlink-gpperfmon.ccnt", "dgramlink-gpperfmon.segid",
            "dgramlink-gpperfmon.nid", "dgramlink-gpperfmon.rowsout");

    /** tshark's values of the fields a --json record can give. */
    private static Map<String, String> tsharkFields(Map<String, List<String>> packet) {
        Map<String, String> fields = new LinkedHashMap<>();
        for (Map.Entry<String, List<String>> entry : packet.entrySet()) {
            if (JSON_FIELDS.contains(entry.getKey())) fields.put(entry.getKey(), String.join(",", entry.getValue()));
        }
        return fields;
    }

    /** A record without what differs from run to run: times, the sender, the library's clock. */
    private static Map<String, Object> decoded(Map<String, Object> record) {
        Map<String, Object> copy = new LinkedHashMap<>(record);
        for (String key : List.of("time", "from", "sec", "usec", "stampTime")) copy.remove(key);
        return copy;
    }

    /**
     * The dissector's table through listen --pcap on both sockets (one
     * UNIX-domain datagram of 70,000 bytes among them), read back by the
     * reader and by tshark, field for field against listen's --json; then
     * the capture replayed into a second listener, whose records are the
     * first one's (the long datagram skipped and counted).
     */
    @Test
    void captureDecodeReplay() throws Exception {
        Path dir = TEMPORARY.make();
        Tshark tshark = new Tshark(dir, source.resolve("tools/wireshark/dgramlink.lua"));
        Set<Integer> taken = tshark.registeredUdpPorts();
        Path sock = dir.resolve("agent.sock");
        Path capture = dir.resolve("traffic.pcapng");
        int port = freePort(taken);

        List<Cases.Case> ulp = new ArrayList<>(Cases.ULP);
        // 70,000 bytes, whose length field counts every payload byte of it: longer than one receive of the library.
        byte[] longPayload = java.util.Arrays.copyOf(Cases.text("0123456789abcdef".repeat(4400)), 70_000 - 72);
        byte[] longDatagram = Cases.ulp("big", 1, 1, 1, 1, longPayload.length, longPayload);
        equal("the long datagram's size", 70_000, longDatagram.length);
        int total = ulp.size() + 1 + Cases.GPPERFMON.size();

        long before = nowNanos();
        Probe listen = Probe.start("listen", "--json", "--preview", "65507", "--uds", sock.toString(), "--udp",
                "127.0.0.1:" + port, "--pcap", capture.toString(), "--count", Integer.toString(total));
        listen.awaitListening();
        isTrue("the banner names the capture and its stamps:\n" + listen.describe(), listen.stderr().contains(
                "capturing to " + capture + " (times of receipt: the kernel's stamps, in nanoseconds)"));
        String[] modes = {"unbound", "bound", "abstract"};
        List<byte[]> udsSent = new ArrayList<>();
        List<byte[]> udsSenders = new ArrayList<>();
        InetSocketAddress udpSender;
        try (UdsSender uds = new UdsSender(Files.createDirectories(dir.resolve("peer")), sock);
             DatagramChannel udp = udpSocket(taken)) {
            for (int i = 0; i < ulp.size(); i++) {
                udsSenders.add(uds.send(modes[i % 3], ulp.get(i).bytes()));
                udsSent.add(ulp.get(i).bytes());
            }
            udsSenders.add(uds.send("bound", longDatagram));
            udsSent.add(longDatagram);
            udpSender = (InetSocketAddress) udp.getLocalAddress();
            InetSocketAddress to = new InetSocketAddress(InetAddress.getByName("127.0.0.1"), port);
            for (Cases.Case c : Cases.GPPERFMON) udp.send(ByteBuffer.wrap(c.bytes()), to);
            listen.finish(0);
        }
        long after = nowNanos();
        isTrue("the capture's count in the summary:\n" + listen.describe(), listen.stderr().contains(
                "capture: " + total + " datagrams written to " + capture));
        List<Map<String, Object>> lines = listen.json();
        List<Map<String, Object>> udsRecords = records(lines, "uds");
        List<Map<String, Object>> udpRecords = records(lines, "udp");
        equal("UNIX-domain records", udsSent.size(), udsRecords.size());
        equal("UDP records", Cases.GPPERFMON.size(), udpRecords.size());

        // The reader: every byte, the sender, a kernel stamp within the run; one interface per socket.
        List<CapturedDatagram.Socket> order = new ArrayList<>();
        int u = 0;
        int g = 0;
        try (PcapngReader reader = PcapngReader.open(tshark.readable(capture))) {
            for (CapturedDatagram d; (d = reader.next()) != null; ) {
                order.add(d.socket());
                isTrue("received within the run: " + d.epochNanos(), d.epochNanos() >= before && d.epochNanos() <= after);
                equal("not cut", false, d.cut());
                if (d.socket() == CapturedDatagram.Socket.UDS) {
                    equal("uds " + u + " interface", sock.toString(), d.interfaceName());
                    equal("uds " + u + " bytes", hex(udsSent.get(u)), hex(d.bytes()));
                    equal("uds " + u + " sender", hex(udsSenders.get(u)), hex(d.udsSender()));
                    u++;
                } else {
                    equal("udp " + g + " interface", "udp 127.0.0.1 port " + port, d.interfaceName());
                    equal("udp " + g + " bytes", hex(Cases.GPPERFMON.get(g).bytes()), hex(d.bytes()));
                    equal("udp " + g + " sender", udpSender, d.udpSender());
                    g++;
                }
            }
            equal("cut short", false, reader.cutShort());
            equal("skipped", 0L, reader.skipped());
        }
        equal("datagrams read back", total, u + g);

        // tshark: what listen's --json says of each datagram, and an expert info exactly where the library refused it.
        List<String> fields = new ArrayList<>(Cases.allFields());
        fields.add("_ws.expert.message");
        List<Map<String, List<String>>> packets = tshark.packets(capture, List.of(), fields);
        equal("packets tshark read", total, packets.size());
        u = 0;
        g = 0;
        for (int i = 0; i < packets.size(); i++) {
            Map<String, List<String>> packet = packets.get(i);
            boolean isUds = order.get(i) == CapturedDatagram.Socket.UDS;
            Map<String, Object> record = isUds ? udsRecords.get(u) : udpRecords.get(g);
            Cases.Case c = isUds ? (u < ulp.size() ? ulp.get(u) : null) : Cases.GPPERFMON.get(g);
            String what = (isUds ? "uds " + u : "udp " + g) + " (" + (c == null ? "70,000 bytes" : c.name()) + ")";
            if (isUds) u++;
            else g++;
            if (c == null) {
                // The library took its first 65,507 bytes and refused the length; the capture has them all.
                Checks.fields(what + ": listen's record", record, "kind", "ulp-error", "cut", true, "sentBytes",
                        70_000L, "signature", "big", "count", 1L, "sequence", 1L);
                Map<String, String> tsharkFields = tsharkFields(packet);
                equal(what + ": tshark decodes it whole", Long.toString(70_000 - 72),
                        tsharkFields.get("dgramlink-ulp.payload_length"));
                equal(what + ": tshark's signature", "big", tsharkFields.get("dgramlink-ulp.signature"));
                equal(what + ": no expert info", null, packet.get("_ws.expert.message"));
                continue;
            }
            boolean refused = !record.get("kind").equals("ulp") && !record.get("kind").equals("gpperfmon");
            Map<String, String> tsharkFields = tsharkFields(packet);
            if (refused) {
                // The library's record of a refused datagram has the fields read before the check that failed.
                for (Map.Entry<String, String> field : jsonFields(record).entrySet()) {
                    equal(what + ": tshark's " + field.getKey() + " against listen's --json", field.getValue(),
                            tsharkFields.get(field.getKey()));
                }
            } else {
                equal(what + ": tshark's fields against listen's --json", jsonFields(record), tsharkFields);
            }
            equal(what + ": refused by the library (" + record.get("kind") + ") and an expert info in tshark",
                    refused, packet.containsKey("_ws.expert.message"));
            List<String> messages = c.experts().stream().map(Cases.Expert::message).toList();
            equal(what + ": the expert infos", messages, packet.getOrDefault("_ws.expert.message", List.of()));
        }

        // Replayed into a second listener: the same records, but for the long datagram, skipped and counted.
        Path sock2 = dir.resolve("lab.sock");
        Probe lab = Probe.start("listen", "--json", "--preview", "65507", "--uds", sock2.toString(), "--udp",
                "127.0.0.1:0", "--count", Integer.toString(total - 1));
        Object labPort = lab.awaitListening().get("udpPort");
        Probe toUds = Probe.run(0, "replay", capture.toString(), "--to", sock2.toString(), "--rate", "1000");
        isTrue("the UNIX-domain count:\n" + toUds.describe(), toUds.stdout().get(toUds.stdout().size() - 1)
                .startsWith("replay: sent " + ulp.size() + " datagrams (") && toUds.stdout().get(toUds.stdout().size() - 1)
                .contains("; skipped 1 longer than the 65507 bytes the library sends; left out "
                        + Cases.GPPERFMON.size() + " of the other kind (udp, --kind picks it)"));
        Probe toUdp = Probe.run(0, "replay", capture.toString(), "--to", "127.0.0.1:" + labPort);
        isTrue("the UDP count:\n" + toUdp.describe(), toUdp.stdout().get(0).startsWith("replay: sent "
                + Cases.GPPERFMON.size() + " datagrams (") && toUdp.stdout().get(0).endsWith("; left out "
                + udsSent.size() + " of the other kind (uds, --kind picks it)"));
        lab.finish(0);
        List<Map<String, Object>> labLines = lab.json();
        equal("the UNIX-domain records again", udsRecords.subList(0, ulp.size()).stream().map(PcapTests::decoded)
                .toList(), records(labLines, "uds").stream().map(PcapTests::decoded).toList());
        equal("the UDP records again", udpRecords.stream().map(PcapTests::decoded).toList(),
                records(labLines, "udp").stream().map(PcapTests::decoded).toList());
    }

    /**
     * Stopped by a signal in the middle of UDP traffic: the capture is
     * whole (no block cut), holds exactly the datagrams the summary counts,
     * and tshark reads it without a word on its standard error.
     */
    @ParameterizedTest(name = "SIG{0}")
    @CsvSource({"INT, 130", "TERM, 143"})
    void stoppedBySignal(String signal, int status) throws Exception {
        Path dir = TEMPORARY.make();
        Tshark tshark = new Tshark(dir, source.resolve("tools/wireshark/dgramlink.lua"));
        Path capture = dir.resolve("stopped.pcapng");
        Probe listen = Probe.start("listen", "--json", "--uds", dir.resolve("s.sock").toString(), "--udp",
                "127.0.0.1:0", "--pcap", capture.toString());
        Object port = listen.awaitListening().get("udpPort");
        Probe.run(0, "send-ulp", "--to", dir.resolve("s.sock").toString(), "--text", "before the flood");
        AtomicBoolean sending = new AtomicBoolean(true);
        Thread flood = new Thread(() -> {
            try (DatagramChannel udp = DatagramChannel.open()) {
                InetSocketAddress to = new InetSocketAddress(InetAddress.getByName("127.0.0.1"),
                        ((Long) port).intValue());
                byte[] packet = Cases.GPPERFMON.get(0).bytes();
                while (sending.get()) {
                    udp.send(ByteBuffer.wrap(packet), to);
                    Thread.sleep(0, 200_000);
                }
            } catch (IOException | InterruptedException e) {
                throw new IllegalStateException(e);
            }
        });
        flood.start();
        try {
            for (int i = 0; i < 300 && listen.stdout().size() < 200; i++) Thread.sleep(20);
            listen.signal(signal);
            listen.finish(status);
        } finally {
            sending.set(false);
            flood.join();
        }
        long datagrams = (Long) event(listen.json(), "summary").get("datagrams");
        isTrue("datagrams were flowing: " + datagrams, datagrams > 10);
        long read = 0;
        try (PcapngReader reader = PcapngReader.open(tshark.readable(capture))) {
            while (reader.next() != null) read++;
            equal("the capture ends after a whole block", false, reader.cutShort());
        }
        equal("the capture holds what the summary counts", datagrams, read);
        equal("tshark reads every packet", (int) read, tshark.packets(capture, List.of(), List.of("frame.number"))
                .size());
    }

    /**
     * --pcap never replaces a file, nor takes the --uds path or the --output
     * file: exit 2, the reason, and nothing touched or bound.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        // what stands at CAP | the command line after listen | what it says
        "a file    | --uds DIR/l.sock --pcap CAP                  | --pcap CAP exists; nothing was written",
        "a link    | --udp 127.0.0.1:0 --pcap CAP                 | --pcap CAP exists; nothing was written",
        "nothing   | --uds CAP --pcap CAP                         | --pcap CAP is the --uds path",
        "nothing   | --uds DIR/l.sock --output CAP --pcap DIR/../NAME/cap | --pcap DIR/../NAME/cap is the --output file",
        "nothing   | --uds DIR/l.sock --pcap -                    | --pcap - writes the capture to standard output: the records need --output FILE",
    })
    void pcapRefused(String at, String words, String message) throws Exception {
        Path dir = TEMPORARY.make();
        Path cap = dir.resolve("cap");
        if (at.equals("a file")) Files.writeString(cap, "precious\n");
        if (at.equals("a link")) Files.createSymbolicLink(cap, dir.resolve("nowhere"));
        List<String> command = new ArrayList<>(List.of("listen", "--seconds", "5"));
        for (String word : words.split(" ")) command.add(expand(word, dir, cap));
        Probe refused = Probe.run(2, command.toArray(new String[0]));
        isTrue("says why:\n" + refused.describe(), refused.stderr().contains(expand(message, dir, cap)));
        isTrue("nothing on stdout:\n" + refused.describe(), refused.stdout().isEmpty());
        if (at.equals("a file")) equal("the file is untouched", "precious\n", Files.readString(cap));
        if (at.equals("a link")) isTrue("the link still leads nowhere", Files.isSymbolicLink(cap) && !Files.exists(cap));
        try (Stream<Path> files = Files.list(dir)) {
            equal("files there", at.equals("nothing") ? List.of() : List.of(cap), files.toList());
        }
    }

    /**
     * A listen that fails before it listens leaves --output and --pcap as
     * they were: nothing created, an existing records file neither truncated
     * (--force) nor written, so that the same command runs again once the
     * fault is mended. RECORDS is a file of earlier records, PORT a UDP port
     * bound by another socket.
     */
    @ParameterizedTest(name = "{1}")
    @CsvSource(delimiter = '|', value = {
        // exit status | the command line after listen | what it says
        "2 | --uds DIR/l.sock --output RECORDS --pcap CAP                  | --output RECORDS exists; nothing was written",
        "1 | --udp 127.0.0.1:PORT --output DIR/new --pcap CAP              | cannot listen on udp 127.0.0.1:PORT",
        "1 | --udp 127.0.0.1:PORT --output RECORDS --force --pcap CAP      | cannot listen on udp 127.0.0.1:PORT",
        "1 | --uds DIR/l.sock --library DIR/none.so --output DIR/new --pcap CAP | the library named by --library does not exist",
        "1 | --uds DIR/missing/l.sock --output DIR/new --pcap CAP          | Failed to bind a UNIX domain socket file DIR/missing/l.sock",
        "1 | --uds DIR/l.sock --udp 127.0.0.1:PORT --output DIR/new --pcap CAP | cannot listen on udp 127.0.0.1:PORT",
        "2 | --uds DIR/l.sock --output DIR/missing/new --pcap CAP      | cannot write --output DIR/missing/new",
    })
    void failedStartLeavesFiles(int status, String words, String message) throws Exception {
        Path dir = TEMPORARY.make();
        Path cap = dir.resolve("cap");
        Path records = Files.writeString(dir.resolve("records"), "precious\n");
        try (DatagramChannel taken = udpSocket(Set.of())) {
            String port = Integer.toString(((InetSocketAddress) taken.getLocalAddress()).getPort());
            List<String> command = new ArrayList<>(List.of("listen", "--json", "--seconds", "5"));
            for (String word : words.split(" ")) {
                command.add(expand(word, dir, cap).replace("RECORDS", records.toString()).replace("PORT", port));
            }
            Probe refused = Probe.run(status, command.toArray(new String[0]));
            isTrue("says why:\n" + refused.describe(), refused.stderr().contains(
                    expand(message, dir, cap).replace("RECORDS", records.toString()).replace("PORT", port)));
        }
        equal("the records are untouched", "precious\n", Files.readString(records));
        try (Stream<Path> files = Files.list(dir)) {
            equal("files there", List.of(records), files.toList());
        }
    }

    /**
     * A sender passes descriptors with every datagram (SCM_RIGHTS): the look
     * listen --pcap takes before the library's receive closes each one at
     * once, also when a datagram is too long for the first look and is
     * looked at again, and when there are more than the look takes in (the
     * control data is cut). The listener's open descriptors are as many
     * after 52 such datagrams as before them; the records, the summary and
     * the capture's packet comments say what came, in --json and in text.
     */
    @Test
    void passedDescriptors() throws Exception {
        Path dir = TEMPORARY.make();
        Tshark tshark = new Tshark(dir, source.resolve("tools/wireshark/dgramlink.lua"));
        Path sock = dir.resolve("agent.sock");
        Path capture = dir.resolve("passed.pcapng");
        byte[] small = Cases.ulp("passed", 1, 1, 1, 1, 5, Cases.text("hello"));
        byte[] longPayload = Cases.text("0123456789".repeat(7_000));
        byte[] longDatagram = Cases.ulp("passed", 1, 1, 1, 1, longPayload.length, longPayload);
        isTrue("longer than the first look's buffer", longDatagram.length > 1 << 16);

        Probe listen = Probe.start("listen", "--json", "--uds", sock.toString(), "--pcap", capture.toString());
        listen.awaitListening();
        List<Integer> passed = new ArrayList<>();
        try (DescriptorSender sender = new DescriptorSender(sock)) {
            // The first one brings in whatever the first record costs the JVM; the count starts after it.
            sender.send(12, small);
            passed.add(12);
            awaitRecords(listen, 1);
            long before = openDescriptors(listen.pid());
            for (int i = 0; i < 50; i++) {
                sender.send(12, small);
                passed.add(12);
            }
            sender.send(12, longDatagram);
            passed.add(12);
            sender.send(40, small); // more than the look takes in: the control data is cut
            passed.add(40);
            awaitRecords(listen, passed.size());
            equal("open descriptors of the listener after " + (passed.size() - 1) + " datagrams with descriptors",
                    before, openDescriptors(listen.pid()));
        }
        listen.signal("TERM");
        listen.finish(143);

        List<Map<String, Object>> records = records(listen.json(), "uds");
        // The cut one: as many as the look's room holds beside a stamp (at least 16), fewer than were passed.
        long took = ((Number) records.get(52).get("descriptors")).longValue();
        isTrue("descriptors of the cut datagram: " + took, took >= 16 && took < 40);
        for (int i = 0; i < records.size(); i++) {
            Map<String, Object> record = records.get(i);
            // The long one's length field counts bytes past the 65,507 the library takes: it refuses it.
            equal("record " + i + " kind", i == 51 ? "ulp-error" : "ulp", record.get("kind"));
            boolean cut = passed.get(i) > 16;
            equal("record " + i + " descriptors", cut ? took : passed.get(i), record.get("descriptors"));
            equal("record " + i + " controlLost", cut ? true : null, record.get("controlLost"));
        }
        equal("the long datagram's record is cut by the library", true, records.get(51).get("cut"));
        Map<String, Object> summary = event(listen.json(), "summary");
        equal("summary: datagrams with descriptors", (long) passed.size(), summary.get("descriptorDatagrams"));
        equal("summary: descriptors", 52L * 12 + took, summary.get("passedDescriptors"));
        equal("summary: control data lost", 1L, summary.get("controlLost"));
        isTrue("the text summary warns:\n" + listen.describe(), listen.stderr().contains("WARNING: " + passed.size()
                + " datagram(s) came with descriptors their senders passed (" + (52 * 12 + took) + " in all),"
                + " each closed at once"));

        List<Map<String, List<String>>> packets = tshark.packets(capture, List.of(), List.of("frame.comment"));
        equal("packets in the capture", passed.size(), packets.size());
        equal("the first packet's comment",
                List.of("dgramlink-probe: the sender passed 12 descriptors (SCM_RIGHTS), closed at once"),
                packets.get(0).get("frame.comment"));
        equal("the last packet's comment", List.of("dgramlink-probe: the sender passed at least " + took + " descriptors"
                + " (SCM_RIGHTS), closed at once; control data lost (MSG_CTRUNC)"),
                packets.get(packets.size() - 1).get("frame.comment"));

        // The text records say the same.
        Path textSock = dir.resolve("text.sock");
        Probe text = Probe.start("listen", "--uds", textSock.toString(), "--pcap", dir.resolve("text.pcapng").toString(),
                "--count", "2");
        text.awaitListeningBanner();
        try (DescriptorSender sender = new DescriptorSender(textSock)) {
            sender.send(1, small);
            sender.send(40, small);
        }
        text.finish(0);
        List<String> lines = text.stdout();
        equal("text records", 2, lines.size());
        isTrue(lines.get(0), lines.get(0).endsWith(" DESCRIPTORS: the sender passed 1 descriptor, closed at once"));
        isTrue(lines.get(1), lines.get(1).endsWith(" DESCRIPTORS: the sender passed at least " + took + " descriptors, closed"
                + " at once CONTROL DATA LOST: the kernel cut what came with the datagram"));
        isTrue("the text summary counts the cut one:\n" + text.describe(), text.stderr().contains(
                "control data lost: 1 datagram(s) (the kernel cut what came with them)"));
    }

    /**
     * listen --pcap -: the capture streams to standard output, which holds
     * nothing else (the library's line of the refused number datagram goes to
     * the records of --output); tshark reads it with the dissector. When the
     * stream's reader goes away, listen stops with its summary and exit 0.
     */
    @Test
    void pcapToStandardOutput() throws Exception {
        Path dir = TEMPORARY.make();
        Tshark tshark = new Tshark(dir, source.resolve("tools/wireshark/dgramlink.lua"));
        Path sock = dir.resolve("live.sock");
        Path stream = dir.resolve("stream.pcapng");
        Path records = dir.resolve("records.jsonl");
        Probe listen = Probe.startShell(Map.of(), "exec \"$PROBE\" listen --json --uds " + sock + " --count 3 --pcap -"
                + " --output " + records + " > " + stream);
        listen.awaitListeningBanner();
        Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "one");
        Probe.run(0, "send-number", "--to", sock.toString(), "42");
        Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "three");
        listen.finish(0);
        isTrue("says where the capture goes:\n" + listen.describe(), listen.stderr().contains("capturing to standard"
                + " output") && listen.stderr().contains("capture: 3 datagrams written to standard output"));
        List<CapturedDatagram> captured = new ArrayList<>();
        try (PcapngReader reader = PcapngReader.open(stream)) {
            for (CapturedDatagram datagram; (datagram = reader.next()) != null; ) captured.add(datagram);
            equal("the stream ends after a whole block", false, reader.cutShort());
        }
        equal("the stream holds the datagrams and nothing else", 3, captured.size());
        equal("the number datagram as sent", "3432000000000000", hex(captured.get(1).bytes()));
        List<Map<String, Object>> lines = Files.readAllLines(records).stream().map(JsonLine::parse).toList();
        isTrue("the library's line went to the records: " + lines, lines.stream().anyMatch(line ->
                "library-line".equals(line.get("kind"))));
        equal("tshark reads the stream", 3, tshark.packets(stream, List.of(), List.of("frame.number")).size());

        // The reader goes away (head, as Wireshark quitting): the summary, and exit 0.
        Probe gone = Probe.shell(0, Map.of(), "\"$PROBE\" listen --uds " + dir.resolve("gone.sock") + " --pcap -"
                + " --output " + dir.resolve("gone.txt") + " | head -c 16 > /dev/null; exit ${PIPESTATUS[0]}");
        isTrue("stops when the reader goes away:\n" + gone.describe(), gone.stderr().contains(", output closed"));
    }

    private static String expand(String word, Path dir, Path cap) {
        return word.replace("CAP", cap.toString()).replace("DIR", dir.toString())
                .replace("NAME", dir.getFileName().toString());
    }

    /** A capture of the test's own, with times chosen: three ULP datagrams 0.6 s apart, two gpperfmon packets between. */
    private static Path craftedCapture(Path dir) throws IOException {
        Path file = dir.resolve("crafted.pcapng");
        long t0 = 1_765_000_000_000_000_000L;
        try (PcapngWriter writer = PcapngWriter.create(file, "dgramlink-probe tests")) {
            PcapngWriter.Interface uds = writer.udsInterface("/run/agent/agent.sock");
            PcapngWriter.Interface udp = writer.udpInterface(new InetSocketAddress(
                    InetAddress.getByName("127.0.0.1"), 8888));
            InetSocketAddress sender = new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 40000);
            uds.writeUds(t0, Cases.ulp("lab", 1, 1, 1, 1, 3, Cases.text("one")), null);
            udp.writeUdp(t0 + 100_000_000L, Cases.GPPERFMON.get(0).bytes(), sender);
            udp.writeUdp(t0 + 200_000_000L, Cases.GPPERFMON.get(1).bytes(), sender);
            uds.writeUds(t0 + 600_000_000L, Cases.ulp("lab", 1, 1, 1, 1, 3, Cases.text("two")), null);
            uds.writeUds(t0 + 1_200_000_000L, Cases.ulp("lab", 1, 1, 1, 1, 5, Cases.text("three")), null);
        }
        return file;
    }

    /**
     * replay's spacing and its choice of datagrams, on a capture whose times
     * are known: as recorded (1.2 s from the first ULP datagram to the
     * last), at --rate, and one kind's bytes to the other kind's socket.
     */
    @ParameterizedTest(name = "replay --to {0} {1}")
    @CsvSource(delimiter = '|', nullValues = "none", value = {
        // --to | more options | sent | left out | kinds the listener sees | seconds at least, at most
        "uds    | none         | 3    | 2        | ulp ulp ulp             | 1.15 | 3.0",
        "uds    | --rate 100   | 3    | 2        | ulp ulp ulp             | 0.0  | 0.5",
        "uds    | --rate 2.5   | 3    | 2        | ulp ulp ulp             | 0.75 | 2.0",
        "udp    | none         | 2    | 3        | gpperfmon gpperfmon     | 0.09 | 1.0",
        "uds    | --kind udp   | 2    | 3        | ulp-error ulp-error     | 0.09 | 1.0",
        "udp    | --kind uds --rate 50 | 3 | 2   | gpperfmon-dropped gpperfmon-dropped gpperfmon-dropped | 0.0 | 0.6",
    })
    void replaySpacingAndKind(String to, String more, int sent, int leftOut, String kinds, double least, double most)
            throws Exception {
        Path dir = TEMPORARY.make();
        Path capture = craftedCapture(dir);
        Path sock = dir.resolve("lab.sock");
        Probe lab = Probe.start("listen", "--json", "--uds", sock.toString(), "--udp", "127.0.0.1:0", "--count",
                Integer.toString(sent));
        Object port = lab.awaitListening().get("udpPort");
        List<String> command = new ArrayList<>(List.of("replay", capture.toString(), "--to",
                to.equals("uds") ? sock.toString() : "127.0.0.1:" + port));
        if (more != null) command.addAll(List.of(more.split(" ")));
        Probe replay = Probe.run(0, command.toArray(new String[0]));
        lab.finish(0);
        String line = replay.stdout().get(replay.stdout().size() - 1);
        Matcher m = Pattern.compile("replay: sent " + sent + " datagrams \\([0-9]+ bytes\\) of " + Pattern.quote(
                capture.toString()) + " to \\S+ in ([0-9.]+) s; left out " + leftOut + " of the other kind .*")
                .matcher(line);
        isTrue("the count: " + line, m.matches());
        double seconds = Double.parseDouble(m.group(1));
        isTrue("took " + seconds + " s, between " + least + " and " + most, seconds >= least && seconds <= most);
        List<Object> seen = new ArrayList<>();
        for (Map<String, Object> record : lab.json()) {
            if (record.containsKey("kind") && !"library-line".equals(record.get("kind"))) seen.add(record.get("kind"));
        }
        equal("the listener's records", List.of(kinds.split(" ")), seen);
    }

    /**
     * Stopped by a signal while it waits for the next datagram's time (a
     * minute after the first): the count so far, and the signal's status.
     */
    @ParameterizedTest(name = "SIG{0}")
    @CsvSource({"INT, 130", "TERM, 143"})
    void replayStoppedBySignal(String signal, int status) throws Exception {
        Path dir = TEMPORARY.make();
        Path capture = dir.resolve("slow.pcapng");
        long t0 = nowNanos();
        try (PcapngWriter writer = PcapngWriter.create(capture, "dgramlink-probe tests")) {
            PcapngWriter.Interface uds = writer.udsInterface("/run/agent/agent.sock");
            uds.writeUds(t0, Cases.ulp("slow", 1, 1, 1, 1, 5, Cases.text("first")), null);
            uds.writeUds(t0 + 60_000_000_000L, Cases.ulp("slow", 1, 1, 1, 1, 4, Cases.text("late")), null);
        }
        Path sock = dir.resolve("lab.sock");
        Probe lab = Probe.start("listen", "--json", "--uds", sock.toString(), "--seconds", "30");
        lab.awaitListening();
        Probe replay = Probe.start("replay", capture.toString(), "--to", sock.toString());
        lab.await(line -> line.contains("\"payloadText\":\"first\""), "the first datagram's record");
        replay.signal(signal);
        replay.finish(status);
        String last = replay.stdout().get(replay.stdout().size() - 1);
        isTrue("the count so far: " + last, last.startsWith("replay: sent 1 datagram (77 bytes) of " + capture)
                && last.endsWith("; interrupted"));
        lab.signal("TERM");
        lab.finish(143);
        equal("the listener's records", 1, Checks.ofKind(lab.json(), "ulp").size());
    }

    /**
     * replay refuses a bad command line, a capture it cannot read and a --to
     * that is not a socket: exit 2, the reason, nothing sent.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        // the command line after replay | what it says
        "--to 127.0.0.1:9                     | needs one capture FILE",
        "CAP                                  | needs a destination: --to PATH or --to HOST:PORT",
        "CAP CAP --to 127.0.0.1:9             | needs one capture FILE",
        "CAP --to NOTES                       | --to NOTES is a regular file, not a socket; nothing was sent",
        "CAP --to DIR                         | --to DIR is a directory, not a socket; nothing was sent",
        "DIR/missing --to 127.0.0.1:9         | cannot read the capture DIR/missing",
        "NOTES --to 127.0.0.1:9               | cannot read the capture NOTES: not a pcapng capture",
        "CAP --to 127.0.0.1:0                 | the port must be a number in 1..65535",
        "CAP --to 256.1.1.1:9                 | '256.1.1.1' is no valid IPv4 address",
        "CAP --to local,host:9                | is neither a numeric address nor a host name",
        "CAP --to 127.0.0.1:9 --kind both     | --kind wants uds or udp, not 'both'",
        "CAP --to 127.0.0.1:9 --rate 0        | --rate wants a number of datagrams per second above 0",
        "CAP --to 127.0.0.1:9 --rate 1e3      | --rate wants a number of datagrams per second above 0",
    })
    void replayRefused(String words, String message) throws Exception {
        Path dir = TEMPORARY.make();
        Path cap = craftedCapture(dir);
        Path file = Files.writeString(dir.resolve("notes.txt"), "not a capture\n");
        List<String> command = new ArrayList<>(List.of("replay"));
        for (String word : words.split(" ")) {
            command.add(word.replace("CAP", cap.toString()).replace("NOTES", file.toString())
                    .replace("DIR", dir.toString()));
        }
        Probe refused = Probe.run(2, command.toArray(new String[0]));
        isTrue("says why:\n" + refused.describe(), refused.stderr().startsWith("dgramlink-probe replay: ")
                && refused.stderr().contains(message.replace("NOTES", file.toString()).replace("DIR", dir.toString())));
        // A capture that opens, but is none, still ends with the last line, which says so.
        boolean opened = message.contains("not a pcapng capture");
        isTrue("sends nothing:\n" + refused.describe(), opened ? refused.stdout().size() == 1
                && refused.stdout().get(0).startsWith("replay: sent 0 datagrams (0 bytes) of " + file)
                && refused.stdout().get(0).endsWith("; stopped: not a pcapng capture") : refused.stdout().isEmpty());
    }
}
