package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.DatagramChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * replay against captures made to break it: each row a file built here byte
 * by byte, replayed in a JVM held to 64 MB of heap, to a UDP socket of the
 * test's own (UNIX-domain frames go there with --kind uds), and checked for
 * its exit status, its whole standard error, the datagrams that arrive and
 * what the last line of standard output says. Then a signal while a send
 * blocks and a send that fails, whose last line still comes.
 */
final class HostileCaptureTests {
    @RegisterExtension
    static final TemporaryDirectories TEMPORARY = new TemporaryDirectories("dgramlink-hostile-");
    private static final int LINKTYPE_USER0 = 147;
    private static final int LINKTYPE_RAW = 101;
    private static final long SECOND = 1_000_000_000L;

    @BeforeAll
    static void launcher() {
        Probe.useLauncherProperty();
    }


    /** How the capture reaches replay. */
    enum Feed {
        /** replay FILE */
        FILE,
        /** replay - < FILE */
        STDIN,
        /** the file, then /dev/zero without end, through a pipe into replay - */
        STDIN_THEN_ZEROS,
        /** the file through a pipe into replay -, three seconds later */
        LATE_STDIN,
        /** replay FIFO, whose writer comes three seconds later */
        LATE_FIFO,
        /** replay ./- (a file named -) */
        FILE_NAMED_DASH,
        /** replay FILE, the file grown with a hole to 2 GiB past its bytes (sparse: nothing is written) */
        SPARSE_FILE,
        /** cat FILE | replay -: a stream, whose blocks are capped */
        PIPE
    }

    /**
     * One hostile file: how it is fed, replay's options, the exit status,
     * standard error (empty: nothing; FILE stands for what replay was given),
     * the payloads that arrive, and a text the last line of standard output
     * holds (null: no such line is wanted).
     */
    record Row(Supplier<Capture> capture, Feed feed, String options, int status, String stderr, List<String> arrive,
               String lastLine) {}

    private static final String CANNOT_READ = "dgramlink-probe replay: cannot read the capture FILE: ";
    private static final String ENDS_INSIDE = "the capture ends inside the block at offset ";

    static Stream<Arguments> rows() {
        return Stream.of(Stream.of(
            row("text, not pcapng", () -> "not a capture\n".getBytes(StandardCharsets.US_ASCII), Feed.FILE, "", 2,
                CANNOT_READ + "not a pcapng capture: it does not start with a section header block", List.of(),
                "sent 0 datagrams (0 bytes) of FILE to 127.0.0.1:PORT in "),
            row("an empty file", () -> new byte[0], Feed.FILE, "", 2,
                CANNOT_READ + "not a pcapng capture: the file is empty", List.of(), "; stopped: not a pcapng capture"),
            row("no byte-order magic", () -> patched(new Capture().bytes(), 8, 0x11223344), Feed.FILE, "", 2,
                CANNOT_READ + "not a pcapng capture: no byte-order magic at offset 8", List.of(),
                "; stopped: not a pcapng capture"),
            row("a classic pcap file: the hint to convert it", () -> classicPcap(0xa1b2c3d4), Feed.FILE, "", 2,
                CANNOT_READ + "not a pcapng capture: it is a classic pcap capture (editcap -F pcapng converts it)",
                List.of(), "; stopped: not a pcapng capture"),
            row("a classic pcap file, nanoseconds, the other byte order", () -> classicPcap(0x4d3cb2a1), Feed.STDIN,
                "", 2, CANNOT_READ + "not a pcapng capture: it is a classic pcap capture (editcap -F pcapng converts"
                    + " it)", List.of(), "; stopped: not a pcapng capture"),
            row("a first block of length 0", () -> patched(new Capture().bytes(), 4, 0), Feed.FILE, "", 1,
                CANNOT_READ + "offset 0: a block length of 0, below the 28 bytes of its kind", List.of(),
                "sent 0 datagrams (0 bytes) of FILE to 127.0.0.1:PORT in "),
            row("a first block whose closing length differs", () -> patched(new Capture().bytes(), 24, 44),
                Feed.STDIN, "", 1, CANNOT_READ + "offset 0: the block of 28 bytes ends with another length, 44",
                List.of(), "; stopped at the damage"),
            row("a first block over the stream cap", () -> patched(new Capture().bytes(), 4, 32 << 20), Feed.PIPE,
                "", 1, CANNOT_READ + "offset 0: a block of 33554432 bytes, above the 16777216 bytes taken from a"
                    + " stream", List.of(), "; stopped at the damage"),
            row("a first block's length not a multiple of 4: damage, not 'not pcapng'",
                () -> patched(new Capture().bytes(), 4, 30), Feed.FILE, "", 1,
                CANNOT_READ + "offset 0: a block length of 30, not a multiple of 4", List.of(),
                "; stopped at the damage"),
            row("a later block's length not a multiple of 4", () -> udsCapture("one").raw(6, new byte[6]).bytes(),
                Feed.FILE, "", 1, CANNOT_READ + "offset 100: a block length of 18, not a multiple of 4",
                List.of("one"), "sent 1 datagram"),
            row("an enhanced packet block of 16 bytes", () -> udsCapture("one").raw(6, new byte[4]).bytes(),
                Feed.FILE, "", 1, CANNOT_READ + "offset 100: an enhanced packet block of 16 bytes, below 32",
                List.of("one"), "; stopped at the damage"),
            row("an enhanced packet block of 20 bytes", () -> udsCapture("one").raw(6, new byte[8]).bytes(),
                Feed.FILE, "", 1, CANNOT_READ + "offset 100: an enhanced packet block of 20 bytes, below 32",
                List.of("one"), "; stopped at the damage"),
            row("an enhanced packet block of 24 bytes", () -> udsCapture("one").raw(6, new byte[12]).bytes(),
                Feed.FILE, "", 1, CANNOT_READ + "offset 100: an enhanced packet block of 24 bytes, below 32",
                List.of("one"), "; stopped at the damage"),
            row("a captured length of 2^31 - 16, whose sum with 28 overflows an int",
                () -> udsCapture("one").raw(6, epbFields(0, 0, 0x7ffffff0L, 0x7ffffff0L, new byte[4])).bytes(),
                Feed.FILE, "", 1,
                CANNOT_READ + "offset 100: a packet of 2147483632 bytes, longer than its block of 36",
                List.of("one"), null),
            row("a block whose closing length differs", () -> patched(udsCapture("one").bytes(), 96, 44),
                Feed.FILE, "", 1, CANNOT_READ + "offset 60: the block of 40 bytes ends with another length, 44",
                List.of(), null),
            row("a packet of an interface no block describes", () -> new Capture().udsInterface()
                .packet(3, 0, uds("one")).bytes(), Feed.FILE, "", 1,
                CANNOT_READ + "offset 60: a packet of interface 3, which no block describes", List.of(), null),
            row("a block claiming 2^31 - 4 bytes in a file of 204", () -> claim(udsCapture("one"), 0x7ffffffcL, 204),
                Feed.FILE, "", 0, "", List.of("one"),
                ENDS_INSIDE + "100 (104 of 2147483644 bytes): cut short, or still being written"),
            row("a block claiming 2^32 - 4 bytes with 2 GiB after it: passed over, found cut",
                () -> claim(udsCapture("one"), 0xfffffffcL, 108), Feed.SPARSE_FILE, "", 0, "", List.of("one"),
                ENDS_INSIDE + "100 (2147483656 of 4294967292 bytes): cut short, or still being written"),
            row("a block of a type it does not use, 80 MiB long: passed over in 64 MB",
                () -> udsCapture("one").raw(0x0badcafe, new byte[80 << 20]).packet(0, 0, uds("two")).bytes(),
                Feed.FILE, "", 0, "", List.of("one", "two"), "sent 2 datagrams"),
            row("the same claim on standard input from the file", () -> claim(udsCapture("one"), 0x7ffffffcL, 204),
                Feed.STDIN, "", 0, "", List.of("one"),
                ENDS_INSIDE + "100 (104 of 2147483644 bytes): cut short, or still being written"),
            row("the same claim through a pipe", () -> claim(udsCapture("one"), 0x7ffffffcL, 204), Feed.PIPE,
                "", 1, CANNOT_READ.replace("FILE", "-")
                    + "offset 100: a block of 2147483644 bytes, above the 16777216 bytes taken from a stream",
                List.of("one"), "; stopped at the damage"),
            row("16 MiB claimed on a pipe, then /dev/zero", () -> claim(udsCapture("one"), 16L << 20, 140),
                Feed.STDIN_THEN_ZEROS, "", 1, CANNOT_READ.replace("FILE", "-")
                    + "offset 100: the block of 16777216 bytes ends with another length, 0",
                List.of("one"), null),
            row("a file cut inside its length field", () -> cut(udsCapture("one").packet(0, 0, uds("two")).bytes(), 104), Feed.FILE, "", 0,
                "", List.of("one"), ENDS_INSIDE + "100 (4 bytes, before its length): cut short, or still being written"),
            row("a gap of 1000 s, cut to --max-gap 0.5", () -> udsCapture("one").packet(0, 1000 * SECOND,
                uds("two")).bytes(), Feed.FILE, "--max-gap 0.5", 0, "", List.of("one", "two"),
                "; cut 1 gap to --max-gap 0.5 s"),
            row("a gap of 2^63 - 1 ns, cut to --max-gap 0.2", () -> new Capture().udsInterface()
                .packet(0, Long.MIN_VALUE, uds("one")).packet(0, -1, uds("two")).bytes(), Feed.FILE,
                "--max-gap 0.2", 0, "", List.of("one", "two"), "; cut 1 gap to --max-gap 0.2 s"),
            row("--rate slower than the default --max-gap", () -> udsCapture("one").bytes(), Feed.FILE,
                "--rate 0.0000001", 2, "dgramlink-probe replay: --rate 0.0000001 waits 10000000 s between"
                    + " datagrams, longer than --max-gap 10 s (--max-gap none allows it)"
                    + " (see dgramlink-probe replay --help)", List.of(), null),
            row("--max-gap 0", () -> udsCapture("one").bytes(), Feed.FILE, "--max-gap 0", 2,
                "dgramlink-probe replay: --max-gap must be more than 0 seconds, not 0"
                    + " (see dgramlink-probe replay --help)", List.of(), null),
            row("a UNIX-domain datagram cut by a snap length", () -> new Capture().udsInterface()
                .packet(0, 0, uds("the whole datagram"), 10, 22).bytes(), Feed.FILE, "", 1, "", List.of(),
                "; left out 1 cut short in the capture (--send-cut sends them)"),
            row("the same with --send-cut", () -> new Capture().udsInterface()
                .packet(0, 0, uds("the whole datagram"), 10, 22).bytes(), Feed.FILE, "--send-cut", 0, "",
                List.of("the wh"), "sent 1 datagram (6 bytes)"),
            row("a UDP datagram longer than its packet", () -> new Capture().rawInterface()
                .packet(0, 0, ipv4Udp("cut udp", 50)).bytes(), Feed.FILE, "--kind udp", 1, "", List.of(),
                "; left out 1 cut short in the capture (--send-cut sends them)"),
            row("the same with --send-cut: the payload bytes captured", () -> new Capture().rawInterface()
                .packet(0, 0, ipv4Udp("cut udp", 50)).bytes(), Feed.FILE, "--kind udp --send-cut", 0, "",
                List.of("cut udp"), "sent 1 datagram (7 bytes)"),
            row("a link type it does not know", () -> new Capture().idb(228, 0).packet(0, 0, uds("one")).bytes(),
                Feed.FILE, "", 1, "", List.of(), "; left out 1 of an unknown link type"),
            row("a broken frame header: longer than its frame", () -> new Capture().udsInterface()
                .packet(0, 0, patched16(uds("one"), 0, 400)).bytes(), Feed.FILE, "", 1, "", List.of(),
                "; left out 1 that hold no datagram"),
            row("a frame header shorter than 4 bytes", () -> new Capture().udsInterface()
                .packet(0, 0, new byte[] {0, 4}).bytes(), Feed.FILE, "", 1, "", List.of(),
                "; left out 1 that hold no datagram"),
            row("only datagrams of the other kind: --kind's choice", () -> udsCapture("one").bytes(), Feed.FILE,
                "--kind udp", 0, "", List.of(), "; left out 1 of the other kind (uds, --kind picks it)"),
            row("simple packet blocks: interface 0, no time, cut to the snap length", () -> new Capture()
                .idb(LINKTYPE_USER0, 13).spb(uds("first")).spb(uds("second, cut")).packet(0, 0, uds("third"))
                .bytes(), Feed.FILE, "--send-cut", 0, "", List.of("first", "second, c", "third"),
                "sent 3 datagrams (19 bytes)"),
            row("standard input", () -> udsCapture("one").packet(0, SECOND / 10, uds("two")).bytes(), Feed.STDIN,
                "", 0, "", List.of("one", "two"), "of - to 127.0.0.1:"),
            row("standard input whose writer comes late", () -> udsCapture("one").bytes(), Feed.LATE_STDIN, "", 0,
                "dgramlink-probe replay: waiting for the writer of standard input", List.of("one"), "sent 1 datagram"),
            row("a FIFO whose writer comes late", () -> udsCapture("one").bytes(), Feed.LATE_FIFO, "", 0,
                "dgramlink-probe replay: waiting for the writer of FILE (a FIFO)", List.of("one"), "sent 1 datagram"),
            row("a file named -, as ./-", () -> udsCapture("one").bytes(), Feed.FILE_NAMED_DASH, "", 0, "",
                List.of("one"), "of ./- to")),
            boundedMemoryRows(), stampRows()).flatMap(rows -> rows);
    }

    /** What the reader holds is bounded by constants: each row from a file and from standard input, in 64 MB. */
    static Stream<Arguments> boundedMemoryRows() {
        String tooLong = "; skipped 1 longer than the 65507 bytes the library sends";
        return Stream.of(
            fileAndStdin("a sparse packet block of 2 GB between two datagrams", () -> udsCapture("one")
                .sparsePacket(0, 2_000_000_000L).packet(0, 0, uds("two")), "", 0, "", List.of("one", "two"), tooLong),
            fileAndStdin("a sparse packet block of 2 GiB, past an int", () -> udsCapture("one")
                .sparsePacket(0, 1L << 31).packet(0, 0, uds("two")), "", 0, "", List.of("one", "two"), tooLong),
            fileAndStdin("a sparse simple packet block of 2 GB", () -> udsCapture("one").sparseSpb(2_000_000_000L)
                .packet(0, 0, uds("two")), "", 0, "", List.of("one", "two"), tooLong),
            fileAndStdin("a packet of 300,000 bytes, over the 262,144 held", () -> udsCapture("one")
                .packet(0, 0, uds("x".repeat(300_000))).packet(0, 0, uds("two")), "", 0, "",
                List.of("one", "two"), tooLong),
            fileAndStdin("a sparse statistics block of 3 GiB: passed over at once", () -> udsCapture("one")
                .sparseBlock(5, 3L << 30).packet(0, 0, uds("two")), "", 0, "", List.of("one", "two"),
                "sent 2 datagrams"),
            fileAndStdin("an interface description of 48 MiB of options", () -> udsCapture("one")
                .optionsIdb(48 << 20).packet(1, 0, uds("two")), "", 0, "", List.of("one", "two"),
                "sent 2 datagrams"),
            fileAndStdin("a packet block of 48 MiB of options", () -> udsCapture("one")
                .optionsPacket(0, uds("two"), 48 << 20), "", 0, "", List.of("one", "two"), "sent 2 datagrams"),
            Stream.of(Feed.FILE, Feed.STDIN, Feed.PIPE).map(feed -> row(
                "600 interfaces with 65,532-byte names of invalid UTF-8 (" + feed + ")", () -> {
                    Capture capture = new Capture();
                    byte[] name = new byte[65_532];
                    java.util.Arrays.fill(name, (byte) 0xff);
                    for (int i = 0; i < 600; i++) capture.idb(LINKTYPE_USER0, 0, 9, name);
                    return capture.packet(599, 0, uds("last"));
                }, feed, "", 0, "", List.of("last"), "sent 1 datagram")),
            fileAndStdin("65,536 interfaces with 1,024-byte names: the most a section holds", () -> {
                Capture capture = new Capture();
                byte[] name = new byte[1024];
                java.util.Arrays.fill(name, (byte) 0xc3);
                for (int i = 0; i < 65_536; i++) capture.idb(LINKTYPE_USER0, 0, 9, name);
                return capture.packet(65_535, 0, uds("last"));
            }, "", 0, "", List.of("last"), "sent 1 datagram"),
            fileAndStdin("3,000,000 interfaces: refused past 65,536", () -> {
                Capture capture = new Capture();
                for (int i = 0; i < 3_000_000; i++) capture.raw(1, le(8).putShort((short) LINKTYPE_USER0).array());
                return capture;
            }, "", 1, CANNOT_READ + "offset " + (28 + 65_536 * 20)
                + ": more than 65536 interface description blocks in one section", List.of(),
                "; stopped at the damage"),
            Stream.of(row("a sparse packet block of 2 GiB through a pipe: over the stream cap", () -> udsCapture("one")
                .sparsePacket(0, 1L << 31).packet(0, 0, uds("two")), Feed.PIPE, "", 1, CANNOT_READ
                + "offset 100: a block of 2147483680 bytes, above the 16777216 bytes taken from a stream",
                List.of("one"), "; stopped at the damage"))).flatMap(rows -> rows);
    }

    /**
     * Time stamps are unsigned 64-bit counts of their interface's units: the
     * gaps are the true ones, cut to --max-gap, and a step back is counted.
     */
    static Stream<Arguments> stampRows() {
        return Stream.of(
            row("if_tsresol 0, stamps 0, 2^62, 2^63, 2^64 - 1 and 1: three huge gaps, one step back", () ->
                new Capture().idb(LINKTYPE_USER0, 0, 0, null).packet(0, 0, uds("a")).packet(0, 1L << 62, uds("b"))
                    .packet(0, Long.MIN_VALUE, uds("c")).packet(0, -1L, uds("d")).packet(0, 1, uds("e")),
                Feed.FILE, "--max-gap 0.1", 0, "", List.of("a", "b", "c", "d", "e"),
                "; cut 3 gaps to --max-gap 0.1 s; 1 out of order (stamped before the one ahead, sent without a"
                    + " wait)"),
            row("if_tsresol 2^-1 s, stamps 0 and 2^64 - 1", () -> new Capture().idb(LINKTYPE_USER0, 0, 0x81, null)
                .packet(0, 0, uds("a")).packet(0, -1L, uds("b")), Feed.STDIN, "--max-gap 0.1", 0, "",
                List.of("a", "b"), "; cut 1 gap to --max-gap 0.1 s"),
            row("nanoseconds and microseconds: a step back across interfaces, then a gap from it",
                () -> new Capture().idb(LINKTYPE_USER0, 0, 9, null).idb(LINKTYPE_USER0, 0, 6, null)
                    .packet(0, 2 * SECOND, uds("a")).packet(1, 1_000_000, uds("b"))
                    .packet(0, 2 * SECOND + SECOND / 10, uds("c")), Feed.FILE, "--max-gap 0.2", 0, "",
                List.of("a", "b", "c"), "; cut 1 gap to --max-gap 0.2 s; 1 out of order"),
            row("picoseconds: 0.4 ns apart is no wait, 10^18 ps is cut", () -> new Capture()
                .idb(LINKTYPE_USER0, 0, 12, null).packet(0, 100, uds("a")).packet(0, 500, uds("b"))
                .packet(0, 1_000_000_000_000_000_000L, uds("c")), Feed.FILE, "--max-gap 0.1", 0, "",
                List.of("a", "b", "c"), "; cut 1 gap to --max-gap 0.1 s"));
    }

    private static Stream<Arguments> fileAndStdin(String name, Supplier<Capture> capture, String options,
                                                  int status, String stderr, List<String> arrive,
                                                  String lastLine) {
        return Stream.of(Feed.FILE, Feed.STDIN).map(feed -> row(name + " (" + feed + ")", capture, feed, options,
                status, stderr, arrive, lastLine));
    }

    private static Arguments row(String name, Supplier<?> capture, Feed feed, String options, int status,
                                 String stderr, List<String> arrive, String lastLine) {
        Supplier<Capture> built = () -> {
            Object made = capture.get();
            return made instanceof Capture c ? c : new Capture((byte[]) made);
        };
        return Arguments.of(name, new Row(built, feed, options, status, stderr, arrive, lastLine));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void hostileCaptures(String name, Row row) throws Exception {
        Path dir = TEMPORARY.make();
        Path file = dir.resolve(row.feed() == Feed.FILE_NAMED_DASH ? "-" : "hostile.pcapng");
        row.capture().get().writeTo(file);
        if (row.feed() == Feed.SPARSE_FILE) {
            try (RandomAccessFile sparse = new RandomAccessFile(file.toFile(), "rw")) {
                sparse.setLength(sparse.length() + (1L << 31));
            }
        }
        try (DatagramChannel lab = DatagramChannel.open()) {
            lab.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0));
            lab.configureBlocking(false);
            int port = ((InetSocketAddress) lab.getLocalAddress()).getPort();
            String given = switch (row.feed()) {
                case FILE, SPARSE_FILE -> file.toString();
                case STDIN, STDIN_THEN_ZEROS, LATE_STDIN, PIPE -> "-";
                case LATE_FIFO -> dir.resolve("fifo").toString();
                case FILE_NAMED_DASH -> "./-";
            };
            String kind = row.options().contains("--kind") ? "" : " --kind uds";
            String replay = "\"$PROBE\" replay \"$GIVEN\" --to 127.0.0.1:" + port + kind + " " + row.options();
            String script = switch (row.feed()) {
                case FILE, SPARSE_FILE -> "exec " + replay;
                case FILE_NAMED_DASH -> "cd \"$DIR\" && exec " + replay;
                case STDIN -> "exec " + replay + " < \"$CAP\"";
                case PIPE -> "cat \"$CAP\" 2>/dev/null | " + replay;
                case STDIN_THEN_ZEROS -> "{ cat \"$CAP\"; cat /dev/zero; } 2>/dev/null | " + replay;
                case LATE_STDIN -> "{ sleep 3; cat \"$CAP\"; } | " + replay;
                case LATE_FIFO -> "mkfifo \"$GIVEN\" && { { sleep 3; cat \"$CAP\" > \"$GIVEN\"; } & exec " + replay + "; }";
            };
            Map<String, String> environment = new HashMap<>();
            environment.put("GIVEN", given);
            environment.put("CAP", file.toString());
            environment.put("DIR", dir.toString());
            environment.put("DGRAMLINK_PROBE_JAVA_OPTS", System.getenv().getOrDefault("DGRAMLINK_PROBE_JAVA_OPTS", "")
                    + " -Xmx64m");
            Probe probe = Probe.shell(row.status(), environment, script);
            String expectedErr = row.stderr().isEmpty() ? "" : row.stderr().replace("FILE", given) + "\n";
            equal("standard error, whole:\n" + probe.describe(), expectedErr, probe.stderr());
            equal("the datagrams that arrive", row.arrive(), received(lab));
            List<String> out = probe.stdout();
            if (row.lastLine() != null) {
                String last = out.isEmpty() ? "" : out.get(out.size() - 1);
                String wanted = row.lastLine().replace("FILE", given).replace("PORT", String.valueOf(port));
                isTrue("the last line holds '" + wanted + "':\n" + probe.describe(),
                        last.startsWith("replay: sent ") && last.contains(wanted));
            }
            if (row.options().contains("--max-gap") && row.status() == 0) {
                double seconds = seconds(out.get(out.size() - 1));
                isTrue("waited no longer than --max-gap allows: " + seconds + " s", seconds < 3);
            }
        }
    }

    /**
     * SIGINT and SIGTERM while a send blocks (a UNIX-domain listener that
     * reads nothing, whose queue fills): the last line still comes, with the
     * count of the datagrams that went out.
     */
    @ParameterizedTest(name = "SIG{0}")
    @MethodSource("signals")
    void stoppedWhileASendBlocks(String signal, int status) throws Exception {
        Path dir = TEMPORARY.make();
        Path sock = dir.resolve("deaf.sock");
        Capture capture = new Capture().udsInterface();
        for (int i = 0; i < 2000; i++) capture.packet(0, 0, uds("datagram " + i));
        Path file = Files.write(dir.resolve("many.pcapng"), capture.bytes());
        Probe deaf = Probe.startShell(Map.of("SOCK", sock.toString()), "exec python3 -c '"
                + "import socket, sys, time\n"
                + "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
                + "s.bind(sys.argv[1])\n"
                + "print(\"bound\", flush=True)\n"
                + "time.sleep(60)' \"$SOCK\"");
        try {
            deaf.await(line -> line.equals("bound"), "the deaf listener's bind");
            Probe replay = Probe.start("replay", file.toString(), "--to", sock.toString());
            replay.await(line -> line.startsWith("UNIX: sockfd = "), "the library's connect line");
            Thread.sleep(1000); // the queue fills and the next send waits
            replay.signal(signal);
            replay.finish(status);
            String last = replay.stdout().get(replay.stdout().size() - 1);
            Matcher m = Pattern.compile("replay: sent ([0-9]+) datagrams \\(([0-9]+) bytes\\) of " + Pattern.quote(
                    file.toString()) + " to " + Pattern.quote(sock.toString()) + " in [0-9.]+ s; interrupted")
                    .matcher(last);
            isTrue("the count so far:\n" + replay.describe(), m.matches());
            long sent = Long.parseLong(m.group(1));
            isTrue("some went out, not all: " + sent, sent > 0 && sent < 2000);
            equal("standard error", "", replay.stderr());
        } finally {
            deaf.signal("KILL");
        }
    }

    static Stream<Arguments> signals() {
        return Stream.of(Arguments.of("INT", 130), Arguments.of("TERM", 143));
    }

    /**
     * A send that fails mid-replay (the listener reads two datagrams and
     * goes away): the last line counts what went out before, exit 1.
     */
    @Test
    void failedSend() throws Exception {
        Path dir = TEMPORARY.make();
        Path sock = dir.resolve("brief.sock");
        Capture capture = new Capture().udsInterface();
        for (int i = 0; i < 5; i++) capture.packet(0, i * SECOND / 2, uds("datagram " + i));
        Path file = Files.write(dir.resolve("five.pcapng"), capture.bytes());
        Probe brief = Probe.startShell(Map.of("SOCK", sock.toString()), "exec python3 -c '"
                + "import socket, sys\n"
                + "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
                + "s.bind(sys.argv[1])\n"
                + "print(\"bound\", flush=True)\n"
                + "s.recv(100)\n"
                + "s.recv(100)' \"$SOCK\"");
        brief.await(line -> line.equals("bound"), "the listener's bind");
        Probe replay = Probe.run(1, "replay", file.toString(), "--to", sock.toString());
        brief.finish(0);
        String last = replay.stdout().get(replay.stdout().size() - 1);
        isTrue("the count before the failure:\n" + replay.describe(), last.startsWith(
                "replay: sent 2 datagrams (20 bytes) of " + file) && last.endsWith("; stopped by the failed send"));
        isTrue("the library's errno line:\n" + replay.describe(),
                replay.stdout().contains("Java_SocketService_send errno: 111 Connection refused"));
        isTrue("the failure:\n" + replay.describe(), replay.stderr().startsWith(
                "dgramlink-probe replay: send of a 10-byte datagram to " + sock + " gave -1"));
    }

    private static double seconds(String lastLine) {
        Matcher m = Pattern.compile(".* in ([0-9.]+) s(;.*)?").matcher(lastLine);
        isTrue("a time in " + lastLine, m.matches());
        return Double.parseDouble(m.group(1));
    }

    private static List<String> received(DatagramChannel lab) throws Exception {
        List<String> payloads = new ArrayList<>();
        ByteBuffer buffer = ByteBuffer.allocate(70000);
        // Loopback UDP is queued before replay's send returns, so what came is there now.
        while (lab.receive(buffer.clear()) != null) {
            payloads.add(new String(buffer.array(), 0, buffer.position(), StandardCharsets.UTF_8));
        }
        return payloads;
    }


    // ---- the builders

    /** A pcapng capture built block by block, little-endian, nanosecond interfaces. */
    static final class Capture {
        private final ByteArrayOutputStream out = new ByteArrayOutputStream();
        /** Holes of the file: {where in out they come, how long}; written by seeking past them. */
        private final List<long[]> holes = new ArrayList<>();

        /** A file of these bytes as they are. */
        Capture(byte[] bytes) {
            out.writeBytes(bytes);
        }

        Capture() {
            block(0x0A0D0D0A, le(16).putInt(0x1A2B3C4D).putShort((short) 1).putShort((short) 0).putLong(-1L).array());
        }

        Capture udsInterface() {
            return idb(LINKTYPE_USER0, 0);
        }

        Capture rawInterface() {
            return idb(LINKTYPE_RAW, 0);
        }

        /** An interface description with if_tsresol 9 (nanoseconds). */
        Capture idb(int linkType, int snapLength) {
            return idb(linkType, snapLength, 9, null);
        }

        /** An interface description with this if_tsresol and if_name (null: none). */
        Capture idb(int linkType, int snapLength, int resolution, byte[] name) {
            int nameOption = name == null ? 0 : 4 + (name.length + 3) / 4 * 4;
            ByteBuffer body = le(8 + nameOption + 12).putShort((short) linkType).putShort((short) 0)
                    .putInt(snapLength);
            if (name != null) {
                body.putShort((short) 2).putShort((short) name.length).put(name);
                body.position(8 + nameOption);
            }
            return block(1, body.putShort((short) 9).putShort((short) 1).putInt(resolution).putInt(0).array());
        }

        /** An interface description (link type USER0) whose options, comments of 65,532 bytes, fill this much. */
        Capture optionsIdb(int optionBytes) {
            ByteBuffer body = le(8 + optionBytes).putShort((short) LINKTYPE_USER0).putShort((short) 0).putInt(0);
            comments(body, optionBytes);
            return block(1, body.array());
        }

        /** A packet block whose options, comments of 65,532 bytes, fill this much after the frame. */
        Capture optionsPacket(int id, byte[] frame, int optionBytes) {
            byte[] fields = epbFields(id, 0, frame.length, frame.length, frame);
            ByteBuffer body = le((fields.length + 3) / 4 * 4 + optionBytes).put(fields);
            body.position((fields.length + 3) / 4 * 4);
            comments(body, optionBytes);
            return block(6, body.array());
        }

        private static void comments(ByteBuffer body, int optionBytes) {
            byte[] comment = new byte[65_532];
            java.util.Arrays.fill(comment, (byte) 'c');
            for (int left = optionBytes; left >= 65_536; left -= 65_536) {
                body.putShort((short) 1).putShort((short) comment.length).put(comment);
            }
        }

        /**
         * A packet block whose captured length claims {@code length} bytes of
         * which only the frame header is written: the rest is a hole.
         */
        Capture sparsePacket(int id, long length) {
            long padded = (length + 3) / 4 * 4;
            long total = 32 + padded;
            out.writeBytes(le(28).putInt(6).putInt((int) total).putInt(id).putInt(0).putInt(0).putInt((int) length)
                    .putInt((int) length).array());
            out.writeBytes(new byte[] {0, 4, 0, 0});
            holes.add(new long[] {out.size(), padded - 4});
            out.writeBytes(le(4).putInt((int) total).array());
            return this;
        }

        /** A simple packet block of {@code length} bytes, a hole after its frame header. */
        Capture sparseSpb(long length) {
            long padded = (length + 3) / 4 * 4;
            long total = 16 + padded;
            out.writeBytes(le(12).putInt(3).putInt((int) total).putInt((int) length).array());
            out.writeBytes(new byte[] {0, 4, 0, 0});
            holes.add(new long[] {out.size(), padded - 4});
            out.writeBytes(le(4).putInt((int) total).array());
            return this;
        }

        /** A block of this type whose body of {@code length} bytes is a hole. */
        Capture sparseBlock(int type, long length) {
            long total = 12 + length;
            out.writeBytes(le(8).putInt(type).putInt((int) total).array());
            holes.add(new long[] {out.size(), length});
            out.writeBytes(le(4).putInt((int) total).array());
            return this;
        }

        /** Writes the file, seeking past each hole (nothing is written there: sparse). */
        void writeTo(Path file) throws IOException {
            byte[] bytes = out.toByteArray();
            try (RandomAccessFile written = new RandomAccessFile(file.toFile(), "rw")) {
                int from = 0;
                long at = 0;
                for (long[] hole : holes) {
                    written.write(bytes, from, (int) hole[0] - from);
                    at += hole[0] - from + hole[1];
                    from = (int) hole[0];
                    written.seek(at);
                }
                written.write(bytes, from, bytes.length - from);
            }
        }

        Capture packet(int id, long nanos, byte[] frame) {
            return packet(id, nanos, frame, frame.length, frame.length);
        }

        /** An enhanced packet block holding the first {@code captured} bytes of the frame. */
        Capture packet(int id, long nanos, byte[] frame, int captured, int original) {
            return block(6, epbFields(id, nanos, captured, original, java.util.Arrays.copyOf(frame, captured)));
        }

        /** A simple packet block: the original length, then the frame. */
        Capture spb(byte[] frame) {
            return block(3, padded(le(4 + frame.length).putInt(frame.length).put(frame).array()));
        }

        /** A block of this type around these body bytes as they are (the length counts them, padded or not). */
        Capture raw(int type, byte[] body) {
            int length = 12 + body.length;
            out.writeBytes(le(8).putInt(type).putInt(length).array());
            out.writeBytes(body);
            out.writeBytes(le(4).putInt(length).array());
            return this;
        }

        private Capture block(int type, byte[] body) {
            return raw(type, padded(body));
        }

        byte[] bytes() {
            if (!holes.isEmpty()) throw new IllegalStateException("a capture with holes is written, not held");
            return out.toByteArray();
        }
    }

    private static Capture udsCapture(String payload) {
        return new Capture().udsInterface().packet(0, 0, uds(payload));
    }

    /** The fields of an enhanced packet block: interface, time, captured and original lengths, the frame. */
    private static byte[] epbFields(int id, long nanos, long captured, long original, byte[] frame) {
        return le(20 + frame.length).putInt(id).putInt((int) (nanos >>> 32)).putInt((int) nanos)
                .putInt((int) captured).putInt((int) original).put(frame).array();
    }

    /** A UNIX-domain frame without a sender address: header length 4, sender length 0, the text. */
    private static byte[] uds(String text) {
        byte[] datagram = text.getBytes(StandardCharsets.UTF_8);
        return ByteBuffer.allocate(4 + datagram.length).putShort((short) 4).putShort((short) 0).put(datagram).array();
    }

    /** An IPv4 packet from 127.0.0.1:40000 to 127.0.0.1:8888 whose UDP length claims {@code udpLength}. */
    private static byte[] ipv4Udp(String text, int udpLength) {
        byte[] payload = text.getBytes(StandardCharsets.UTF_8);
        ByteBuffer packet = ByteBuffer.allocate(28 + payload.length);
        packet.put((byte) 0x45).put((byte) 0).putShort((short) (20 + udpLength)).putShort((short) 0)
              .putShort((short) 0x4000).put((byte) 64).put((byte) 17).putShort((short) 0)
              .put(new byte[] {127, 0, 0, 1}).put(new byte[] {127, 0, 0, 1});
        packet.putShort((short) 40000).putShort((short) 8888).putShort((short) udpLength).putShort((short) 0)
              .put(payload);
        return packet.array();
    }

    /** The capture, then a block header claiming {@code claim} bytes, the whole padded to {@code total} bytes. */
    private static byte[] claim(Capture capture, long claim, int total) {
        byte[] start = capture.bytes();
        ByteBuffer file = le(total).put(start).putInt(6).putInt((int) claim);
        return file.array();
    }

    /** The 24-byte header of a classic pcap file with this magic (as written, big-endian), then nothing. */
    private static byte[] classicPcap(int magic) {
        return ByteBuffer.allocate(24).putInt(magic).putShort((short) 2).putShort((short) 4).array();
    }

    private static byte[] patched(byte[] bytes, int at, int value) {
        ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN).putInt(at, value);
        return bytes;
    }

    private static byte[] patched16(byte[] bytes, int at, int value) {
        ByteBuffer.wrap(bytes).putShort(at, (short) value);
        return bytes;
    }

    private static byte[] cut(byte[] bytes, int length) {
        return java.util.Arrays.copyOf(bytes, length);
    }

    private static byte[] padded(byte[] body) {
        return java.util.Arrays.copyOf(body, (body.length + 3) / 4 * 4);
    }

    private static ByteBuffer le(int size) {
        return ByteBuffer.allocate(size).order(ByteOrder.LITTLE_ENDIAN);
    }
}
