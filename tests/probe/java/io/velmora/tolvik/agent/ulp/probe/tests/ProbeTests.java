package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.count;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.event;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.fields;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.hex;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.object;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.ofKind;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.ServerSocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * End-to-end tests of dgramlink-probe, on JUnit 5: every command runs as its
 * own process through bin/dgramlink-probe (the system property
 * dgramlink.probe.launcher names it), on real sockets, with the JVM checking
 * JNI use. tests/probe/CMakeLists.txt registers each test method with ctest,
 * run by JUnit's console launcher.
 */
final class ProbeTests {
    @RegisterExtension
    static final TemporaryDirectories TEMPORARY = new TemporaryDirectories("dgramlink-probe-test-");

    @BeforeAll
    static void launcher() {
        Probe.useLauncherProperty();
    }




    // -------------------------------------------------------------------

    /** --help on the tool and each command; bad arguments exit 2 before anything is touched. */
    @Test
    void helpTexts() throws Exception {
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
        List<ExitStatus> commandStatuses = List.of(ExitStatus.SUCCESS, ExitStatus.FAILURE, ExitStatus.BAD_ARGUMENTS);
        equal("the tool's exit statuses are the enum's",
                "Exit status: " + String.join(", ", commandStatuses.stream().map(status -> status.code() + " "
                        + status.meaning()).toList()) + ".", exitStatusParagraph(top));
    }

    /** The "Exit status: ..." paragraph of a help, on one line. */
    private static String exitStatusParagraph(Probe help) {
        String text = String.join("\n", help.stdout());
        int start = text.indexOf("Exit status: ");
        isTrue("the help has an exit status paragraph:\n" + help.describe(), start >= 0);
        int end = text.indexOf("\n\n", start);
        return text.substring(start, end < 0 ? text.length() : end).replaceAll("\\s*\n\\s*", " ").strip();
    }

    /**
     * Every status a help's prose names is one of the enum's, with 0, 1 and
     * 2 always there, and a signal's status told with its signal.
     */
    private static void checkExitStatuses(String command, Probe help) {
        String paragraph = exitStatusParagraph(help);
        java.util.regex.Matcher named = java.util.regex.Pattern.compile("(?:^Exit status: |; |, )([0-9]+) (.*?)(?=; [0-9]|, [0-9]|$)")
                .matcher(paragraph);
        Map<Integer, String> told = new HashMap<>();
        while (named.find()) told.put(Integer.parseInt(named.group(1)), named.group(2));
        for (int code : told.keySet()) {
            isTrue(command + "'s help names exit status " + code + ", which ExitStatus lacks: " + paragraph,
                    Arrays.stream(ExitStatus.values()).anyMatch(status -> status.code() == code));
        }
        for (ExitStatus status : ExitStatus.values()) {
            String words = told.get(status.code());
            if (status.signal() == null) {
                isTrue(command + "'s help tells exit status " + status.code() + ": " + paragraph, words != null);
            } else if (words != null) {
                isTrue(command + "'s help tells " + status.code() + " with its signal " + status.signal() + ": "
                        + paragraph, words.startsWith("by " + status.signal()));
            }
        }
    }

    /**
     * Each command's --help (picocli's, from the command's options): its usage
     * line first, every option it takes listed, the exit statuses at the end,
     * on standard output only.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "listen, usage: dgramlink-probe listen [SOCKETS] [OPTIONS], --uds --udp --udp-buffer --take-over --mode --json"
            + " --output --append --force --pcap --count --seconds --preview --hex --stats --library",
        "send-ulp, usage: dgramlink-probe send-ulp --to PATH [PAYLOAD] [OPTIONS], --to --text --file --size"
            + " --signature --version --type --datagrams --repeat --interval --header-count --header-sequence --library",
        "send-number, usage: dgramlink-probe send-number --to PATH [OPTIONS] NUMBER..., --to --interval --library",
        "send-gpperfmon, usage: dgramlink-probe send-gpperfmon --to HOST:PORT [OPTIONS], --to --count --interval"
            + " --magic --version --type --size --tmid --ssid --ccnt --segid --nid --rowsout",
        "replay, usage: dgramlink-probe replay FILE --to PATH|HOST:PORT [OPTIONS], --to --kind --rate --library",
        "demo, usage: dgramlink-probe demo [--library PATH] [--timeout SECONDS], --library --timeout",
        "dissector, usage: dgramlink-probe dissector [--install [--force]], --install --force",
    })
    void commandHelp(String command, String usage, String options) throws Exception {
        Probe help = Probe.run(0, command, "--help");
        equal(command + " --help's first line", usage, help.stdout().get(0));
        String text = String.join("\n", help.stdout());
        for (String option : options.split(" ")) {
            isTrue(command + " --help lists " + option + ":\n" + help.describe(),
                    text.matches("(?s).*\n +(-h, )?" + java.util.regex.Pattern.quote(option) + "[= ].*"));
        }
        isTrue(command + " --help lists -h, --help:\n" + help.describe(), text.contains("-h, --help"));
        isTrue(command + " --help ends with the exit statuses:\n" + help.describe(), text.contains("Exit status: 0 "));
        checkExitStatuses(command, help);
        equal(command + " --help's standard error", "", help.stderr());
    }

    /**
     * The bash completion script picocli generates at build time: bash sources
     * it, it completes dgramlink-probe, and it offers the commands and a
     * command's options.
     */
    @Test
    void completion() throws Exception {
        String script = System.getProperty("dgramlink.probe.completion");
        if (script == null) throw new IllegalStateException("-Ddgramlink.probe.completion=PATH is not given");
        isTrue("the completion script is built: " + script, Files.isRegularFile(Path.of(script)));
        Probe complete = Probe.shell(0, Map.of("COMPLETION", script), """
            source "$COMPLETION"
            complete -p dgramlink-probe
            COMP_WORDS=(dgramlink-probe "") COMP_CWORD=1 COMP_LINE="dgramlink-probe " COMP_POINT=16
            _complete_dgramlink-probe
            echo "commands: ${COMPREPLY[*]}"
            COMP_WORDS=(dgramlink-probe listen --ud) COMP_CWORD=2 COMP_LINE="dgramlink-probe listen --ud" COMP_POINT=27
            _complete_dgramlink-probe
            echo "listen: ${COMPREPLY[*]}"
            """);
        String out = String.join("\n", complete.stdout());
        isTrue("complete -p names the script's function:\n" + complete.describe(),
                out.lines().anyMatch(line -> line.startsWith("complete ")
                        && line.contains("-F _complete_dgramlink-probe") && line.endsWith(" dgramlink-probe")));
        isTrue("the commands are offered:\n" + complete.describe(), out.lines().anyMatch(line ->
                line.startsWith("commands: ") && line.contains("listen") && line.contains("send-ulp")
                        && line.contains("send-gpperfmon") && line.contains("replay") && line.contains("demo")));
        isTrue("listen's options are offered:\n" + complete.describe(), out.lines().anyMatch(line ->
                line.startsWith("listen: ") && line.contains("--uds") && line.contains("--udp-buffer")));
    }

    /**
     * Bad command lines, one a row: DIR stands for a fresh directory, NAME
     * for its name, SOCK for DIR/l.sock. Each exits 2, says why on stderr,
     * prints nothing on stdout and makes no file.
     */
    static Stream<Arguments> badCommandLines() {
        return Stream.of(
            row("usage: dgramlink-probe COMMAND [OPTIONS]"),
            row("dgramlink-probe: unknown command 'frobnicate' (commands: listen, send-ulp, send-number, "
                    + "send-gpperfmon, replay, demo, dissector; see dgramlink-probe --help)",
                "frobnicate"),
            row("needs a socket: --uds PATH and/or --udp HOST:PORT", "listen"),
            row("--uds needs a value", "listen", "--uds"),
            row("unknown option --bogus", "listen", "--bogus", "--uds", "SOCK"),
            row("unknown option --dir", "listen", "--dir", "DIR", "--name", "x"),
            row("--count must lie in 1..9223372036854775807, not 0", "listen", "--uds", "SOCK", "--count", "0"),
            row("--count wants a whole number, not '0x10'", "listen", "--uds", "SOCK", "--count", "0x10"),
            row("--seconds wants a number of seconds, not '-1'", "listen", "--uds", "SOCK", "--seconds", "-1"),
            row("--seconds wants a number of seconds, not 'soon'", "listen", "--uds", "SOCK", "--seconds", "soon"),
            row("--seconds wants a number of seconds, not '0x1p3'", "listen", "--uds", "SOCK", "--seconds", "0x1p3"),
            row("--seconds wants a number of seconds, not 'NaN'", "listen", "--uds", "SOCK", "--seconds", "NaN"),
            row("--udp wants HOST:PORT, not '127.0.0.1'", "listen", "--udp", "127.0.0.1"),
            row("--udp: the port must be a number in 0..65535, not '70001'", "listen", "--udp", "127.0.0.1:70001"),
            row("--udp: the port must be a number in 0..65535, not '65536'", "listen", "--udp", "127.0.0.1:65536"),
            row("--udp: the port must be a number in 0..65535, not '-1'", "listen", "--udp", "127.0.0.1:-1"),
            row("--udp: the port must be a number in 0..65535, not '+80'", "listen", "--udp", "127.0.0.1:+80"),
            row("--udp: the port must be a number in 0..65535, not 'http'", "listen", "--udp", "127.0.0.1:http"),
            row("--udp: the port must be a number in 0..65535, not ''", "listen", "--udp", "127.0.0.1:"),
            row("--udp: '256.1.1.1' is no valid IPv4 address (four numbers 0..255 without leading zeros)",
                "listen", "--udp", "256.1.1.1:9"),
            row("--udp: '1.2.3' is no valid IPv4 address (four numbers 0..255 without leading zeros)",
                "listen", "--udp", "1.2.3:9"),
            row("--udp: '127.0.0.01' is no valid IPv4 address (four numbers 0..255 without leading zeros)",
                "listen", "--udp", "127.0.0.01:9"),
            row("--udp names no host (0.0.0.0 is every IPv4 address)", "listen", "--udp", ":9"),
            row("--udp: ' 127.0.0.1' is neither a numeric address nor a host name", "listen", "--udp", " 127.0.0.1:9"),
            row("--udp: 'local,host' is neither a numeric address nor a host name", "listen", "--udp", "local,host:9"),
            row("--udp: an IPv6 address goes in brackets, [::1]:9", "listen", "--udp", "::1:9"),
            row("--udp: '::1::2' is no valid IPv6 address", "listen", "--udp", "[::1::2]:9"),
            row("--udp: '12345::1' is no valid IPv6 address", "listen", "--udp", "[12345::1]:9"),
            row("--udp: '1:2:3:4:5:6:7:8:9' is no valid IPv6 address", "listen", "--udp", "[1:2:3:4:5:6:7:8:9]:9"),
            row("unknown option --udp-host", "listen", "--udp-host", "127.0.0.1", "--udp-port", "9"),
            row("--json takes no value", "listen", "--uds", "SOCK", "--json=yes"),
            row("unexpected argument 'stray'", "listen", "--uds", "SOCK", "stray"),
            // After "--" a word is positional, whatever it looks like.
            row("unexpected argument '--json'", "listen", "--uds", "SOCK", "--", "--json"),
            row("--mode wants an octal file mode 000..0777 (such as 0666), not '0999'",
                "listen", "--uds", "SOCK", "--mode", "0999"),
            row("--mode wants an octal file mode 000..0777 (such as 0666), not 'rw'",
                "listen", "--uds", "SOCK", "--mode", "rw"),
            row("--mode and --take-over go with --uds", "listen", "--udp", "127.0.0.1:0", "--mode", "0666"),
            row("--udp-buffer goes with --udp", "listen", "--uds", "SOCK", "--udp-buffer", "0"),
            row("--udp-buffer must lie in 0..2147483647, not -1",
                "listen", "--udp", "127.0.0.1:0", "--udp-buffer", "-1"),
            row("--append and --force go with --output", "listen", "--uds", "SOCK", "--append"),
            row("--hex goes with text, not --json", "listen", "--uds", "SOCK", "--hex", "--json"),
            row("--stats must be more than 0 seconds, not 0", "listen", "--uds", "SOCK", "--stats", "0"),
            row("--stats wants a number of seconds, not '-1'", "listen", "--uds", "SOCK", "--stats", "-1"),
            row("give --append or --force, not both",
                "listen", "--uds", "SOCK", "--output", "DIR/o", "--append", "--force"),
            row("cannot write --output DIR/no/such/dir/o: No such file or directory",
                "listen", "--uds", "SOCK", "--output", "DIR/no/such/dir/o"),
            row("--uds DIR is a directory, not a socket; nothing was touched (a socket cannot be bound there)",
                "listen", "--uds", "DIR"),
            row("--output SOCK is the --uds path: binding the socket there would remove the records",
                "listen", "--json", "--uds", "SOCK", "--output", "SOCK"),
            // The socket path spelt otherwise.
            row("--output DIR/../NAME/l.sock is the --uds path: binding the socket there would remove the records",
                "listen", "--json", "--uds", "SOCK", "--output", "DIR/../NAME/l.sock"),
            row("needs a socket path: --to PATH", "send-ulp", "--text", "a"),
            row("give --text or --size, not both", "send-ulp", "--to", "SOCK", "--text", "a", "--size", "3"),
            row("a signature holds at most 55 bytes, this one has 56",
                "send-ulp", "--to", "SOCK", "--signature", "s".repeat(56)),
            row("a datagram of 70072 bytes is above the 65507 a datagram can hold; use more --datagrams",
                "send-ulp", "--to", "SOCK", "--size", "70000"),
            // The most --size takes: past an array in one datagram.
            row("a datagram of 2147483711 bytes is above the 65507 a datagram can hold; use more --datagrams",
                "send-ulp", "--to", "SOCK", "--size", "2147483639"),
            row("a datagram of 2147483703 bytes is above the 65507 a datagram can hold; use more --datagrams",
                "send-ulp", "--to", "SOCK", "--size", "2147483639", "--header-count", "1", "--header-sequence", "2"),
            row("--version must lie in 0..65535, not 65536", "send-ulp", "--to", "SOCK", "--version", "65536"),
            row("--datagrams must lie in 1..1000000, not 0", "send-ulp", "--to", "SOCK", "--datagrams", "0"),
            row("--header-count and --header-sequence go together", "send-ulp", "--to", "SOCK", "--header-count", "1"),
            row("dgramlink-probe send-ulp: cannot read --file DIR/missing: No such file or directory",
                "send-ulp", "--to", "SOCK", "--file", "DIR/missing"),
            row("dgramlink-probe send-ulp: cannot read --file DIR: Is a directory",
                "send-ulp", "--to", "SOCK", "--file", "DIR"),
            row("unknown option --dir", "send-ulp", "--dir", "DIR", "--name", "l.sock"),
            row("--version wants a whole number, not '0x10'", "send-ulp", "--to", "SOCK", "--version", "0x10"),
            row("needs at least one NUMBER", "send-number", "--to", "SOCK"),
            row("NUMBER must lie in -9999999..99999999, not 100000000", "send-number", "--to", "SOCK", "100000000"),
            row("NUMBER must lie in -9999999..99999999, not -10000000", "send-number", "--to", "SOCK", "-10000000"),
            row("NUMBER wants a whole number, not 'twelve'", "send-number", "--to", "SOCK", "twelve"),
            row("NUMBER wants a whole number, not '-0x10'", "send-number", "--to", "SOCK", "-0x10"),
            row("needs a peer: --to HOST:PORT", "send-gpperfmon"),
            row("--to: the port must be a number in 1..65535, not '0'", "send-gpperfmon", "--to", "127.0.0.1:0"),
            row("--to: the port must be a number in 1..65535, not '65536'",
                "send-gpperfmon", "--to", "127.0.0.1:65536"),
            row("--to: '256.1.1.1' is no valid IPv4 address (four numbers 0..255 without leading zeros)",
                "send-gpperfmon", "--to", "256.1.1.1:9"),
            row("--to: '1.2.3' is no valid IPv4 address (four numbers 0..255 without leading zeros)",
                "send-gpperfmon", "--to", "1.2.3:9"),
            row("--to wants [IPV6]:PORT, not '[::1]x:9'", "send-gpperfmon", "--to", "[::1]x:9"),
            row("--to: '127.0.0.1 ' is neither a numeric address nor a host name",
                "send-gpperfmon", "--to", "127.0.0.1 :9"),
            row("unknown option --host", "send-gpperfmon", "--host", "127.0.0.1", "--port", "9"),
            row("--ccnt must lie in -2147483648..2147483647, not 2147483648",
                "send-gpperfmon", "--to", "127.0.0.1:9", "--ccnt", "2147483648"),
            row("--magic wants a 32-bit hexadecimal number, not 'xyz'",
                "send-gpperfmon", "--to", "127.0.0.1:9", "--magic", "xyz"),
            // An empty path, for any option that takes one.
            row("--uds is empty: it names no file", "listen", "--uds", ""),
            row("--output is empty: it names no file", "listen", "--uds", "SOCK", "--output", ""),
            row("--pcap is empty: it names no file", "listen", "--uds", "SOCK", "--pcap", ""),
            row("--file is empty: it names no file", "send-ulp", "--to", "SOCK", "--file", ""),
            row("--to is empty: it names no file", "send-number", "--to", "", "1"),
            row("--library is empty: it names no file", "demo", "--library", ""),
            row("unexpected argument 'extra'", "demo", "extra"),
            row("--timeout must be more than 0 seconds, not 0", "demo", "--timeout", "0"));
    }

    /**
     * A bad command line and the message it gets, the first line of standard
     * error: a command's refusal as its reason alone ("--uds needs a value"
     * for "dgramlink-probe listen: --uds needs a value (see dgramlink-probe
     * listen --help)"), any other line whole; DIR, NAME and SOCK as in the words.
     */
    private static Arguments row(String expected, String... words) {
        return Arguments.of(words, expected);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badCommandLines")
    void badArguments(String[] table, String expected) throws Exception {
        Path dir = TEMPORARY.make();
        String sock = dir.resolve("l.sock").toString();
        java.util.function.UnaryOperator<String> placed = text -> text.replace("SOCK", sock)
                .replace("DIR", dir.toString()).replace("NAME", dir.getFileName().toString());
        String[] words = Arrays.stream(table).map(placed).toArray(String[]::new);
        Probe probe = Probe.run(2, words);
        isTrue(Arrays.toString(words) + " says what is wrong on stderr:\n" + probe.describe(),
                probe.stderr().startsWith("dgramlink-probe") || probe.stderr().startsWith("usage:"));
        String message = expected.startsWith("dgramlink-probe") || expected.startsWith("usage:") ? expected
                : "dgramlink-probe " + table[0] + ": " + expected + " (see dgramlink-probe " + table[0] + " --help)";
        equal(Arrays.toString(words) + "'s message", placed.apply(message), probe.stderr().split("\n", -1)[0]);
        isTrue(Arrays.toString(words) + " prints nothing on stdout:\n" + probe.describe(), probe.stdout().isEmpty());
        try (var files = Files.list(dir)) {
            equal("files made by a bad command line", 0L, files.count());
        }
    }

    /**
     * listen guards the path and the output file: anything but a socket at
     * the path is refused and left alone, a live socket is refused unless
     * --take-over, a stale one is replaced; an existing --output file is kept
     * unless --append or --force; --mode sets the socket file's mode.
     */
    @Test
    void guards() throws Exception {
        Path dir = TEMPORARY.make();
        Path regular = dir.resolve("records.jsonl");
        Files.writeString(regular, "precious\n");
        Path directory = Files.createDirectory(dir.resolve("a-directory"));
        Path link = Files.createSymbolicLink(dir.resolve("a-link"), regular);
        Path fifo = dir.resolve("a-fifo");
        Probe.shell(0, Map.of(), "mkfifo " + fifo);
        List<Object[]> found = new ArrayList<>(List.of(new Object[][] {{regular, "a regular file"},
                {directory, "a directory"}, {link, "a symbolic link"}, {fifo, "a named pipe (FIFO)"}}));
        // A device node of its own, like /dev/null (which a listener as root would otherwise replace).
        Path device = dir.resolve("a-device");
        if (isRoot()) {
            Probe.shell(0, Map.of(), "mknod " + device + " c 1 3");
            found.add(new Object[] {device, "a character device"});
        }
        for (Object[] at : found) {
            Probe refused = Probe.run(2, "listen", "--uds", at[0].toString(), "--seconds", "5");
            isTrue("names what is at the path:\n" + refused.describe(), refused.stderr().contains(
                    at[0] + " is " + at[1] + ", not a socket; nothing was touched"));
            isTrue("nothing on stdout:\n" + refused.describe(), refused.stdout().isEmpty());
        }
        equal("the regular file is untouched", "precious\n", Files.readString(regular));
        isTrue("the directory, the link, the FIFO and the device are still there", Files.isDirectory(directory)
                && Files.isSymbolicLink(link) && fileType(fifo) == 0010000 && (!isRoot() || fileType(device) == 0020000));

        // A live socket: another listener's. Refused, and the first one keeps working.
        Path sock = dir.resolve("live.sock");
        Probe first = Probe.start("listen", "--json", "--uds", sock.toString(), "--mode", "0666", "--count", "2");
        first.awaitListening();
        equal("--mode", "rw-rw-rw-", PosixFilePermissions.toString(Files.getPosixFilePermissions(sock)));
        Probe refused = Probe.run(1, "listen", "--uds", sock.toString(), "--seconds", "5");
        isTrue("says the socket is live:\n" + refused.describe(), refused.stderr().contains(
                "a live socket is at --uds " + sock + ": a process is bound to it"));
        Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "still mine");
        first.await(line -> line.contains("\"payloadText\":\"still mine\""), "the first listener's record");

        // --take-over replaces it, and says so; the first listener then gets nothing more.
        Probe second = Probe.start("listen", "--json", "--uds", sock.toString(), "--take-over", "--count", "1");
        second.awaitListening();
        Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "taken over");
        second.finish(0);
        isTrue("says it took over:\n" + second.describe(), second.stderr().contains(
                "replacing the live socket at " + sock + " (--take-over)"));
        isTrue("warns when root and no --mode:\n" + second.describe(),
                second.stderr().contains("warning: running as root") == isRoot());
        equal("the second listener's record", "taken over", ofKind(second.json(), "ulp").get(0).get("payloadText"));
        first.signal("TERM");
        first.finish(143);
        equal("the first listener's records", 1, ofKind(first.json(), "ulp").size());

        // A stale socket (its listener killed outright) is replaced without a word.
        Path stale = dir.resolve("stale.sock");
        Probe killed = Probe.start("listen", "--json", "--uds", stale.toString());
        killed.awaitListening();
        killed.signal("KILL");
        killed.finish(137);
        isTrue("a stale socket file is left", Files.exists(stale, LinkOption.NOFOLLOW_LINKS));
        Probe replaced = Probe.run(0, "listen", "--uds", stale.toString(), "--seconds", "0.2");
        isTrue("no note for a stale socket:\n" + replaced.describe(), !replaced.stderr().contains("live socket"));
        isTrue("and it is gone after", !Files.exists(stale, LinkOption.NOFOLLOW_LINKS));

        // --output: kept, appended to, overwritten.
        String lsock = dir.resolve("out.sock").toString();
        Probe kept = Probe.run(2, "listen", "--json", "--uds", lsock, "--seconds", "0.2", "--output", regular.toString());
        isTrue("refuses the existing file:\n" + kept.describe(), kept.stderr().contains(
                "--output " + regular + " exists; nothing was written (give --append to add to it, or --force"));
        equal("the file is untouched", "precious\n", Files.readString(regular));
        Probe.run(0, "listen", "--json", "--uds", lsock, "--seconds", "0.2", "--output", regular.toString(), "--append");
        List<String> appended = Files.readAllLines(regular);
        isTrue("--append keeps the file's start: " + appended, appended.get(0).equals("precious")
                && appended.get(1).startsWith("{\"event\":\"listening\"") && appended.size() == 3);
        Probe.run(0, "listen", "--json", "--uds", lsock, "--seconds", "0.2", "--output", regular.toString(), "--force");
        List<String> overwritten = Files.readAllLines(regular);
        isTrue("--force overwrites: " + overwritten, overwritten.size() == 2
                && overwritten.get(0).startsWith("{\"event\":\"listening\""));

        // A write that fails for want of space is a failure, not a reader gone away.
        for (String[] full : new String[][] {{"--output /dev/full --force", "--output /dev/full"},
                {"> /dev/full", "standard output"}}) {
            Probe failed = Probe.shell(1, Map.of(), "exec \"$PROBE\" listen --json --uds " + lsock + " --seconds 5 "
                    + full[0]);
            isTrue("says the records are lost:\n" + failed.describe(), failed.stderr().contains(
                    "cannot write the records (" + full[1] + "): No space left on device")
                    && failed.stderr().contains(", output failed"));
        }
    }

    /** The file type bits of the mode of what stands at the path. */
    private static int fileType(Path path) throws IOException {
        return (Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 0170000;
    }

    private static boolean isRoot() {
        return new com.sun.security.auth.module.UnixSystem().getUid() == 0;
    }

    /**
     * A user who cannot write the build tree (root built the checkout) runs
     * what is built, with no shell error about the launcher's lock file.
     * Registered where root can run the launcher as user 65534
     * (cmake/TestEnvironment.cmake): a checkout under a folder closed to
     * other users (mktemp -d gives mode 0700) is one no other operator can
     * reach at all.
     */
    @Test
    void otherUser() throws Exception {
        Path dir = TEMPORARY.make();
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxrwxrwx"));
        Map<String, String> building = new HashMap<>();
        building.put("DGRAMLINK_PROBE_NO_BUILD", null);
        Probe nobody = Probe.shell(0, building, "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$PROBE\""
                + " listen --uds " + dir.resolve("other.sock") + " --seconds 0.3");
        isTrue("runs as another user:\n" + nobody.describe(), nobody.stderr().contains("summary: 0 datagrams in ")
                && !nobody.stderr().contains("Permission denied"));

        // Root's stale socket (mode 0755): that user cannot connect to it, so cannot tell it from a live one.
        Path rootSocket = dir.resolve("root.sock");
        Probe killed = Probe.start("listen", "--json", "--uds", rootSocket.toString());
        killed.awaitListening();
        killed.signal("KILL");
        killed.finish(137);
        Probe unsure = Probe.shell(1, Map.of(), "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$PROBE\""
                + " listen --uds " + rootSocket + " --seconds 0.3");
        isTrue("says it cannot tell, not that a process is bound:\n" + unsure.describe(), unsure.stderr().contains(
                "a socket is at --uds " + rootSocket + " that this user may not connect to"));
        isTrue("and leaves it", Files.exists(rootSocket, LinkOption.NOFOLLOW_LINKS));
    }

    /** Failed system calls exit 1 with the system's reason. */
    @Test
    void failures() throws Exception {
        Path dir = TEMPORARY.make();
        Probe bind = Probe.run(1, "listen", "--uds", dir.resolve("missing/l.sock").toString());
        isTrue("bind failure names the path and errno:\n" + bind.describe(), bind.stderr().contains(
                "Failed to bind a UNIX domain socket file " + dir.resolve("missing/l.sock")
                + "; errno ENOENT (2, No such file or directory)"));
        Path file = Files.writeString(dir.resolve("plain"), "x");
        Probe notDirectory = Probe.run(1, "listen", "--uds", file.resolve("l.sock").toString());
        isTrue("an errno no table had, by name:\n" + notDirectory.describe(),
                notDirectory.stderr().contains("errno ENOTDIR (20, Not a directory)"));

        Probe connect = Probe.run(1, "send-number", "--to", dir.resolve("nobody.sock").toString(), "1");
        isTrue("the library's not-writable line is on stdout:\n" + connect.describe(),
                connect.stdout().get(0).startsWith("Java_SocketService_socket. The requested UNIX domain socket file is not writable: [2]"));
        isTrue("and the tool's message on stderr:\n" + connect.describe(), connect.stderr().contains("cannot connect to"));

        // send-ulp says what stands at --to before the library connects: no library line, nothing sent.
        Path directory = Files.createDirectory(dir.resolve("a-directory"));
        Path absent = dir.resolve("absent.sock");
        Path stale = dir.resolve("stale.sock");
        try (ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
            server.bind(UnixDomainSocketAddress.of(stale)); // closed, its file left: no process bound to it
        }
        Object[][] peers = {
            {file, 2, "--to " + file + " is a regular file, not a socket; nothing was sent"},
            {directory, 2, "--to " + directory + " is a directory, not a socket; nothing was sent"},
            {absent, 1, "nothing is at --to " + absent + ": no socket to send to"},
            {stale, 1, "the socket at --to " + stale + " is stale: no process is bound to it"},
        };
        for (Object[] peer : peers) {
            Probe sent = Probe.run((Integer) peer[1], "send-ulp", "--to", peer[0].toString(), "--text", "x");
            isTrue("send-ulp names what is at the path:\n" + sent.describe(), sent.stderr().contains(
                    "dgramlink-probe send-ulp: " + peer[2]) && sent.stdout().isEmpty());
        }
        isTrue("and leaves it", Files.isRegularFile(file) && Files.isDirectory(directory) && !Files.exists(absent)
                && Files.exists(stale, LinkOption.NOFOLLOW_LINKS));

        try (DatagramSocket taken = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
            String port = Integer.toString(taken.getLocalPort());
            Probe udp = Probe.run(1, "listen", "--udp", "127.0.0.1:" + port);
            isTrue("UDP bind failure with the in-use hint:\n" + udp.describe(), udp.stderr().contains(
                    "Failed to bind a listening UDP socket for the provided network address 127.0.0.1:" + port
                    + " (the system's reason, from a bind by the JDK at that address: Address already in use)")
                    && udp.stderr().contains("port " + port + " is already bound by another socket on this machine"));
        }

        // The UDS listener is bound before the UDP one fails: its file goes too.
        try (DatagramSocket taken = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
            Path sock = dir.resolve("both.sock");
            Probe.run(1, "listen", "--uds", sock.toString(), "--udp", "127.0.0.1:" + taken.getLocalPort());
            isTrue("no socket file left after a failed start", !Files.exists(sock));
        }

        Probe stdin = Probe.shell(2, Map.of(), "exec \"$PROBE\" send-ulp --to /nonexistent.sock --file - < /");
        isTrue("an unreadable standard input is a bad argument:\n" + stdin.describe(),
                stdin.stderr().contains("cannot read --file - (standard input): Is a directory"));
    }

    /**
     * A name the resolver cannot find, inside a network namespace of its own,
     * where no query can leave: exit 1 with the resolver's reason. Registered
     * where such a namespace can be made (cmake/TestEnvironment.cmake).
     */
    @Test
    void unresolvedHost() throws Exception {
        for (String[] command : new String[][] {
                {"listen --udp no-such-host.invalid:0", "cannot listen on udp no-such-host.invalid:0: Failed to resolve"},
                {"send-gpperfmon --to no-such-host.invalid:9", "cannot resolve the host no-such-host.invalid: "}}) {
            Probe unresolved = Probe.shell(1, Map.of(), "exec unshare -n \"$PROBE\" " + command[0]);
            isTrue("the resolver's failure:\n" + unresolved.describe(), unresolved.stderr().contains(command[1])
                    && !unresolved.stderr().contains("no-such-host.invalid: no-such-host.invalid"));
        }
    }

    /** listen --json on a UNIX-domain socket; send-ulp and send-number from other processes. */
    @Test
    void udsTraffic() throws Exception {
        Path dir = TEMPORARY.make();
        String sock = dir.resolve("listen.sock").toString();
        Probe listen = Probe.start("listen", "--json", "--uds", sock, "--preview", "65507", "--count", "50");
        equal("listening path", sock, listen.awaitListening().get("uds"));

        Probe hello = Probe.run(0, "send-ulp", "--to", sock, "--signature", "probe-test", "--text", "hello");
        isTrue("the library's descriptor line comes first:\n" + hello.describe(),
                hello.stdout().get(0).startsWith("UNIX: sockfd = "));
        Probe.run(0, "send-ulp", "--to", sock, "--signature", "big",
                "--version", "3", "--type", "65535", "--size", "3000", "--datagrams", "3");
        Probe.run(0, "send-ulp", "--to", sock, "--signature", "bad", "--header-count", "1", "--header-sequence", "2");
        Probe.run(0, "send-ulp", "--to", sock, "--signature", "zero", "--header-count", "0", "--header-sequence", "1");
        Probe numbers = Probe.run(0, "send-number", "--to", sock, "42", "-7");
        equal("sendto lines", 2L, count(numbers.stdout(), "item_for_sending: "));
        // Forty packets in a row fill the peer's queue (about ten datagrams):
        // the library's send waits for the listener, and nothing is lost.
        Probe.run(0, "send-ulp", "--to", sock, "--signature", "burst", "--text", "x", "--repeat", "40");
        Probe.shell(0, Map.of(), "printf 'from stdin' | exec \"$PROBE\" send-ulp --to " + sock + " --file -");
        // A procfs file claims a size of 0: read to its end all the same.
        Probe.run(0, "send-ulp", "--to", sock, "--file", "/proc/sys/kernel/ostype");
        listen.finish(0);

        List<Map<String, Object>> lines = listen.json();
        List<Map<String, Object>> ulp = ofKind(lines, "ulp");
        equal("ulp records", 46, ulp.size());
        fields("hello", ulp.get(0), "socket", "uds", "bytes", 77, "signature", "probe-test", "count", 1, "sequence", 1,
                "version", 1, "type", 1, "length", 5, "payloadBytes", 5, "payloadHex", "68656c6c6f",
                "payloadText", "hello", "previewCut", false);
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
        fields("--file -", ulp.get(44), "payloadText", "from stdin", "length", 10);
        fields("--file /proc/...", ulp.get(45), "payloadHex", hex("Linux\n".getBytes(StandardCharsets.US_ASCII)));

        List<Map<String, Object>> errors = ofKind(lines, "ulp-error");
        equal("protocol errors", 4, errors.size());
        fields("count 1 sequence 2", errors.get(0), "bytes", 64, "errno", 71, "error", "EPROTO", "errorText", "Protocol error",
                "signature", "bad", "count", 1, "sequence", 2);
        fields("count 0", errors.get(1), "bytes", 72, "errno", 71, "signature", "zero", "count", 0, "sequence", 1);
        for (Map<String, Object> number : errors.subList(2, 4)) {
            fields("number datagram", number, "bytes", 8, "errno", 71, "error", "EPROTO");
            isTrue("a number datagram has no ULP header: " + number, !number.containsKey("signature"));
        }
        // Each library line comes as a record of its own, just before the record of its datagram.
        for (int i = 0; i < lines.size(); i++) {
            if (!"ulp-error".equals(lines.get(i).get("kind"))) continue;
            fields("the line before a rejected datagram", lines.get(i - 1), "kind", "library-line", "socket", "uds",
                    "line", "errno: 71 Protocol error", "time", lines.get(i).get("time"));
        }
        equal("library lines", 4, ofKind(lines, "library-line").size());

        Map<String, Object> summary = event(lines, "summary");
        fields("summary", summary, "reason", "count reached", "datagrams", 50, "libraryLines", 4);
        fields("summary ulp", object(object(summary, "kinds"), "ulp"), "records", 46,
                "bytes", 77 + 1072 + 1064 * 2 + 40 * 73 + 82 + 78);
        fields("summary errors", object(summary, "errors"), "71", 4);
        fields("summary ulp-error", object(object(summary, "kinds"), "ulp-error"), "records", 4, "bytes", 64 + 72 + 8 * 2);
        isTrue("no kernel drops for a UNIX-domain socket: " + summary, !summary.containsKey("kernelDrops"));
        isTrue("the socket file is gone", !Files.exists(Path.of(sock)));
    }

    /**
     * The UDP port a listen --json --udp ... --output FILE bound, from the
     * listening event that FILE starts with.
     */
    private static Object listeningPort(Probe listen, Path records) throws Exception {
        for (int i = 0; i < 300 && listen.alive(); i++) {
            List<String> lines = Files.exists(records) ? Files.readAllLines(records) : List.of();
            Object port = lines.isEmpty() ? null : JsonLine.parse(lines.get(0)).get("udpPort");
            if (port != null) return port;
            Thread.sleep(100);
        }
        throw new AssertionError("no listening event with the UDP port in the output file:\n" + listen.describe());
    }

    /** Every kind of gpperfmon packet, as send-gpperfmon options, with the record it makes. */
    private static final String[][] GPPERFMON_KINDS = {
        {"--count 2 --tmid 500", "gpperfmon", ""},
        {"--magic 8d92ab78", "gpperfmon-dropped", "a wrong magic number"},
        {"--version 4", "gpperfmon-rejected", ""},
        {"--size 151", "gpperfmon-dropped", "shorter than 152 bytes"},
        {"--type 2", "gpperfmon-dropped", "a type other than 4"},
        {"--type 11", "gpperfmon-dropped", "a type outside 1..10"},
        {"--size 0", "gpperfmon-dropped", "no bytes"},
    };

    private static void sendEveryGpperfmonKind(Object port) throws Exception {
        for (String[] kind : GPPERFMON_KINDS) {
            List<String> args = new ArrayList<>(List.of("send-gpperfmon", "--to", "127.0.0.1:" + port));
            args.addAll(List.of(kind[0].split(" ")));
            Probe.run(0, args.toArray(new String[0]));
        }
    }

    /**
     * send-gpperfmon's bytes on the wire; listen on both sockets with
     * --output; every kind of gpperfmon packet from send-gpperfmon.
     */
    @Test
    void udpTraffic() throws Exception {
        // The monitor's packet on 64-bit Linux and macOS: 352 bytes, the
        // executor fields at their offsets (ccnt 32 bits), every other byte zero.
        try (DatagramSocket receiver = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0))) {
            receiver.setSoTimeout(10_000);
            Probe sent = Probe.run(0, "send-gpperfmon", "--to", "127.0.0.1:" + receiver.getLocalPort(), "--tmid", "-5",
                    "--ssid", "6", "--ccnt", "40000", "--segid", "-7", "--nid", "8", "--rowsout", "9");
            isTrue("the sent line:\n" + sent.describe(), sent.stdout().get(0).endsWith(
                    ": 352 bytes, type 4, tmid=-5 ssid=6 ccnt=40000 segid=-7 nid=8 rowsout=9"));
            DatagramPacket packet = new DatagramPacket(new byte[65536], 65536);
            receiver.receive(packet);
            byte[] expected = new byte[352];
            ByteBuffer.wrap(expected).order(ByteOrder.nativeOrder()).putInt(0, 0x78ab928d).putShort(4, (short) 5)
                    .putShort(6, (short) 4).putInt(8, -5).putInt(12, 6).putInt(16, 40000).putShort(20, (short) -7)
                    .putShort(28, (short) 8).putLong(144, 9);
            equal("send-gpperfmon's packet", hex(expected), hex(Arrays.copyOf(packet.getData(), packet.getLength())));
        }

        Path dir = TEMPORARY.make();
        String sock = dir.resolve("both.sock").toString();
        Path records = dir.resolve("records.jsonl");
        Probe listen = Probe.start("listen", "--json", "--uds", sock, "--udp", "127.0.0.1:0", "--output",
                records.toString(), "--count", "10");
        Object port = listeningPort(listen, records);

        sendEveryGpperfmonKind(port);
        Probe.run(0, "send-gpperfmon", "--to", "127.0.0.1:" + port, "--tmid", "-5", "--ssid", "2147483647",
                "--ccnt", "-2147483648", "--segid", "-1", "--nid", "32767", "--rowsout", "-9223372036854775808");
        Probe.run(0, "send-ulp", "--to", sock, "--text", "both sockets");
        listen.finish(0);
        isTrue("with --output nothing is on stdout:\n" + listen.describe(), listen.stdout().isEmpty());

        List<Map<String, Object>> lines = Files.readAllLines(records, StandardCharsets.UTF_8).stream()
                .map(JsonLine::parse).toList();
        List<Map<String, Object>> metrics = ofKind(lines, "gpperfmon");
        equal("decoded executor records", 3, metrics.size());
        fields("first", metrics.get(0), "socket", "udp", "bytes", 352, "tmid", 500, "ssid", 1, "ccnt", 1, "segid", 0,
                "nid", 1, "rowsout", 1000);
        fields("second", metrics.get(1), "tmid", 500, "ssid", 2, "ccnt", 2, "segid", 1, "nid", 2, "rowsout", 2000);
        fields("extremes", metrics.get(2), "tmid", -5, "ssid", 2147483647, "ccnt", -2147483648, "segid", -1, "nid", 32767,
                "rowsout", Long.MIN_VALUE);
        long now = System.currentTimeMillis() / 1000;
        for (Map<String, Object> metric : metrics) {
            long sec = (Long) metric.get("sec");
            long usec = (Long) metric.get("usec");
            isTrue("decoded now: " + metric, Math.abs(sec - now) < 120 && usec >= 0 && usec < 1_000_000);
        }
        List<Map<String, Object>> rejected = ofKind(lines, "gpperfmon-rejected");
        equal("the wrong version comes back undecoded", 1, rejected.size());
        fields("wrong version", rejected.get(0), "bytes", 352, "errno", 0);

        List<Map<String, Object>> dropped = ofKind(lines, "gpperfmon-dropped");
        List<String[]> droppedKinds = Arrays.stream(GPPERFMON_KINDS).filter(k -> k[1].equals("gpperfmon-dropped")).toList();
        equal("dropped packets, one record each", droppedKinds.size(), dropped.size());
        int[] sizes = {352, 151, 352, 352, 0};
        for (int i = 0; i < dropped.size(); i++) {
            isTrue("why " + droppedKinds.get(i)[0] + " was dropped: " + dropped.get(i),
                    ((String) dropped.get(i).get("reason")).startsWith(droppedKinds.get(i)[2]));
            fields("dropped size", dropped.get(i), "bytes", sizes[i]);
        }
        for (String line : List.of(
                "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet with invalid magic 8d92ab78(expected 78ab928d)",
                "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet of invalid version 4(expected 5)",
                "Java_SocketService_receiveGpperfmon ERROR: Received an unexpectedly short gpperfmon packet of length 151",
                "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet of invalid type 11",
                "errno: 0 Success")) {
            isTrue("the library's line " + line + " as a record", ofKind(lines, "library-line").stream()
                    .anyMatch(record -> line.equals(record.get("line")) && "udp".equals(record.get("socket"))));
        }
        for (int i = 0; i < lines.size(); i++) {
            if (!"library-line".equals(lines.get(i).get("kind"))) continue;
            fields("the record after a library line, of the same time", lines.get(i + 1), "socket", "udp",
                    "time", lines.get(i).get("time"));
        }
        fields("ulp over the other socket", ofKind(lines, "ulp").get(0), "payloadText", "both sockets");
        Map<String, Object> summary = event(lines, "summary");
        fields("every datagram counted", summary, "datagrams", 10, "kernelDrops", 0, "libraryLines", 5);
        fields("dropped in the summary", object(object(summary, "kinds"), "gpperfmon-dropped"), "records", 5,
                "bytes", 352 * 3 + 151);
        isTrue("the socket file is gone", !Files.exists(Path.of(sock)));

        // A buffer above the kernel's cap: listen says it got less, and how to raise the cap.
        long cap = Long.parseLong(Files.readAllLines(Path.of("/proc/sys/net/core/rmem_max")).get(0).trim());
        String asked = Long.toString(Math.min(2 * cap, Integer.MAX_VALUE));
        Probe capped = Probe.run(0, "listen", "--udp", "127.0.0.1:0", "--udp-buffer", asked, "--seconds", "0.2");
        isTrue("says the buffer is capped:\n" + capped.describe(), capped.stderr().contains(
                "bytes, less than the " + asked + " asked for: net.core.rmem_max caps it"));
    }

    /**
     * IPv6 in brackets, accepted and printed so by listen and by the sender.
     * Registered where the loopback interface has ::1
     * (cmake/TestEnvironment.cmake).
     */
    @Test
    void udpOverIpv6() throws Exception {
        Probe listen6 = Probe.start("listen", "--json", "--udp", "[::1]:0", "--count", "1");
        Object port6 = listen6.awaitListening().get("udpPort");
        Probe sent6 = Probe.run(0, "send-gpperfmon", "--to", "[::1]:" + port6, "--tmid", "6");
        isTrue("the sender prints the address as typed:\n" + sent6.describe(),
                sent6.stdout().get(0).startsWith("sent gpperfmon packet 1/1 to [::1]:" + port6 + ": "));
        listen6.finish(0);
        fields("over IPv6", ofKind(listen6.json(), "gpperfmon").get(0), "tmid", 6);
        isTrue("the banner in brackets:\n" + listen6.describe(),
                listen6.stderr().contains("udp [::1]:0 (port " + port6 + "; senders: --to [::1]:" + port6 + ")"));
    }

    /**
     * listen --json | a real JSON parser over every kind of datagram: every
     * line of stdout parses. Text mode: stdout holds one line per datagram,
     * everything else is on stderr.
     */
    @Test
    void pipes() throws Exception {
        Path dir = TEMPORARY.make();
        for (boolean json : new boolean[] {true, false}) {
            String sock = dir.resolve(json ? "json.sock" : "text.sock").toString();
            Path out = dir.resolve(json ? "json.out" : "text.out");
            Path port = dir.resolve(json ? "json.port" : "text.port");
            // The listener's stdout goes through python's json module (or wc -l) as an operator would pipe it.
            String filter = json
                    ? "python3 -c 'import json, sys\nfor line in sys.stdin: json.loads(line)\nprint(\"parsed\")'"
                    : "wc -l";
            String script = "\"$PROBE\" listen " + (json ? "--json " : "") + "--uds " + sock
                    + " --udp 127.0.0.1:0 --count 13 --preview 2 2>" + dir.resolve("err") + " | tee " + out + " | " + filter;
            Probe listen = Probe.startShell(Map.of(), script);
            Object udpPort = null;
            for (int i = 0; i < 300 && udpPort == null; i++) {
                Thread.sleep(100);
                String err = Files.exists(dir.resolve("err")) ? Files.readString(dir.resolve("err")) : "";
                int at = err.indexOf("(port ");
                if (at >= 0) udpPort = err.substring(at + 6, err.indexOf(';', at));
            }
            isTrue("the banner on stderr names the port", udpPort != null);
            Files.writeString(port, udpPort.toString());
            Probe.run(0, "send-ulp", "--to", sock, "--text", "valid", "--datagrams", "2");
            Probe.run(0, "send-ulp", "--to", sock, "--header-count", "2", "--header-sequence", "3");
            Probe.run(0, "send-number", "--to", sock, "7");
            sendEveryGpperfmonKind(udpPort);
            Probe.run(0, "send-gpperfmon", "--to", "127.0.0.1:" + udpPort, "--tmid", "3", "--ccnt", "40000");
            listen.finish(0);
            if (json) {
                equal("the JSON parser's verdict:\n" + listen.describe(), List.of("parsed"), listen.stdout());
                List<String> lines = Files.readAllLines(out);
                for (String line : lines) JsonLine.parse(line);
                isTrue("listening first, summary last: " + lines, lines.get(0).startsWith("{\"event\":\"listening\"")
                        && lines.get(lines.size() - 1).startsWith("{\"event\":\"summary\""));
            } else {
                equal("wc -l counts the records", List.of("13"), listen.stdout().stream().map(String::trim).toList());
                List<String> records = Files.readAllLines(out);
                isTrue("a cut preview marked outside the hex and the quotes: " + records, records.stream()
                        .anyMatch(line -> line.endsWith(" payload=3 B 7661.. \"va\"..")));
                isTrue("a gpperfmon record with its 32-bit ccnt: " + records, records.stream()
                        .anyMatch(line -> line.contains(" udp gpperfmon 352 B tmid=3 ssid=1 ccnt=40000 segid=0 nid=1 ")));
                String err = Files.readString(dir.resolve("err"));
                isTrue("stderr has the banner, the library's lines and the summary:\n" + err,
                        err.contains("listening on uds " + sock) && err.contains("udp library: errno: 0 Success")
                        && err.contains("summary: 13 datagrams in "));
                isTrue("one record is \"1 record\":\n" + err, err.matches("(?s).* 1 record +[0-9]+ bytes.*")
                        && !err.matches("(?s).* 1 records .*"));
            }
        }
        readerGoesAway(dir);
    }

    /**
     * listen | head: the reader goes away while no traffic comes. listen sees
     * it without a record to write, stops within a second, removes its
     * socket file and exits 0.
     */
    private static void readerGoesAway(Path dir) throws Exception {
        Path sock = dir.resolve("head.sock");
        Path headDone = dir.resolve("head.done");
        Path err = dir.resolve("head.err");
        Probe head = Probe.shell(0, Map.of(), "\"$PROBE\" listen --json --uds " + sock + " --seconds 50 2>" + err
                + " | { head -n 1; date +%s%N >" + headDone + "; }; echo \"listen ${PIPESTATUS[0]}\"");
        long ended = System.currentTimeMillis();
        long headEnded = Long.parseLong(Files.readString(headDone).trim()) / 1_000_000;
        List<String> out = head.stdout();
        isTrue("head took the listening event, listen exited 0:\n" + head.describe(), out.size() == 2
                && out.get(0).startsWith("{\"event\":\"listening\"") && out.get(1).equals("listen 0"));
        isTrue("listen ended within a second of its reader: " + (ended - headEnded) + " ms", ended - headEnded < 1500);
        String errors = Files.readString(err);
        isTrue("the summary says why:\n" + errors, errors.contains("summary: 0 datagrams in ")
                && errors.contains(", output closed"));
        isTrue("the socket file is removed", !Files.exists(sock, LinkOption.NOFOLLOW_LINKS));
    }

    /**
     * What an operator must not be misled by: a UNIX-domain datagram longer
     * than a receive takes is shown with both sizes and called cut; a
     * signature the library will refuse is warned of.
     */
    @Test
    void operator() throws Exception {
        Path dir = TEMPORARY.make();
        Path sock = dir.resolve("cut.sock");
        Probe listen = Probe.start("listen", "--json", "--uds", sock.toString(), "--count", "3");
        listen.awaitListening();
        // Two datagrams of 70,000 bytes, as a sender not held to the 65,507 of UDP may send them: a whole
        // packet whose length runs past the cut, and the first of two, whose payload is cut.
        Path sender = Files.writeString(dir.resolve("sender.py"), String.join("\n",
                "import socket, struct, sys",
                "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)",
                "s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)",
                "def ulp(count, length):",
                "    head = b'big'.ljust(56, b'\\0') + struct.pack('=II', count, 1) + struct.pack('=HHI', 1, 1, length)",
                "    return head + b'p' * (70000 - len(head))",
                "for count in sys.argv[2:]:",
                "    s.sendto(ulp(int(count), 70000 - 72), sys.argv[1])", ""));
        Probe.shell(0, Map.of(), "exec python3 " + sender + " " + sock + " 1 2");
        Probe.run(0, "send-ulp", "--to", sock.toString(), "--signature", "s\uD83D\uDE00", "--text", "x");
        listen.finish(0);
        List<Map<String, Object>> refused = ofKind(listen.json(), "ulp-error");
        List<Map<String, Object>> taken = ofKind(listen.json(), "ulp");
        equal("two refusals (the cut one, the signature) and one cut record:\n" + listen.describe(), List.of(2, 1),
                List.of(refused.size(), taken.size()));
        fields("the refused cut datagram", refused.get(0), "cut", true, "sentBytes", 70000, "bytes", 65507,
                "error", "EPROTO", "count", 1);
        fields("the cut first datagram", taken.get(0), "cut", true, "sentBytes", 70000, "bytes", 65507,
                "payloadBytes", 65507 - 72);
        isTrue("the signature's refusal is not called cut: " + refused.get(1), !refused.get(1).containsKey("cut"));

        Probe text = Probe.start("listen", "--uds", dir.resolve("cut-text.sock").toString(), "--count", "1");
        for (int i = 0; i < 300 && !text.stderr().contains("listening on"); i++) Thread.sleep(100);
        Probe.shell(0, Map.of(), "exec python3 " + sender + " " + dir.resolve("cut-text.sock") + " 1");
        text.finish(0);
        isTrue("the text record says it plainly:\n" + text.describe(), text.stdout().get(0).contains(
                " 65507 B EPROTO (71, Protocol error) sig=\"big\" count=1 seq=1 CUT: the datagram held 70000 B,"
                + " the receive took its first 65507 B (a length past them is why the library refused it)"));

        Probe warned = Probe.run(1, "send-ulp", "--to", dir.resolve("absent.sock").toString(), "--signature",
                "s\uD83D\uDE00");
        isTrue("a signature outside the BMP is warned of:\n" + warned.describe(), warned.stderr().contains(
                "warning: the signature holds U+1F600, outside the Basic Multilingual Plane"));
    }

    /**
     * Ctrl-C typed at a terminal: the terminal echoes "^C" where the cursor
     * is, and the summary then starts on a line of its own. listen runs on a
     * pseudo-terminal of Python's pty module, which sends the interrupt
     * character as a typist would.
     */
    @Test
    void interruptedAtATerminal() throws Exception {
        Path dir = TEMPORARY.make();
        Path driver = Files.writeString(dir.resolve("terminal.py"), String.join("\n",
                "import os, pty, sys, time",
                "pid, fd = pty.fork()",
                "if pid == 0:",
                "    os.execvp(sys.argv[1], [sys.argv[1], 'listen', '--uds', sys.argv[2]])",
                "out = b''",
                "deadline = time.time() + 30",
                "while b'Ctrl-C stops' not in out and time.time() < deadline: out += os.read(fd, 4096)",
                "os.write(fd, b'\\x03')",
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
        Probe typed = Probe.shell(130, Map.of(), "exec python3 " + driver + " \"$PROBE\" " + dir.resolve("t.sock"));
        List<String> lines = typed.stdout();
        int summary = lines.indexOf(lines.stream().filter(line -> line.contains("summary: ")).findFirst().orElse(""));
        isTrue("the summary starts a line, after the echoed ^C:\n" + typed.describe(), summary > 0
                && lines.get(summary).startsWith("summary: 0 datagrams in ") && lines.get(summary).endsWith("interrupted")
                && lines.get(summary - 1).endsWith("^C"));
    }

    /**
     * --hex dumps each ULP payload in full under its text record; --stats
     * writes a line of rates on standard error every interval, the records
     * staying alone on standard output.
     */
    @Test
    void hexAndStats() throws Exception {
        Path dir = TEMPORARY.make();
        String sock = dir.resolve("hex.sock").toString();
        Probe listen = Probe.start("listen", "--uds", sock, "--hex", "--stats", "0.3", "--seconds", "2");
        for (int i = 0; i < 300 && !listen.stderr().contains("listening on"); i++) Thread.sleep(100);
        Probe.run(0, "send-ulp", "--to", sock, "--text", "hello, hex dump of twenty bytes");
        listen.finish(0);
        List<String> out = listen.stdout();
        equal("the record and its dump:\n" + listen.describe(), 3, out.size());
        isTrue("the record first: " + out.get(0), out.get(0).contains(" uds ulp 103 B "));
        equal("the dump's lines", List.of(
                "  0000  68 65 6c 6c 6f 2c 20 68 65 78 20 64 75 6d 70 20  hello, hex dump ",
                "  0010  6f 66 20 74 77 65 6e 74 79 20 62 79 74 65 73     of twenty bytes"), out.subList(1, 3));
        List<String> stats = listen.stderr().lines().filter(line -> line.startsWith("stats: ")).toList();
        isTrue("a stats line every 0.3 s for 2 s: " + stats, stats.size() >= 4 && stats.size() <= 8);
        isTrue("one of them with the ULP rate: " + stats, stats.stream().anyMatch(line -> line.matches(
                "stats: 0\\.[0-9] s: ulp [0-9.]+/s; [0-9]+ B/s") && !line.contains("ulp 0.0/s")));
    }

    /**
     * Every gpperfmon record names its UDP sender's address and port (the
     * library does not say; the probe peeks), and the summary counts per
     * sender: two packets from a Python socket whose port is known, one from
     * send-gpperfmon.
     */
    @Test
    void udpSenders() throws Exception {
        Path dir = TEMPORARY.make();
        Probe listen = Probe.start("listen", "--json", "--udp", "127.0.0.1:0", "--count", "3");
        Object port = listen.awaitListening().get("udpPort");
        Path sender = Files.writeString(dir.resolve("sender.py"), String.join("\n",
                "import socket, struct, sys",
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)",
                "s.bind(('127.0.0.1', 0))",
                "packet = struct.pack('=IHHiii', 0x78ab928d, 5, 4, 11, 22, 33).ljust(352, b'\\0')",
                "for _ in range(2): s.sendto(packet, ('127.0.0.1', int(sys.argv[1])))",
                "print(s.getsockname()[1])", ""));
        Probe python = Probe.shell(0, Map.of(), "exec python3 " + sender + " " + port);
        String pythonSender = "127.0.0.1:" + python.stdout().get(0);
        Probe.run(0, "send-gpperfmon", "--to", "127.0.0.1:" + port, "--tmid", "5");
        listen.finish(0);
        List<Map<String, Object>> packets = ofKind(listen.json(), "gpperfmon");
        equal("three records:\n" + listen.describe(), 3, packets.size());
        fields("the first from Python", packets.get(0), "from", pythonSender, "tmid", 11, "ccnt", 33);
        Map<String, Object> first = packets.get(0);
        isTrue("the library's stamp, readable beside the raw one: " + first, first.get("stampTime").equals(
                java.time.Instant.ofEpochSecond((Long) first.get("sec"), (Long) first.get("usec") * 1000).toString()
                        .replaceAll("(\\.[0-9]+)?Z$", "") + String.format(".%06dZ", (Long) first.get("usec"))));
        fields("the second too", packets.get(1), "from", pythonSender);
        Object other = packets.get(2).get("from");
        isTrue("the third from send-gpperfmon's own port: " + other, other instanceof String text
                && text.startsWith("127.0.0.1:") && !text.equals(pythonSender));
        Map<String, Object> senders = object(event(listen.json(), "summary"), "senders");
        equal("the summary per sender", Map.of(pythonSender, 2L, other, 1L), senders);
        isTrue("and in text:\n" + listen.describe(), listen.stderr().contains("UDP senders: " + pythonSender + " x2 "
                + other + " x1"));
    }

    /**
     * A port-0 banner names the --to a sender on this machine copies; a UDP
     * address other machines can reach is warned of, a loopback one is not.
     */
    @ParameterizedTest(name = "--udp {0}")
    @CsvSource(nullValues = "none", value = {
        // host,   what a sender copies, why it is warned of
        "127.0.0.1, 127.0.0.1, none",
        "0.0.0.0,   127.0.0.1, is every address of this machine",
        "::,        [::1],     is every address of this machine",
        "::1,       [::1],     none",
    })
    void udpAddress(String address, String to, String warning) throws Exception {
        String host = address.contains(":") ? "[" + address + "]" : address;
        Probe udp = Probe.run(0, "listen", "--udp", host + ":0", "--seconds", "0.2");
        String err = udp.stderr();
        int at = err.indexOf("(port ");
        String port = at < 0 ? "?" : err.substring(at + 6, err.indexOf(';', at));
        isTrue("the banner names what a sender copies:\n" + udp.describe(),
                err.contains("(port " + port + "; senders: --to " + to + ":" + port + ")"));
        isTrue("warned only when other machines can reach it:\n" + udp.describe(), warning == null
                ? !err.contains("forged") : err.contains("warning: --udp " + host + ":0 " + warning
                + ": anyone who can reach port " + port + " there can feed the agent forged records"));
    }

    /**
     * A path argument holding a byte that is not UTF-8: the JVM has made it
     * U+FFFD before main starts, so the path would name another file. The
     * tool refuses it (exit 2), names the byte, and creates nothing.
     */
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        // command,   option,   the byte (in DIR/abc?d), the rest of the command line
        "listen,      --uds,    ff, --seconds 0.2",
        "listen,      --output, 80, --uds DIR/ok.sock --seconds 0.2",
        "send-ulp,    --to,     fe, --text x",
        "send-number, --to,     c3, 7",
    })
    void undecodablePath(String command, String option, String hexByte, String rest) throws Exception {
        Path dir = TEMPORARY.make();
        String path = dir + "/abc\\x" + hexByte + "d";
        Probe refused = Probe.shell(2, Map.of(), "exec \"$PROBE\" " + command + " " + option + " $'" + path + "' "
                + rest.replace("DIR", dir.toString()));
        int inValue = dir.toString().length() + "/abc".length();
        isTrue("names the byte:\n" + refused.describe(), refused.stderr().startsWith("dgramlink-probe " + command
                + ": " + option + " holds the byte 0x" + hexByte + " (byte " + (inValue + 1) + " of it), which is not"
                + " UTF-8: the JVM reads it as U+FFFD, so the path would name another file; nothing was created"));
        try (var files = Files.list(dir)) {
            equal("files made", 0L, files.count());
        }
    }

    /** U+FFFD typed as its own UTF-8 bytes is a name like any other. */
    @Test
    void replacementCharacterTyped() throws Exception {
        Path dir = TEMPORARY.make();
        Probe listen = Probe.shell(0, Map.of(), "exec \"$PROBE\" listen --uds $'" + dir + "/x\\xef\\xbf\\xbd.sock'"
                + " --seconds 0.2");
        isTrue("listens there:\n" + listen.describe(), listen.stderr().contains("listening on uds " + dir + "/x\uFFFD.sock"));
    }

    /** Texts and signatures reach the wire as the UTF-8 typed, whatever the locale. */
    @Test
    void utf8() throws Exception {
        Path dir = TEMPORARY.make();
        String sock = dir.resolve("utf8.sock").toString();
        Probe listen = Probe.start("listen", "--json", "--uds", sock, "--count", "2");
        listen.awaitListening();
        Map<String, String> cLocale = new HashMap<>();
        cLocale.put("LC_ALL", "C");
        cLocale.put("LANG", null);
        Map<String, String> noLocale = new HashMap<>();
        noLocale.put("LC_ALL", null);
        noLocale.put("LC_CTYPE", null);
        noLocale.put("LANG", null);
        for (Map<String, String> environment : List.of(cLocale, noLocale)) {
            Probe.shell(0, environment, "exec \"$PROBE\" send-ulp --to " + sock
                    + " --signature $'s\\xc3\\xafg' --text $'h\\xc3\\xa9 \\xe2\\x82\\xac \\xf0\\x9f\\x98\\x80'");
        }
        listen.finish(0);
        for (Map<String, Object> record : ofKind(listen.json(), "ulp")) {
            fields("UTF-8 on the wire", record, "signature", "s\u00efg", "payloadHex", "68c3a920e282ac20f09f9880",
                    "payloadBytes", 12);
        }
    }
    /** No socket file is left behind: normal ends, Ctrl-C, SIGTERM. */
    @Test
    void cleanup() throws Exception {
        Path dir = TEMPORARY.make();
        Path sock = dir.resolve("c.sock");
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
        isTrue("text mode: the summary on stderr, nothing on stdout:\n" + text.describe(),
                text.stderr().contains("summary: 0 datagrams in ") && text.stdout().isEmpty());
        isTrue("no file after a text-mode run", !Files.exists(sock));
    }

    /**
     * 5,000 gpperfmon packets back to back from send-gpperfmon: every one is a
     * record or counted among the kernel's drops, with the system's default
     * buffer. Prints the numbers; how many of them the listener takes is
     * measured by tests/probe/burst.sh.
     */
    @Test
    void burst() throws Exception {
        Path dir = TEMPORARY.make();
        Path records = dir.resolve("burst.jsonl");
        // The system's default buffer, as the agent's socket has: the kernel may well drop some.
        Probe listen = Probe.start("listen", "--json", "--udp", "127.0.0.1:0", "--udp-buffer", "0", "--output",
                records.toString());
        Object port = listeningPort(listen, records);
        int sent = 5000;
        Probe.run(0, "send-gpperfmon", "--to", "127.0.0.1:" + port, "--count", Integer.toString(sent));
        // Wait until the records stop growing, then stop the listener for its summary.
        long last = -1;
        for (int i = 0; i < 100; i++) {
            Thread.sleep(200);
            long now;
            try (Stream<String> lines = Files.lines(records)) {
                now = lines.count();
            }
            if (now == last) break;
            last = now;
        }
        listen.signal("TERM");
        listen.finish(143);
        List<Map<String, Object>> lines = Files.readAllLines(records).stream().map(JsonLine::parse).toList();
        long decoded = ofKind(lines, "gpperfmon").size();
        Map<String, Object> summary = event(lines, "summary");
        long drops = (Long) summary.get("kernelDrops");
        System.out.println("burst: " + sent + " sent, " + decoded + " records, " + drops + " dropped by the kernel");
        equal("records and kernel drops account for every packet sent", (long) sent, decoded + drops);
        fields("summary", summary, "datagrams", decoded);
    }

    /**
     * Stopped in the middle of a burst: the listener is frozen (SIGSTOP)
     * while the sender sends, so the queue fills and the kernel drops the
     * rest; the sender ends first; then the listener goes on (SIGCONT) and
     * stops reading at --count with most of the queue still there. What was
     * queued is left unread, counted, not blamed on the kernel: records,
     * drops and left unread account for every packet sent.
     */
    @Test
    void stoppedDuringBurst() throws Exception {
        Path dir = TEMPORARY.make();
        Path records = dir.resolve("stopped.jsonl");
        Probe listen = Probe.start("listen", "--json", "--udp", "127.0.0.1:0", "--udp-buffer", "0", "--count", "20",
                "--output", records.toString());
        Object port = listeningPort(listen, records);
        listen.signal("STOP");
        int sent = 3000;
        Probe.run(0, "send-gpperfmon", "--to", "127.0.0.1:" + port, "--count", Integer.toString(sent));
        listen.signal("CONT");
        listen.finish(0);
        List<Map<String, Object>> lines = Files.readAllLines(records).stream().map(JsonLine::parse).toList();
        long decoded = ofKind(lines, "gpperfmon").size();
        Map<String, Object> summary = event(lines, "summary");
        long drops = (Long) summary.get("kernelDrops");
        long left = (Long) summary.get("leftUnread");
        System.out.println("stopped: " + sent + " sent, " + decoded + " records, " + drops + " dropped, " + left
                + " left unread");
        equal("records, drops and left unread account for every packet sent", (long) sent, decoded + drops + left);
        isTrue("the queue was left unread, not called dropped: " + summary, left > 0 && drops > 0);
        fields("by socket", object(summary, "leftUnreadBySocket"), "uds", 0, "udp", left);
        String text = listen.stderr();
        isTrue("the text summary says so:\n" + text, text.contains("left unread when it stopped reading: " + left
                + " datagram(s) (uds 0, udp " + left + ")") && text.contains("the kernel dropped " + drops + " datagram(s)"));
    }

    /** The README's first command: exit 0, every datagram checked, nothing left behind. */
    @Test
    void demo() throws Exception {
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
