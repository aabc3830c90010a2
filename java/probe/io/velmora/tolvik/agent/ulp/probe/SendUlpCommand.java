package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

/** send-ulp: connect to a peer's socket path and send ULP packets through the library. */
final class SendUlpCommand {
    @Command(name = "send-ulp", sortOptions = false, synopsisHeading = "usage: ",
            header = "send ULP packets to a peer's socket path (socket, send)",
            customSynopsis = "dgramlink-probe send-ulp --to PATH [PAYLOAD] [OPTIONS]",
            description = {
                "",
                "Connects a UNIX-domain datagram socket to the peer's socket path with the",
                "library's socket() and sends ULP packets with its send(): each packet is",
                "its payload cut into --datagrams datagrams, the first with the packet",
                "header (version, type, payload length), all with the packet's count and",
                "their sequence 1, 2, ... The library's send waits while the peer's queue",
                "is full, so a slow reader slows the sender down; nothing is retried.",
                "",
                "PAYLOAD is one of --text, --file and --size (default: empty)."},
            optionListHeading = "%nOptions:%n",
            footer = {
                "",
                "Standard output carries the library's own lines as well (\"UNIX: sockfd =",
                "N\" when it connects, \"Java_SocketService_send errno: ...\" when a send",
                "fails) next to one line per packet sent.",
                "",
                "Exit status: 0 when everything was sent, 1 when the connection or a send",
                "failed, 2 for bad arguments."})
    static final class Cli extends CommandModel {
        @Option(names = "--to", paramLabel = "PATH", description = "the peer's socket file (an agent's ULP socket); what stands there is checked first")
        String to;
        @Option(names = "--text", paramLabel = "TEXT", description = "payload: the UTF-8 bytes of TEXT (as typed, whatever the locale)")
        String text;
        @Option(names = "--file", paramLabel = "FILE", description = "payload: the bytes of FILE; - reads standard input")
        String file;
        @Option(names = "--size", paramLabel = "BYTES", description = "payload: BYTES of filler text (abc...z repeated)")
        String size;
        @Option(names = "--signature", paramLabel = "TEXT", description = "the ULP signature, at most 55 bytes (default dgramlink-probe)")
        String signature;
        @Option(names = "--version", paramLabel = "N", description = "packet header version, 0..65535 (default 1)")
        String version;
        @Option(names = "--type", paramLabel = "N", description = "packet header type, 0..65535 (default 1)")
        String type;
        @Option(names = "--datagrams", paramLabel = "N", description = "datagrams per packet (default 1); each datagram holds at most 65507 bytes")
        String datagrams;
        @Option(names = "--repeat", paramLabel = "N", description = "send the packet N times (default 1)")
        String repeat;
        @Option(names = "--interval", paramLabel = "MS", description = "pause between packets (default 0)")
        String interval;
        @Option(names = "--header-count", paramLabel = "N", description = "with --header-sequence: send one datagram with exactly these header values instead (to inject malformed datagrams: count 0, sequence 0, or count 1 with sequence 2)")
        String headerCount;
        @Option(names = "--header-sequence", paramLabel = "N", description = "see --header-count")
        String headerSequence;
        @Option(names = "--library", paramLabel = "PATH", description = "the library to load")
        String library;
        @Parameters(hidden = true, arity = "0..*")
        List<String> stray;
        Cli() {
            super(false, SendUlpCommand::run);
        }
    }

    private SendUlpCommand() {}

    static int run(Options options) throws ProbeException {
        SocketAddressUds peer = options.uds("to", true);
        byte[] payload = payload(options);
        byte[] signature;
        try {
            String text = options.text("signature", "dgramlink-probe");
            signature = WireFormat.Ulp.signatureBytes(text);
            int outside = text.codePoints().filter(c -> c > 0xFFFF).findFirst().orElse(-1);
            if (outside >= 0) {
                System.err.println("dgramlink-probe send-ulp: warning: the signature holds U+"
                        + Integer.toHexString(outside).toUpperCase(java.util.Locale.ROOT) + ", outside the Basic"
                        + " Multilingual Plane: its four UTF-8 bytes are not the modified UTF-8 the library takes, so"
                        + " the receiving library refuses every datagram of it (EPROTO)");
            }
        } catch (IllegalArgumentException e) {
            throw options.usage(e.getMessage());
        }
        int version = (int) options.integer("version", 1, 0, 0xffff);
        int type = (int) options.integer("type", 1, 0, 0xffff);
        int datagrams = (int) options.integer("datagrams", 1, 1, 1_000_000);
        long repeat = options.integer("repeat", 1, 1, Long.MAX_VALUE);
        long interval = options.integer("interval", 0, 0, 3_600_000);
        boolean raw = options.has("header-count") || options.has("header-sequence");
        List<byte[]> packet;
        if (raw) {
            if (!options.has("header-count") || !options.has("header-sequence")) {
                throw options.usage("--header-count and --header-sequence go together");
            }
            if (options.has("datagrams")) throw options.usage("--datagrams does not go with --header-count");
            long count = options.integer("header-count", 0, 0, 0xffffffffL);
            long sequence = options.integer("header-sequence", 0, 0, 0xffffffffL);
            packet = List.of(WireFormat.Ulp.datagram(signature, count, sequence, version, type, payload.length, payload,
                    0, payload.length));
        } else {
            packet = WireFormat.Ulp.packet(signature, version, type, payload, datagrams);
        }
        for (byte[] datagram : packet) {
            if (datagram.length > WireFormat.MAX_DATAGRAM) {
                throw options.usage("a datagram of " + datagram.length + " bytes is above the 65507 a datagram can hold;"
                        + " use more --datagrams");
            }
        }

        Endpoints.checkPeer("send-ulp", "--to", Paths.get(peer.path()));
        SocketService service = Library.load(options.text("library", null));
        LineOutput out = LineOutput.standardOutput();
        Lifecycle lifecycle = new Lifecycle();
        try {
            int descriptor = Client.connect(service, peer, lifecycle);
            for (long i = 1; i <= repeat && !lifecycle.stopRequested(); i++) {
                long bytes = 0;
                for (byte[] datagram : packet) {
                    int sent = service.send(descriptor, datagram, datagram.length);
                    if (sent != datagram.length) {
                        throw ProbeException.failed("dgramlink-probe send-ulp: send of a " + datagram.length
                                + "-byte datagram to " + peer.path() + " gave " + sent
                                + " (the library's line above has the errno)");
                    }
                    bytes += sent;
                }
                out.line("sent ULP packet " + i + "/" + repeat + " to " + peer.path() + ": " + packet.size()
                        + (packet.size() == 1 ? " datagram, " : " datagrams, ") + payload.length + " payload bytes, "
                        + bytes + " bytes in all");
                if (interval > 0 && i < repeat) sleep(interval);
            }
            return 0;
        } finally {
            lifecycle.finish();
        }
    }

    private static byte[] payload(Options options) throws ProbeException {
        int given = (options.has("text") ? 1 : 0) + (options.has("file") ? 1 : 0) + (options.has("size") ? 1 : 0);
        if (given > 1) throw options.usage("give one of --text, --file and --size");
        if (options.has("text")) return options.text("text", "").getBytes(StandardCharsets.UTF_8);
        if (options.has("size")) {
            return WireFormat.Ulp.pattern((int) options.integer("size", 0, 0, Integer.MAX_VALUE - 8));
        }
        if (options.has("file")) {
            String file = options.text("file", "");
            // Read to the end, not to the size the file claims: a /proc or /sys file claims 0 or 4096.
            try (InputStream in = file.equals("-") ? System.in : Files.newInputStream(Paths.get(file))) {
                return in.readAllBytes();
            } catch (IOException | OutOfMemoryError e) {
                throw ProbeException.usage("dgramlink-probe send-ulp: cannot read --file "
                        + (file.equals("-") ? "- (standard input)" : file) + ": " + Failure.reason(e));
            }
        }
        return new byte[0];
    }

    /** Sleeps, keeping an interrupt for the caller to see (every command's pauses). */
    static void sleep(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
