package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.event;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.ofKind;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;

/**
 * listen against what a sender or a terminal can do to it: texts escaped in
 * the text and JSON records, --pcap - refused on a terminal, and every
 * datagram a blocking sender was told went out accounted for at the end.
 */
final class ListenSafetyTests {
    @RegisterExtension
    static final TemporaryDirectories TEMPORARY = new TemporaryDirectories("dgramlink-listen-");

    @BeforeAll
    static void launcher() {
        Probe.useLauncherProperty();
    }


    /**
     * One class of character in a signature: its bytes on the wire (modified
     * UTF-8), how a text record shows it, how a JSON line writes it, and the
     * text a JSON parser reads back.
     */
    private record Escape(String name, String wireHex, String text, String json, String parsed) {}

    private static final List<Escape> ESCAPES = List.of(
        new Escape("ESC, a C0 control", "1b", "\\x1b", "\\u001b", "\u001b"),
        new Escape("a line break", "0a", "\\n", "\\n", "\n"),
        new Escape("DEL", "7f", "\\x7f", "\\u007f", "\u007f"),
        new Escape("CSI, a C1 control", "c29b", "\\xc2\\x9b", "\\u009b", "\u009b"),
        new Escape("RLO, a bidi override", "e280ae", "\\xe2\\x80\\xae", "\\u202e", "\u202e"),
        new Escape("PDI, a bidi isolate", "e281a9", "\\xe2\\x81\\xa9", "\\u2069", "\u2069"),
        new Escape("a quote", "22", "\\\"", "\\\"", "\""),
        new Escape("a backslash", "5c", "\\\\", "\\\\", "\\"),
        new Escape("a lone surrogate", "eda080", "\\xed\\xa0\\x80", "\\ud800", "\ud800"),
        new Escape("U+0000, modified UTF-8's C0 80", "c080", "\\x00", "\\u0000", "\u0000"),
        new Escape("\u00e9, no control", "c3a9", "\u00e9", "\u00e9", "\u00e9"));

    /** The payload each datagram carries: its preview shows a quote and a backslash. */
    private static final String PAYLOAD = "a\"b\\c";

    /**
     * Every class of {@link #ESCAPES} in a signature ("s" + it + "e"),
     * through listen's text records and its JSON records, read as bytes: the
     * form of each place, no control anywhere, and the JSON parsed back to
     * the text sent.
     */
    @Test
    void recordsEscaped() throws Exception {
        Path dir = TEMPORARY.make();
        Path sender = Files.writeString(dir.resolve("sender.py"), String.join("\n",
                "import socket, struct, sys",
                "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)",
                "payload = sys.argv[2].encode()",
                "for h in sys.argv[3:]:",
                "    head = bytes.fromhex(h).ljust(56, b'\\0') + struct.pack('=II', 1, 1)",
                "    s.sendto(head + struct.pack('=HHI', 1, 1, len(payload)) + payload, sys.argv[1])", ""));
        StringBuilder signatures = new StringBuilder();
        for (Escape e : ESCAPES) signatures.append(" 73").append(e.wireHex()).append("65");
        for (boolean json : new boolean[] {false, true}) {
            Path sock = dir.resolve(json ? "json.sock" : "text.sock");
            Path out = dir.resolve(json ? "json.out" : "text.out");
            Probe listen = Probe.startShell(Map.of(), "exec \"$PROBE\" listen " + (json ? "--json " : "") + "--uds "
                    + sock + " --count " + ESCAPES.size() + " > " + out);
            listen.awaitListeningBanner();
            Probe.shell(0, Map.of(), "exec python3 " + sender + " " + sock + " '" + PAYLOAD + "'" + signatures);
            listen.finish(0);
            byte[] bytes = Files.readAllBytes(out);
            String written = new String(bytes, StandardCharsets.UTF_8);
            equal("the records are UTF-8", HexFormat.of().formatHex(bytes),
                    HexFormat.of().formatHex(written.getBytes(StandardCharsets.UTF_8)));
            List<String> lines = written.lines().filter(line -> json ? line.contains("\"kind\":\"ulp\"")
                    : line.contains(" uds ulp ")).toList();
            equal("one record per datagram:\n" + written, ESCAPES.size(), lines.size());
            for (int i = 0; i < ESCAPES.size(); i++) {
                Escape e = ESCAPES.get(i);
                String line = lines.get(i);
                isTrue(e.name() + ": no control in " + line, line.codePoints().noneMatch(ListenSafetyTests::isControl));
                if (json) {
                    isTrue(e.name() + ": written as " + e.json() + " in " + line,
                            line.contains("\"signature\":\"s" + e.json() + "e\""));
                    equal(e.name() + ": parsed back", "s" + e.parsed() + "e", JsonLine.parse(line).get("signature"));
                    equal(e.name() + ": the preview parsed back", PAYLOAD, JsonLine.parse(line).get("payloadText"));
                } else {
                    isTrue(e.name() + ": shown as " + e.text() + " in " + line,
                            line.contains(" sig=\"s" + e.text() + "e\" count=1 seq=1 "));
                    isTrue(e.name() + ": the preview's quote and backslash escaped in " + line,
                            line.endsWith(" \"a\\\"b\\\\c\""));
                }
            }
        }
    }

    /** What a terminal may act on: C0, DEL, C1, the bidi controls. */
    private static boolean isControl(int c) {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    }

    /**
     * --pcap - with standard output on a terminal (a pseudo-terminal of
     * Python's pty module) is refused with exit 2 before anything is bound;
     * --pcap-to-terminal writes it there all the same.
     */
    @Test
    void pcapToATerminal() throws Exception {
        Path dir = TEMPORARY.make();
        Path driver = Files.writeString(dir.resolve("terminal.py"), String.join("\n",
                "import os, pty, sys",
                "pid, fd = pty.fork()",
                "if pid == 0:",
                "    os.execvp(sys.argv[1], sys.argv[1:])",
                "out = b''",
                "while True:",
                "    try:",
                "        chunk = os.read(fd, 4096)",
                "    except OSError:",
                "        break",
                "    if not chunk: break",
                "    out += chunk",
                "_, status = os.waitpid(pid, 0)",
                "sys.stdout.write(out.decode(errors='replace').replace('\\r', ''))",
                "sys.exit(os.waitstatus_to_exitcode(status))", ""));
        Path sock = dir.resolve("t.sock");
        Path records = dir.resolve("records.txt");
        Probe refused = Probe.shell(2, Map.of(), "exec python3 " + driver + " \"$PROBE\" listen --uds " + sock
                + " --pcap - --output " + records + " --seconds 5");
        isTrue("refused, saying why:\n" + refused.describe(), String.join("\n", refused.stdout()).contains(
                "dgramlink-probe listen: --pcap - would write the binary capture to a terminal: pipe it into a reader"
                        + " (| tshark -i -), or give --pcap-to-terminal to write it there all the same"));
        isTrue("nothing bound, no file made", !Files.exists(sock) && !Files.exists(records));
        Probe forced = Probe.shell(0, Map.of(), "exec python3 " + driver + " \"$PROBE\" listen --uds " + sock
                + " --pcap - --pcap-to-terminal --output " + records + " --seconds 0.5");
        isTrue("--pcap-to-terminal writes it:\n" + forced.describe(),
                String.join("\n", forced.stdout()).contains("capturing to standard output"));
        Probe.run(2, "listen", "--uds", sock.toString(), "--pcap-to-terminal");
    }

    /**
     * listen --count 5 while a sender blocks on the full queue of its
     * UNIX-domain socket: the records and the datagrams left unread add up to
     * every send the system accepted; the sends after listen stops taking
     * datagrams fail (EPIPE, then the socket is gone).
     */
    @Test
    void everySendAccountedFor() throws Exception {
        Path dir = TEMPORARY.make();
        Path sender = Files.writeString(dir.resolve("blocking.py"), String.join("\n",
                "import errno, os, socket, sys, time",
                "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)",
                "while not os.path.exists(sys.argv[1]): time.sleep(0.01)",
                "sent = 0",
                "while True:",
                "    try:",
                "        s.sendto(b'x' * 100, sys.argv[1])",
                "    except OSError as e:",
                "        print(sent, errno.errorcode[e.errno], flush=True)",
                "        break",
                "    sent += 1", ""));
        for (int run = 0; run < 2; run++) {
            Path sock = dir.resolve("count" + run + ".sock");
            Probe listen = Probe.start("listen", "--json", "--uds", sock.toString(), "--count", "5");
            listen.awaitListening();
            Probe blocking = Probe.shell(0, Map.of(), "exec python3 " + sender + " " + sock);
            listen.finish(0);
            String[] told = blocking.stdout().get(0).split(" ");
            Map<String, Object> summary = event(listen.json(), "summary");
            long records = ofKind(listen.json(), "ulp-error").size() + ofKind(listen.json(), "ulp").size();
            long left = ((Number) summary.get("leftUnread")).longValue();
            equal("the records and those left unread are what the sender was told it sent (" + told[1] + " after):\n"
                    + listen.describe(), Long.parseLong(told[0]), records + left);
            isTrue("the first refused send: " + told[1], told[1].equals("EPIPE") || told[1].equals("ENOENT")
                    || told[1].equals("ECONNREFUSED"));
        }
    }

}
