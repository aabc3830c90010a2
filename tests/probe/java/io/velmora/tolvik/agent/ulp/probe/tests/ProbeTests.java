package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.count;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.event;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.fields;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.hex;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.object;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.ofKind;

import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;

/**
 * End-to-end tests of dgramlink-probe: every command runs as its own process
 * through bin/dgramlink-probe, on real sockets, with the JVM checking JNI use.
 *   ProbeTests <test> <launcher>
 */
public final class ProbeTests {
    private ProbeTests() {}

    public static void main(String[] args) throws Exception {
        Probe.launcher = args[1];
        switch (args[0]) {
            case "arguments" -> arguments();
            case "failures" -> failures();
            case "uds" -> udsTraffic();
            case "udp" -> udpTraffic();
            case "cleanup" -> cleanup();
            case "demo" -> demo();
            default -> throw new IllegalArgumentException("no test " + args[0]);
        }
        System.out.println("ok " + args[0]);
    }

    private static Path tempDir() throws Exception {
        Path dir = Files.createTempDirectory("dgramlink-probe-test-");
        dir.toFile().deleteOnExit();
        return dir;
    }

    // -------------------------------------------------------------------

    /** --help on the tool and each command; bad arguments exit 2 before anything is touched. */
    static void arguments() throws Exception {
        for (String command : List.of("listen", "send-ulp", "send-number", "send-gpperfmon", "demo")) {
            for (List<String> words : List.of(List.of(command, "--help"), List.of(command, "-h"),
                    List.of("help", command), List.of(command, "--uds", "/x/y", "--help"))) {
                Probe help = Probe.run(0, words.toArray(new String[0]));
                isTrue(words + " prints the usage of " + command + ":\n" + help.describe(),
                        help.stdout().get(0).equals("usage: dgramlink-probe " + command + " [SOCKETS] [OPTIONS]")
                        || help.stdout().get(0).startsWith("usage: dgramlink-probe " + command + " "));
            }
        }
        Probe top = Probe.run(0, "--help");
        isTrue("--help lists the commands", String.join("\n", top.stdout()).contains("send-gpperfmon"));

        Path dir = tempDir();
        String sock = dir.resolve("l.sock").toString();
        String[][] bad = {
            {},
            {"frobnicate"},
            {"listen"},
            {"listen", "--uds"},
            {"listen", "--bogus", "--uds", sock},
            {"listen", "--uds", sock, "--dir", dir.toString(), "--name", "x"},
            {"listen", "--dir", dir.toString()},
            {"listen", "--uds", sock, "--count", "0"},
            {"listen", "--uds", sock, "--seconds", "-1"},
            {"listen", "--uds", sock, "--seconds", "soon"},
            {"listen", "--udp", "127.0.0.1"},
            {"listen", "--uds", sock, "--json=yes"},
            {"listen", "--uds", sock, "stray"},
            {"send-ulp", "--text", "a"},
            {"send-ulp", "--to", sock, "--text", "a", "--size", "3"},
            {"send-ulp", "--to", sock, "--signature", "s".repeat(56)},
            {"send-ulp", "--to", sock, "--size", "70000"},
            {"send-ulp", "--to", sock, "--version", "65536"},
            {"send-ulp", "--to", sock, "--datagrams", "0"},
            {"send-ulp", "--to", sock, "--header-count", "1"},
            {"send-number", "--to", sock},
            {"send-number", "--to", sock, "100000000"},
            {"send-number", "--to", sock, "-10000000"},
            {"send-number", "--to", sock, "twelve"},
            {"send-gpperfmon"},
            {"send-gpperfmon", "--to", "127.0.0.1:0"},
            {"send-gpperfmon", "--to", "127.0.0.1:9", "--ccnt", "40000"},
            {"send-gpperfmon", "--to", "127.0.0.1:9", "--magic", "xyz"},
            {"demo", "extra"},
            {"demo", "--timeout", "0"},
        };
        for (String[] words : bad) {
            Probe probe = Probe.run(2, words);
            isTrue(Arrays.toString(words) + " says what is wrong on stderr:\n" + probe.describe(),
                    probe.stderr().startsWith("dgramlink-probe") || probe.stderr().startsWith("usage:"));
            isTrue(Arrays.toString(words) + " prints nothing on stdout:\n" + probe.describe(), probe.stdout().isEmpty());
        }
        try (var files = Files.list(dir)) {
            equal("files made by bad command lines", 0L, files.count());
        }
    }

    /** Failed system calls exit 1 with the library's message. */
    static void failures() throws Exception {
        Path dir = tempDir();
        Probe bind = Probe.run(1, "listen", "--uds", dir.resolve("missing/l.sock").toString());
        isTrue("bind failure names the path and errno:\n" + bind.describe(), bind.stderr().contains(
                "Failed to bind a UNIX domain socket file " + dir.resolve("missing/l.sock") + " (errno 2 ENOENT)"));

        Probe connect = Probe.run(1, "send-number", "--to", dir.resolve("nobody.sock").toString(), "1");
        isTrue("the library's not-writable line is on stdout:\n" + connect.describe(),
                connect.stdout().get(0).startsWith("Java_SocketService_socket. The requested UNIX domain socket file is not writable: [2]"));
        isTrue("and the tool's message on stderr:\n" + connect.describe(), connect.stderr().contains("cannot connect to"));

        try (DatagramSocket taken = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
            String port = Integer.toString(taken.getLocalPort());
            Probe udp = Probe.run(1, "listen", "--udp", "127.0.0.1:" + port);
            isTrue("UDP bind failure:\n" + udp.describe(), udp.stderr().contains(
                    "Failed to bind a listening UDP socket for the provided network address 127.0.0.1:" + port));
        }

        // The UDS listener is bound before the UDP one fails: its file goes too.
        try (DatagramSocket taken = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
            Path sock = dir.resolve("both.sock");
            Probe.run(1, "listen", "--uds", sock.toString(), "--udp", "127.0.0.1:" + taken.getLocalPort());
            isTrue("no socket file left after a failed start", !Files.exists(sock));
        }
    }

    /** listen --json on a UNIX-domain socket; send-ulp and send-number from other processes. */
    static void udsTraffic() throws Exception {
        Path dir = tempDir();
        String sock = dir.resolve("listen.sock").toString();
        Probe listen = Probe.start("listen", "--json", "--uds", sock, "--preview", "65507", "--count", "48");
        equal("listening path", sock, listen.awaitListening().get("uds"));

        Probe hello = Probe.run(0, "send-ulp", "--to", sock, "--signature", "probe-test", "--text", "hello");
        isTrue("the library's descriptor line comes first:\n" + hello.describe(),
                hello.stdout().get(0).startsWith("UNIX: sockfd = "));
        Probe.run(0, "send-ulp", "--dir", dir.toString(), "--name", "listen.sock", "--signature", "big",
                "--version", "3", "--type", "65535", "--size", "3000", "--datagrams", "3");
        Probe.run(0, "send-ulp", "--to", sock, "--signature", "bad", "--header-count", "1", "--header-sequence", "2");
        Probe.run(0, "send-ulp", "--to", sock, "--signature", "zero", "--header-count", "0", "--header-sequence", "1");
        Probe numbers = Probe.run(0, "send-number", "--to", sock, "42", "-7");
        equal("sendto lines", 2L, count(numbers.stdout(), "item_for_sending: "));
        // Forty packets in a row fill the peer's queue (about ten datagrams):
        // the library's send waits for the listener, and nothing is lost.
        Probe.run(0, "send-ulp", "--to", sock, "--signature", "burst", "--text", "x", "--repeat", "40");
        listen.finish(0);

        List<Map<String, Object>> lines = listen.json();
        List<Map<String, Object>> ulp = ofKind(lines, "ulp");
        equal("ulp records", 44, ulp.size());
        fields("hello", ulp.get(0), "socket", "uds", "bytes", 77, "signature", "probe-test", "count", 1, "sequence", 1,
                "version", 1, "type", 1, "length", 5, "payloadBytes", 5, "payloadHex", "68656c6c6f",
                "payloadText", "hello");
        byte[] pattern = new byte[3000];
        for (int i = 0; i < pattern.length; i++) pattern[i] = (byte) ('a' + i % 26);
        for (int i = 0; i < 3; i++) {
            Map<String, Object> part = ulp.get(1 + i);
            fields("big " + (i + 1), part, "signature", "big", "count", 3, "sequence", i + 1,
                    "bytes", (i == 0 ? 72 : 64) + 1000, "payloadBytes", 1000,
                    "payloadHex", hex(Arrays.copyOfRange(pattern, 1000 * i, 1000 * (i + 1))));
            if (i == 0) {
                fields("big first", part, "version", 3, "type", 65535, "length", 3000);
            } else {
                isTrue("no packet header after the first datagram: " + part, !part.containsKey("version"));
            }
        }
        for (Map<String, Object> burst : ulp.subList(4, 44)) fields("burst", burst, "signature", "burst", "payloadText", "x");

        List<Map<String, Object>> errors = ofKind(lines, "ulp-error");
        equal("protocol errors", 4, errors.size());
        fields("count 1 sequence 2", errors.get(0), "errno", 71, "error", "EPROTO", "signature", "bad", "count", 1,
                "sequence", 2);
        fields("count 0", errors.get(1), "errno", 71, "signature", "zero", "count", 0, "sequence", 1);
        for (Map<String, Object> number : errors.subList(2, 4)) {
            fields("number datagram", number, "errno", 71, "error", "EPROTO");
            isTrue("a number datagram has no ULP header: " + number, !number.containsKey("signature"));
        }
        equal("the library's errno lines", 4L, count(listen.stdout(), "errno: 71 "));

        Map<String, Object> summary = event(lines, "summary");
        fields("summary", summary, "reason", "count reached", "datagrams", 48);
        fields("summary ulp", object(object(summary, "kinds"), "ulp"), "records", 44, "bytes", 77 + 1072 + 1064 * 2 + 40 * 73);
        fields("summary errors", object(summary, "errors"), "71", 4);
        isTrue("the socket file is gone", !Files.exists(Path.of(sock)));
    }

    /** listen on both sockets with --output; gpperfmon packets from send-gpperfmon. */
    static void udpTraffic() throws Exception {
        Path dir = tempDir();
        String sock = dir.resolve("both.sock").toString();
        Path records = dir.resolve("records.jsonl");
        Probe listen = Probe.start("listen", "--json", "--uds", sock, "--udp", "127.0.0.1:0", "--output",
                records.toString(), "--count", "5");
        Map<String, Object> listening = null;
        for (int i = 0; i < 300 && listening == null && listen.alive(); i++) {
            if (Files.exists(records)) {
                for (String line : Files.readAllLines(records)) {
                    if (line.startsWith("{\"event\":\"listening\"")) listening = JsonLine.parse(line);
                }
            }
            if (listening == null) Thread.sleep(100);
        }
        isTrue("listening event in the output file:\n" + listen.describe(), listening != null);
        String to = "127.0.0.1:" + listening.get("udpBoundPort");

        Probe.run(0, "send-gpperfmon", "--to", to, "--count", "2", "--tmid", "500");
        Probe.run(0, "send-gpperfmon", "--to", to, "--magic", "0x8d92ab78");
        Probe.run(0, "send-gpperfmon", "--to", to, "--version", "4");
        Probe.run(0, "send-gpperfmon", "--to", to, "--size", "151");
        Probe.run(0, "send-gpperfmon", "--to", to, "--type", "2");
        Probe.run(0, "send-gpperfmon", "--host", "127.0.0.1", "--port", listening.get("udpBoundPort").toString(),
                "--tmid", "-5", "--ssid", "2147483647", "--ccnt", "-1", "--segid", "-1", "--nid", "32767",
                "--rowsout", "-9223372036854775808");
        Probe.run(0, "send-ulp", "--to", sock, "--text", "both sockets");
        listen.finish(0);

        isTrue("with --output nothing of the tool is on stdout:\n" + listen.describe(),
                listen.stdout().stream().noneMatch(line -> line.startsWith("{")));
        for (String line : List.of(
                "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet with invalid magic 8d92ab78(expected 78ab928d)",
                "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet of invalid version 4(expected 5)",
                "Java_SocketService_receiveGpperfmon ERROR: Received an unexpectedly short gpperfmon packet of length 151")) {
            isTrue("the library's line " + line + ":\n" + listen.describe(), listen.stdout().contains(line));
        }

        List<Map<String, Object>> lines = Files.readAllLines(records, StandardCharsets.UTF_8).stream()
                .map(JsonLine::parse).toList();
        List<Map<String, Object>> metrics = ofKind(lines, "gpperfmon");
        equal("decoded executor records", 3, metrics.size());
        fields("first", metrics.get(0), "socket", "udp", "bytes", 152, "tmid", 500, "ssid", 1, "ccnt", 1, "segid", 0,
                "nid", 1, "rowsout", 1000);
        fields("second", metrics.get(1), "tmid", 500, "ssid", 2, "ccnt", 2, "segid", 1, "nid", 2, "rowsout", 2000);
        fields("extremes", metrics.get(2), "tmid", -5, "ssid", 2147483647, "ccnt", -1, "segid", -1, "nid", 32767,
                "rowsout", Long.MIN_VALUE);
        long now = System.currentTimeMillis() / 1000;
        for (Map<String, Object> metric : metrics) {
            long sec = (Long) metric.get("sec");
            long usec = (Long) metric.get("usec");
            isTrue("decoded now: " + metric, Math.abs(sec - now) < 120 && usec >= 0 && usec < 1_000_000);
        }
        List<Map<String, Object>> rejected = ofKind(lines, "gpperfmon-rejected");
        equal("the wrong version comes back undecoded", 1, rejected.size());
        fields("wrong version", rejected.get(0), "bytes", 152, "errno", 0);
        fields("ulp over the other socket", ofKind(lines, "ulp").get(0), "payloadText", "both sockets");
        isTrue("the socket file is gone", !Files.exists(Path.of(sock)));
    }

    /** No socket file is left behind: normal ends, Ctrl-C, SIGTERM, and a stale file at the path. */
    static void cleanup() throws Exception {
        Path dir = tempDir();
        Path sock = dir.resolve("c.sock");
        Files.writeString(sock, "a stale file from an earlier run");
        Probe timed = Probe.run(0, "listen", "--json", "--uds", sock.toString(), "--seconds", "0.3");
        fields("ended by --seconds", event(timed.json(), "summary"), "reason", "seconds elapsed", "datagrams", 0);
        isTrue("no file after --seconds", !Files.exists(sock));

        for (String[] signal : new String[][] {{"INT", "130"}, {"TERM", "143"}}) {
            Probe listen = Probe.start("listen", "--json", "--uds", sock.toString(), "--udp", "127.0.0.1:0");
            listen.awaitListening();
            isTrue("socket file while listening", Files.exists(sock));
            Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "before the signal");
            listen.await(line -> line.contains("\"kind\":\"ulp\""), "the record");
            listen.signal(signal[0]);
            listen.finish(Integer.parseInt(signal[1]));
            Map<String, Object> summary = event(listen.json(), "summary");
            fields("SIG" + signal[0] + " summary", summary, "reason", "interrupted", "datagrams", 1);
            isTrue("no socket file after SIG" + signal[0], !Files.exists(sock));
        }

        Probe text = Probe.run(0, "listen", "--uds", sock.toString(), "--seconds", "0.2");
        isTrue("text mode summary:\n" + text.describe(), text.stdout().stream().anyMatch(
                line -> line.startsWith("summary: 0 datagrams in ")));
        isTrue("no file after a text-mode run", !Files.exists(sock));
    }

    /** The README's first command: exit 0, every datagram checked, nothing left behind. */
    static void demo() throws Exception {
        Probe demo = Probe.run(0, "demo");
        List<String> out = demo.stdout();
        String last = out.get(out.size() - 1);
        isTrue("demo's verdict:\n" + demo.describe(), last.startsWith("demo: all ") && last.endsWith(
                "; socket file removed") && last.contains(" datagrams came back as expected ("));
        isTrue("no mismatch:\n" + demo.describe(), out.stream().noneMatch(line -> line.contains("MISMATCH")));
        String uds = out.stream().filter(line -> line.startsWith("  uds ")).findFirst().orElseThrow();
        Path file = Path.of(uds.substring(uds.indexOf('/'), uds.indexOf(" (descriptor")));
        isTrue("socket file and directory removed: " + file, !Files.exists(file) && !Files.exists(file.getParent()));
        isTrue("the summary is printed", out.stream().anyMatch(line -> line.startsWith("summary: ")));
    }
}
