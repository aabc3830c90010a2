package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.event;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The probe as an operator meets it: a listener whose socket path another
 * process has taken since leaves that process's socket alone when it stops;
 * "-" for --output is standard output; refusals start with their command.
 */
final class OperatorTests {
    @RegisterExtension
    static final TemporaryDirectories TEMPORARY = new TemporaryDirectories("dgramlink-probe-operator-");

    /**
     * A stand-in for the agent restarting: its serverSocketUds removes
     * whatever stands at the path and binds a new socket there. It says
     * "bound", then the length of the first datagram it receives.
     */
    private static final String AGENT = String.join("\n",
            "import os, socket, sys",
            "path = sys.argv[1]",
            "if os.path.lexists(path):",
            "    os.unlink(path)",
            "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)",
            "s.bind(path)",
            "print('bound', flush=True)",
            "s.settimeout(60)",
            "print('received %d' % len(s.recv(65536)), flush=True)",
            "");

    @BeforeAll
    static void launcher() {
        Probe.useLauncherProperty();
    }



    private static String quoted(Object path) {
        return "'" + path.toString().replace("'", "'\\''") + "'";
    }

    /**
     * An older listener stops after a newer socket has taken its path (a
     * listener with --take-over, or the agent restarting): it leaves the
     * newer socket's file in place and says so on standard error and in
     * the summary, and the newer socket still receives at the path. The older
     * listener also has a UDP socket, which the --count row's datagram reaches
     * (its UNIX-domain socket has no path any more).
     */
    @ParameterizedTest(name = "{0} stops the older listener, the newer is {1}")
    @CsvSource({
        "TERM,    listener, 143",
        "INT,     listener, 130",
        "count,   listener, 0",
        "seconds, listener, 0",
        "TERM,    agent,    143",
        "INT,     agent,    130",
        "count,   agent,    0",
        "seconds, agent,    0",
    })
    void newerSocketKeepsThePath(String stop, String newer, int status) throws Exception {
        Path dir = TEMPORARY.make();
        Path sock = dir.resolve("agent.sock");
        List<String> older = new ArrayList<>(List.of("listen", "--json", "--uds", sock.toString(), "--udp",
                "127.0.0.1:0"));
        // Long enough for the newer socket to bind first (it is awaited below), short enough for a test.
        if (stop.equals("seconds")) older.addAll(List.of("--seconds", "8"));
        if (stop.equals("count")) older.addAll(List.of("--count", "1"));
        Probe a = Probe.start(older.toArray(new String[0]));
        Object port = a.awaitListening().get("udpPort");

        Probe b;
        if (newer.equals("listener")) {
            b = Probe.start("listen", "--json", "--uds", sock.toString(), "--take-over");
            b.awaitListening();
        } else {
            Path agent = dir.resolve("agent.py");
            Files.writeString(agent, AGENT);
            b = Probe.startShell(Map.of(), "exec python3 " + quoted(agent) + " " + quoted(sock));
            b.await("bound"::equals, "the stand-in agent's bind");
        }

        switch (stop) {
            case "TERM", "INT" -> a.signal(stop);
            case "count" -> Probe.run(0, "send-gpperfmon", "--to", "127.0.0.1:" + port);
            default -> { }
        }
        a.finish(status);
        String left = sock + " now belongs to another socket; left in place";
        equal("the older listener's summary", left, event(a.json(), "summary").get("leftInPlace"));
        isTrue("said on standard error, and in the text summary:\n" + a.describe(),
                a.stderr().contains("dgramlink-probe listen: " + left + "\n") && a.stderr().contains("\n  " + left));
        isTrue("the newer socket's file is still there", Files.exists(sock, LinkOption.NOFOLLOW_LINKS));

        Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "after the older one stopped");
        if (newer.equals("listener")) {
            b.await(line -> line.contains("\"kind\":\"ulp\""), "the newer listener's record");
            b.signal("TERM");
            b.finish(143);
            isTrue("the newer listener removed its own file", !Files.exists(sock, LinkOption.NOFOLLOW_LINKS));
            equal("the newer listener's summary", null, event(b.json(), "summary").get("leftInPlace"));
        } else {
            b.await("received 99"::equals, "the datagram at the stand-in agent");
            b.finish(0);
        }
    }

    /**
     * --output - is standard output (refused where it means nothing or where
     * standard output is taken); ./- is a file named -. Each runs in its own
     * directory: a file named - must appear there only for ./-.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "--output -                  | 0 | stdout | ",
        "--output ./-                | 0 | file   | ",
        "--output - --append         | 2 | none   | --append and --force go with --output FILE, not with --output - (standard output)",
        "--output - --force          | 2 | none   | --append and --force go with --output FILE, not with --output - (standard output)",
        "--output - --pcap -         | 2 | none   | --output - and --pcap - both name standard output: one stream cannot carry both the records and the capture; give one of them a FILE",
    })
    void outputDash(String options, int status, String records, String refusal) throws Exception {
        Path dir = TEMPORARY.make();
        Probe listen = Probe.shell(status, Map.of(), "cd " + quoted(dir) + " && exec \"$PROBE\" listen --json --uds l.sock"
                + " --seconds 0.3 " + options);
        Path dash = dir.resolve("-");
        equal("a file named - (" + options + ")", records.equals("file"), Files.exists(dash, LinkOption.NOFOLLOW_LINKS));
        List<String> lines = records.equals("file") ? Files.readAllLines(dash) : listen.stdout();
        if (records.equals("none")) {
            equal("the refusal", "dgramlink-probe listen: " + refusal + " (see dgramlink-probe listen --help)\n",
                    listen.stderr());
            equal("no records", List.of(), lines);
            return;
        }
        equal("the records (" + records + ") hold the listening and summary events:\n" + listen.describe(), 2,
                lines.size());
        isTrue("listening first", lines.get(0).startsWith("{\"event\":\"listening\""));
        isTrue("summary last", lines.get(1).startsWith("{\"event\":\"summary\""));
        if (records.equals("file")) equal("nothing on standard output", List.of(), listen.stdout());
    }

    /**
     * Refusals and failures of the parts the commands share (their files,
     * their sockets, the library's loading) start with the command's name.
     * DIR is the test's directory; PORT a UDP port bound by the test.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "listen --uds DIR/l.sock --output DIR/records | 2 | dgramlink-probe listen: --output DIR/records exists; nothing was written (give --append to add to it, or --force to overwrite it) (see dgramlink-probe listen --help)",
        "listen --udp 127.0.0.1:PORT                  | 1 | dgramlink-probe listen: cannot listen on udp 127.0.0.1:PORT: ",
        "listen --uds DIR                             | 2 | dgramlink-probe listen: --uds DIR is a directory, not a socket; nothing was touched (a socket cannot be bound there) (see dgramlink-probe listen --help)",
        "listen --uds DIR/l.sock --library DIR/no.so  | 1 | dgramlink-probe listen: the library named by --library does not exist: DIR/no.so",
        "demo --library DIR/no.so                     | 1 | dgramlink-probe demo: the library named by --library does not exist: DIR/no.so",
    })
    void refusalsNameTheirCommand(String line, int status, String expected) throws Exception {
        Path dir = TEMPORARY.make();
        Files.writeString(dir.resolve("records"), "kept\n");
        try (DatagramSocket taken = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
            String port = Integer.toString(taken.getLocalPort());
            String[] words = line.replace("DIR", dir.toString()).replace("PORT", port).split(" ");
            Probe probe = Probe.run(status, words);
            String first = probe.stderr().lines().findFirst().orElse("");
            String wanted = expected.replace("DIR", dir.toString()).replace("PORT", port);
            isTrue("standard error starts with " + wanted + ":\n" + probe.describe(), first.startsWith(wanted));
        }
        equal("the existing file is kept", "kept\n", Files.readString(dir.resolve("records")));
    }

    /** send-gpperfmon names only the fields its packet's bytes hold; --size cuts the rest, and it says which. */
    @ParameterizedTest(name = "--size {0}")
    @CsvSource(delimiter = '|', value = {
        "0   | 0 bytes, too short for the header: no type, no executor field",
        "8   | 8 bytes, type 4; cut by --size 8: tmid ssid ccnt segid nid rowsout",
        "100 | 100 bytes, type 4, tmid=7 ssid=1 ccnt=1 segid=0 nid=1; cut by --size 100: rowsout",
        "152 | 152 bytes, type 4, tmid=7 ssid=1 ccnt=1 segid=0 nid=1 rowsout=1000",
        "352 | 352 bytes, type 4, tmid=7 ssid=1 ccnt=1 segid=0 nid=1 rowsout=1000",
    })
    void gpperfmonSizes(int size, String held) throws Exception {
        try (DatagramSocket peer = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
            String to = "127.0.0.1:" + peer.getLocalPort();
            Probe send = Probe.run(0, "send-gpperfmon", "--to", to, "--size", Integer.toString(size), "--tmid", "7");
            equal("its line", List.of("sent gpperfmon packet 1/1 to " + to + ": " + held), send.stdout());
            java.net.DatagramPacket packet = new java.net.DatagramPacket(new byte[400], 400);
            peer.setSoTimeout(10_000);
            peer.receive(packet);
            equal("the bytes sent", size, packet.getLength());
        }
    }

    /**
     * A number datagram is refused without a ULP header: --json gives the
     * reason text mode gives; one datagram is "1 datagram" in the summary.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"--json", "--preview=16"})
    void numberDatagramReason(String mode) throws Exception {
        Path dir = TEMPORARY.make();
        Path sock = dir.resolve("n.sock");
        Probe listen = Probe.start("listen", mode, "--uds", sock.toString(), "--count", "1");
        for (int waited = 0; !Files.exists(sock, LinkOption.NOFOLLOW_LINKS) && waited < 300; waited++) Thread.sleep(100);
        Probe.run(0, "send-number", "--to", sock.toString(), "5");
        listen.finish(0);
        String reason = "no ULP header read (shorter than 64 bytes, or an unreadable signature)";
        if (mode.equals("--json")) {
            equal("the reason in --json", reason, Checks.ofKind(listen.json(), "ulp-error").get(0).get("reason"));
        } else {
            isTrue("the reason in text:\n" + listen.describe(), listen.stdout().get(0).endsWith(reason));
        }
        isTrue("one datagram:\n" + listen.describe(), listen.stderr().contains("summary: 1 datagram in "));
    }
}
