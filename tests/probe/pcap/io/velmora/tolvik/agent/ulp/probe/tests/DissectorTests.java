package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;

import io.velmora.tolvik.agent.ulp.capture.Tshark;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * The dissector that comes with the tool (dgramlink-probe dissector): the
 * same bytes as tools/wireshark/dgramlink.lua, written out into a directory
 * that holds nothing of the checkout and used there by tshark on a capture
 * listen made; installed into Wireshark's personal plugins folder under a
 * temporary HOME, where tshark (as nobody when root) loads it by itself.
 */
final class DissectorTests {
    @RegisterExtension
    static final TemporaryDirectories TEMPORARY = new TemporaryDirectories("dgramlink-probe-dissector-");
    private static Path source;

    @BeforeAll
    static void launcher() {
        source = Path.of(Probe.useLauncherProperty()).toAbsolutePath().getParent().getParent();
    }


    /** A fresh directory that the user nobody can read (tshark runs as nobody when the tests run as root). */
    private static Path readableDir() throws IOException {
        Path dir = TEMPORARY.make();
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        return dir;
    }

    private static String quoted(Object path) {
        return "'" + path.toString().replace("'", "'\\''") + "'";
    }

    /** A capture of two ULP packets that listen --pcap made in the directory, readable by nobody. */
    private static Path capture(Path dir) throws Exception {
        Path sock = dir.resolve("l.sock");
        Path capture = dir.resolve("two.pcapng");
        Probe listen = Probe.start("listen", "--json", "--uds", sock.toString(), "--pcap", capture.toString(),
                "--count", "2");
        listen.awaitListening();
        Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "first");
        Probe.run(0, "send-ulp", "--to", sock.toString(), "--text", "second", "--signature", "agent");
        listen.finish(0);
        Files.setPosixFilePermissions(capture, PosixFilePermissions.fromString("rw-r--r--"));
        return capture;
    }

    /** The signature and payload length tshark gives each packet, as "SIGNATURE:LENGTH". */
    private static List<String> decoded(List<Map<String, List<String>>> packets) {
        List<String> values = new ArrayList<>();
        for (Map<String, List<String>> packet : packets) {
            values.add(packet.getOrDefault("dgramlink-ulp.signature", List.of("-")).get(0) + ":"
                    + packet.getOrDefault("dgramlink-ulp.payload_length", List.of("-")).get(0));
        }
        return values;
    }

    /** dgramlink-probe dissector > FILE, in a directory of its own; then tshark -X lua_script:FILE decodes. */
    @Test
    void printed() throws Exception {
        Path dir = readableDir();
        Path script = dir.resolve("printed/dgramlink.lua");
        Probe.shell(0, Map.of(), "cd " + quoted(dir) + " && mkdir printed && exec \"$PROBE\" dissector"
                + " > printed/dgramlink.lua");
        equal("the bytes printed are tools/wireshark/dgramlink.lua's", true,
                java.util.Arrays.equals(Files.readAllBytes(source.resolve("tools/wireshark/dgramlink.lua")),
                        Files.readAllBytes(script)));
        Files.setPosixFilePermissions(script, PosixFilePermissions.fromString("rw-r--r--"));
        Path capture = capture(dir);
        // tshark runs in dir, with HOME there and the printed script (as root, a copy nobody can read, made by
        // Tshark): nothing of the checkout is in reach.
        Tshark tshark = new Tshark(dir, script);
        equal("tshark decodes the capture with the printed dissector", List.of("dgramlink-probe:5", "agent:6"),
                decoded(tshark.packets(capture, List.of(), List.of("dgramlink-ulp.signature",
                        "dgramlink-ulp.payload_length"))));
    }

    /**
     * --install under a temporary HOME: the file lands in Wireshark's
     * personal plugins folder, readable by every user, and tshark run with
     * that HOME and no -X decodes with it. Installing it again changes
     * nothing; a different file there is refused and kept unless --force.
     */
    @Test
    void installed() throws Exception {
        Path home = readableDir();
        Map<String, String> environment = Map.of("HOME", home.toString());
        Path installed = home.resolve(".local/lib/wireshark/plugins/dgramlink.lua");
        Probe first = Probe.shell(0, environment, "exec \"$PROBE\" dissector --install");
        equal("said on standard output", List.of("dgramlink-probe dissector: installed " + installed
                + " (Wireshark and tshark load it at their next start; tshark -G plugins lists it)"), first.stdout());
        byte[] shipped = Files.readAllBytes(source.resolve("tools/wireshark/dgramlink.lua"));
        isTrue("the installed bytes are tools/wireshark/dgramlink.lua's", java.util.Arrays.equals(shipped,
                Files.readAllBytes(installed)));
        equal("its mode", "rw-r--r--", PosixFilePermissions.toString(Files.getPosixFilePermissions(installed)));
        try (Stream<Path> files = Files.list(installed.getParent())) {
            equal("nothing else in the folder", List.of(installed), files.toList());
        }

        Path capture = capture(home);
        List<String> command = new ArrayList<>();
        if ("root".equals(System.getProperty("user.name"))) {
            command.addAll(List.of("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"));
        }
        command.addAll(List.of("env", "HOME=" + home, "XDG_CONFIG_HOME=" + home, "tshark", "-n", "-r",
                capture.toString(), "-T", "fields", "-e", "dgramlink-ulp.signature", "-e",
                "dgramlink-ulp.payload_length"));
        Process tshark = new ProcessBuilder(command).directory(home.toFile())
                .redirectError(home.resolve("tshark.err").toFile()).start();
        String fields = new String(tshark.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        equal("tshark's status", 0, tshark.waitFor());
        equal("tshark's standard error", "", Files.readString(home.resolve("tshark.err")));
        equal("tshark decodes with the installed dissector", "dgramlink-probe\t5\nagent\t6\n", fields);

        Probe again = Probe.shell(0, environment, "exec \"$PROBE\" dissector --install");
        equal("installed again", List.of("dgramlink-probe dissector: " + installed
                + " is this dissector already; nothing was written"), again.stdout());

        Files.writeString(installed, "-- the operator's own edit\n");
        Probe refused = Probe.shell(2, environment, "exec \"$PROBE\" dissector --install");
        equal("a different file is refused", "dgramlink-probe dissector: " + installed + " exists and differs"
                + " from this dissector; nothing was written (give --force to overwrite it) (see dgramlink-probe"
                + " dissector --help)\n", refused.stderr());
        equal("and kept", "-- the operator's own edit\n", Files.readString(installed));
        Probe.shell(0, environment, "exec \"$PROBE\" dissector --install --force");
        isTrue("--force overwrites it", java.util.Arrays.equals(shipped, Files.readAllBytes(installed)));
        Probe.shell(2, environment, "exec \"$PROBE\" dissector --force");
    }
}
