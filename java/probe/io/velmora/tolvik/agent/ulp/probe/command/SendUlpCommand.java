package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Library;
import io.velmora.tolvik.agent.ulp.probe.LibraryTextConstants;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.cli.SharedOptions;
import io.velmora.tolvik.agent.ulp.probe.cli.WholeNumbers;
import io.velmora.tolvik.agent.ulp.probe.send.UlpPackets;
import io.velmora.tolvik.agent.ulp.probe.sockets.Client;
import io.velmora.tolvik.agent.ulp.probe.sockets.SocketPaths;

import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/** send-ulp: connect to a peer's socket path and send ULP packets through the library. */
@Command(name = "send-ulp", sortOptions = false, synopsisHeading = "usage: ",
        header = "send ULP packets to a peer's socket path (socket, send)",
        // A synopsis of its own: picocli's would list every option, where this one names the kinds of word;
        // "usage: " in lower case, as the tool's lines are.
        customSynopsis = "${COMMAND-FULL-NAME} --to PATH [PAYLOAD] [OPTIONS]",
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
            "Standard output carries the library's own lines as well (\"" + LibraryTextConstants.DESCRIPTOR_LINE + "N\"",
            "when it connects, \"" + LibraryTextConstants.SEND_PREFIX + LibraryTextConstants.ERRNO_FORM + "...\" when a send fails)",
            "next to one line per packet sent."})
public final class SendUlpCommand extends CommandModel {
    @Option(names = "--to", required = true, paramLabel = "PATH", converter = Converters.SocketPath.class,
            description = "the peer's socket file (an agent's ULP socket); what stands there is checked first")
    SocketAddressUds to;
    @ArgGroup(exclusive = true, multiplicity = "0..1")
    Payload payload;
    @Option(names = "--signature", paramLabel = "TEXT",
            defaultValue = "dgramlink-probe", description = "the ULP signature, at most 55 bytes (default ${DEFAULT-VALUE})")
    String signature;
    @Option(names = "--version", paramLabel = "N", converter = WholeNumbers.Unsigned16.class,
            defaultValue = "1", description = "packet header version, 0..65535 (default ${DEFAULT-VALUE})")
    long version;
    @Option(names = "--type", paramLabel = "N", converter = WholeNumbers.Unsigned16.class,
            defaultValue = "1", description = "packet header type, 0..65535 (default ${DEFAULT-VALUE})")
    long type;
    // No defaultValue: null tells that it was not given, which --header-count refuses it by.
    @Option(names = "--datagrams", paramLabel = "N", converter = WholeNumbers.DatagramsPerPacket.class,
            description = "datagrams per packet (default 1); each datagram holds at most 65507 bytes")
    Long datagrams;
    @Option(names = "--repeat", paramLabel = "N", converter = WholeNumbers.Positive.class,
            defaultValue = "1", description = "send the packet N times (default ${DEFAULT-VALUE})")
    long repeat;
    @Mixin
    SharedOptions.Interval interval;
    @ArgGroup(exclusive = false, multiplicity = "0..1")
    RawHeader rawHeader;
    @Mixin
    SharedOptions.LibraryChoice library;

    @Override
    public Integer call() throws ProbeException {
        return send(this).code();
    }

    @Override
    public String missingOption(String option) {
        return option.equals("--to") ? "needs a socket path: --to PATH" : super.missingOption(option);
    }

    @Override
    public ExitStatusSection exitStatuses() {
        return ExitStatusSection.first(ExitStatus.SUCCESS, "when everything was sent")
                .and(ExitStatus.FAILURE, "when the connection or a send failed")
                .and(ExitStatus.BAD_ARGUMENTS, "for bad arguments");
    }

    /** One of --text, --file and --size; none is an empty payload. */
    static final class Payload {
        @Option(names = "--text", paramLabel = "TEXT",
                description = "payload: the UTF-8 bytes of TEXT (as typed, whatever the locale)")
        String text;
        @Option(names = "--file", paramLabel = "FILE", converter = Converters.FilePath.class,
                description = "payload: the bytes of FILE; - reads standard input")
        Path file;
        @Option(names = "--size", paramLabel = "BYTES", converter = WholeNumbers.PayloadBytes.class,
                description = "payload: BYTES of filler text (abc...z repeated)")
        Long size;
    }

    /** One datagram with exactly these header values, both given. */
    static final class RawHeader {
        @Option(names = "--header-count", paramLabel = "N", required = true, converter = WholeNumbers.Unsigned32.class,
                description = "with --header-sequence: send one datagram with exactly these header values instead (to inject malformed datagrams: count 0, sequence 0, or count 1 with sequence 2)")
        long count;
        @Option(names = "--header-sequence", paramLabel = "N", required = true,
                converter = WholeNumbers.Unsigned32.class, description = "see --header-count")
        long sequence;
    }

    private static ExitStatus send(SendUlpCommand options) throws ProbeException {
        SocketAddressUds peer = options.to;
        // Filler (--size) is made once its datagrams are known to fit; a text or a file is read first.
        boolean filler = options.payload != null && options.payload.size != null;
        byte[] given = filler ? null : options.payload == null ? new byte[0]
                : options.payload.text != null ? options.payload.text.getBytes(StandardCharsets.UTF_8)
                : UlpPackets.readFile(options.payload.file);
        int payloadLength = filler ? options.payload.size.intValue() : given.length;
        byte[] signature;
        try {
            String text = options.signature;
            signature = WireFormat.Ulp.signatureBytes(text);
            int outside = text.codePoints().filter(c -> c > 0xFFFF).findFirst().orElse(-1);
            if (outside >= 0) {
                System.err.println(options.prefix() + "warning: the signature holds U+"
                        + Integer.toHexString(outside).toUpperCase(java.util.Locale.ROOT) + ", outside the Basic"
                        + " Multilingual Plane: its four UTF-8 bytes are not the modified UTF-8 the library takes, so"
                        + " the receiving library refuses every datagram of it (EPROTO)");
            }
        } catch (IllegalArgumentException e) {
            throw options.refused(e.getMessage());
        }
        int version = (int) options.version;
        int type = (int) options.type;
        if (options.rawHeader != null && options.datagrams != null) {
            throw options.refused("--datagrams does not go with --header-count");
        }
        long largest = UlpPackets.largestDatagram(options.rawHeader == null ? -1 : options.rawHeader.sequence,
                options.datagrams == null ? 1 : options.datagrams.intValue(), payloadLength);
        if (largest > WireFormat.MAX_DATAGRAM) {
            throw options.refused("a datagram of " + largest + " bytes is above the 65507 a datagram can"
                    + " hold; use more --datagrams");
        }
        byte[] payload = filler ? WireFormat.Ulp.pattern(payloadLength) : given;
        List<byte[]> packet;
        if (options.rawHeader != null) {
            packet = List.of(WireFormat.Ulp.datagram(signature, options.rawHeader.count, options.rawHeader.sequence,
                    version, type, payload.length, payload, 0, payload.length));
        } else {
            packet = WireFormat.Ulp.packet(signature, version, type, payload,
                    options.datagrams == null ? 1 : options.datagrams.intValue());
        }

        SocketPaths.checkPeer("--to", Paths.get(peer.path()));
        SocketService service = Library.load(options.library.path());
        LineOutput out = LineOutput.standardOutput();
        Lifecycle lifecycle = new Lifecycle();
        long repeat = options.repeat;
        try {
            int descriptor = Client.connect(service, peer, lifecycle);
            for (long i = 1; i <= repeat && !lifecycle.stopRequested(); i++) {
                long bytes = 0;
                for (byte[] datagram : packet) {
                    Client.send(service, descriptor, datagram, peer.path());
                    bytes += datagram.length;
                }
                out.line("sent ULP packet " + i + "/" + repeat + " to " + peer.path() + ": " + packet.size()
                        + (packet.size() == 1 ? " datagram, " : " datagrams, ") + payload.length + " payload bytes, "
                        + bytes + " bytes in all");
                if (i < repeat) options.interval.pause();
            }
            return ExitStatus.SUCCESS;
        } finally {
            lifecycle.finish();
        }
    }
}
