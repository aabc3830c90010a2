package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.LibraryTextConstants;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.Native;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.cli.Refused;
import io.velmora.tolvik.agent.ulp.probe.cli.SharedOptions;
import io.velmora.tolvik.agent.ulp.probe.cli.WholeNumbers;
import io.velmora.tolvik.agent.ulp.probe.listen.ListenCapture;
import io.velmora.tolvik.agent.ulp.probe.listen.Listener;
import io.velmora.tolvik.agent.ulp.probe.sockets.SocketPaths;

import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;

import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.util.Set;

/** listen: its command line (its help, its options, and the rules between them), then the listener. */
@Command(name = "listen", sortOptions = false, synopsisHeading = "usage: ",
        header = "bind a UNIX-domain and/or a UDP socket and print every ULP datagram and gpperfmon packet the library decodes",
        // A synopsis of its own: picocli's would list every option, where this one names the kinds of word;
        // "usage: " in lower case, as the tool's lines are.
        customSynopsis = "${COMMAND-FULL-NAME} [SOCKETS] [OPTIONS]",
        description = {
            "",
            "Binds the sockets the agent binds, waits for datagrams (a thread per",
            "socket, asleep while it is idle) and takes each one at once with the",
            "library (receive for the UNIX-domain socket, receiveGpperfmon for the UDP",
            "socket), printing one record per datagram: the time, the socket (uds or",
            "udp) and what the library decoded, or why it did not. Stops on Ctrl-C,",
            "SIGTERM, --count or --seconds, prints a summary, closes its descriptors",
            "and removes its socket file while it is still its own (one that another",
            "process has bound at the path since is left in place, and the summary",
            "says so). With --pcap, descriptors a sender passes in a datagram",
            "(SCM_RIGHTS) are closed at once and its record says so. (A listener that",
            "a script starts in the background with '&' inherits an ignored SIGINT",
            "from the shell: stop that one with kill PID, SIGTERM.)",
            "",
            "SOCKETS: --uds PATH and/or --udp HOST:PORT (at least one)."},
        optionListHeading = "%nOptions:%n",
        footer = {
            "",
            "What each datagram shows (one record each; the summary counts them all):",
            "  ulp                 a ULP datagram, decoded",
            "  ulp-error           a datagram receive rejected (EPROTO): a malformed",
            "                      ULP header, or no ULP header at all (a number",
            "                      datagram); with its header fields when it had some",
            "  gpperfmon           a type-4 (executor) gpperfmon packet, decoded",
            "  gpperfmon-rejected  a packet of a wrong version, returned undecoded",
            "  gpperfmon-dropped   a packet the library took and returned nothing for:",
            "                      too short, a wrong magic number or a type outside",
            "                      1..10 (each with the library's own line), or a type",
            "                      from 1 to 10 other than 4 (without a line)",
            "  receive-error       a receive that failed (not a datagram)",
            "",
            "The library writes diagnostic lines of its own (for instance \"" + LibraryTextConstants.ERRNO_FORM + "71",
            "Protocol error\" for a rejected ULP datagram) to descriptor 1; the tool",
            "takes them off it, so standard output carries records only. They come as",
            "records of kind \"library-line\" with --json, in the record stream, just",
            "before the record of the datagram that caused them, and on standard error",
            "in text mode. Banners, notes and the summary go to standard error.",
            "",
            "The summary counts records and bytes per kind, errors by errno, the",
            "library's lines, and the datagrams the kernel dropped on the UDP socket",
            "because its buffer was full (Linux counts them per socket; a count above 0",
            "is flagged).",
            "",
            "JSON lines: {\"event\":\"listening\",...} first, then one record per datagram",
            "with \"kind\", and {\"event\":\"summary\",...} last."})
public final class ListenCommand extends CommandModel {
    /** The UDP receive buffer asked for unless --udp-buffer says otherwise (the kernel may give less). */
    static final int DEFAULT_UDP_BUFFER = 4 << 20;

    @ArgGroup(exclusive = false, multiplicity = "0..1")
    UdsSocket udsSocket;
    @Option(names = "--udp", paramLabel = "HOST:PORT", converter = Converters.ListeningHostPort.class, description = "UDP socket for gpperfmon packets: a numeric address or a name, [IPV6]:PORT for IPv6, PORT a number 0..65535 (0 takes a free port)")
    HostPort udp;
    // No defaultValue: null tells that it was not given, which a --udp-buffer without --udp is refused by.
    @Option(names = "--udp-buffer", paramLabel = "BYTES", converter = WholeNumbers.BufferBytes.class, description = "the receive buffer to ask for on the UDP socket (SO_RCVBUF, capped by net.core.rmem_max, which listen tells when it gets less; default " + DEFAULT_UDP_BUFFER + ", so that a burst waits there while the listener takes it, as tcpdump's buffer does); 0 keeps the system's default, which the agent's socket has")
    Long udpBuffer;
    @Option(names = "--json", description = "one JSON object per line instead of text")
    boolean json;
    @ArgGroup(exclusive = false, multiplicity = "0..1")
    RecordsTo recordsTo;
    @Option(names = "--pcap", paramLabel = "FILE", converter = Converters.FilePath.class, description = "also write every datagram taken to FILE, a pcapng capture for Wireshark (one interface per socket; every byte, the sender, the kernel's time of receipt); an existing FILE is refused. - writes it to standard output as a stream (the records then need --output FILE; ./- is a file named -). The dissector that decodes it comes with the tool (dgramlink-probe dissector --install); replay sends it again")
    Path pcap;
    @Option(names = "--pcap-to-terminal", description = "with --pcap -: write the capture to standard output even when it is a terminal, which --pcap - otherwise refuses (its bytes are binary, and a datagram's could act on the terminal)")
    boolean pcapToTerminal;
    @Option(names = "--count", paramLabel = "N", converter = WholeNumbers.Positive.class, description = "stop after N datagrams")
    long count = -1;
    @Option(names = "--seconds", paramLabel = "S", converter = Converters.Seconds.class, description = "stop after S seconds (decimal, fractions allowed: 0.5)")
    double seconds = -1;
    @Option(names = "--preview", paramLabel = "BYTES", converter = WholeNumbers.DatagramBytes.class, defaultValue = "16", description = "payload bytes shown as hex and as text, with a '.' for each byte outside printable ASCII (default ${DEFAULT-VALUE})")
    long preview;
    @Option(names = "--hex", description = "text mode: each ULP payload in full as a hex dump under its record (offset, 16 bytes, text)")
    boolean hex;
    @Option(names = "--stats", paramLabel = "SECONDS", converter = Converters.Seconds.class, description = "a line on standard error every SECONDS: the rate of each kind, the bytes, the drops")
    double stats = -1;
    @Mixin
    SharedOptions.LibraryChoice library;

    /** --uds PATH, and what goes with it: --mode, --take-over. */
    static final class UdsSocket {
        @Option(names = "--uds", required = true, paramLabel = "PATH", converter = Converters.SocketPath.class, description = "UNIX-domain datagram socket at PATH. Refused when a file, a directory or anything but a socket is there, or a live socket (one a process is bound to: a running agent, another listener) or one this user may not connect to; a stale socket is replaced")
        SocketAddressUds path;
        @Option(names = "--take-over", description = "replace a live socket at --uds PATH (its process loses the path)")
        boolean takeOver;
        @Option(names = "--mode", paramLabel = "MODE", converter = Converters.Mode.class, description = "give the socket file this octal mode (0666 lets every user's senders connect)")
        Set<PosixFilePermission> mode;
    }

    /** --output FILE, and what goes with it: --append or --force. */
    static final class RecordsTo {
        @Option(names = "--output", required = true, paramLabel = "FILE", converter = Converters.FilePath.class, description = "write the records to FILE instead of standard output; an existing FILE is refused unless --append or --force. - is standard output (not with --pcap -, --append or --force; ./- is a file named -)")
        Path file;
        @ArgGroup(exclusive = true, multiplicity = "0..1")
        Existing existing;
    }

    /** What --output does with a file that is already there: --append or --force, not both. */
    static final class Existing {
        @Option(names = "--append", description = "with --output: add to an existing FILE")
        boolean append;
        @Option(names = "--force", description = "with --output: overwrite an existing FILE")
        boolean force;
    }

    @Override
    public Integer call() throws ProbeException {
        check();
        return Listener.run(new Listener.Settings(uds(), takeOver(), mode(), udp, udpBufferBytes(), library.path(), pcap,
                outputFile(), whenOutputExists(), json, hex, (int) preview, count, seconds, stats)).code();
    }

    @Override
    public ExitStatusSection exitStatuses() {
        return ExitStatusSection.first(ExitStatus.SUCCESS,
                        "when stopped by --count or --seconds, or when the reader of its pipe goes away (listen | head)")
                .signals("(with the summary all the same)")
                .then(ExitStatus.FAILURE, "when a socket cannot be bound (a live socket at the path included), the"
                        + " library fails or the records cannot be written (a full disk)")
                .then(ExitStatus.BAD_ARGUMENTS, "for bad arguments (nothing is bound then)");
    }

    private SocketAddressUds uds() {
        return udsSocket == null ? null : udsSocket.path;
    }

    private boolean takeOver() {
        return udsSocket != null && udsSocket.takeOver;
    }

    private Set<PosixFilePermission> mode() {
        return udsSocket == null ? null : udsSocket.mode;
    }

    private Path output() {
        return recordsTo == null ? null : recordsTo.file;
    }

    private Existing existing() {
        return recordsTo == null ? null : recordsTo.existing;
    }

    private static final String NEEDS_A_SOCKET = "needs a socket: --uds PATH and/or --udp HOST:PORT";

    /** No socket at all comes first, before what goes with --uds or --output. */
    @Override
    public String refusalFirst() {
        return uds() == null && udp == null ? NEEDS_A_SOCKET : null;
    }

    /** The capture goes to standard output as a stream: --pcap -. */
    boolean pcapToStandardOutput() {
        return pcap != null && pcap.toString().equals("-");
    }

    /** The records go to standard output, named: --output -. */
    boolean outputToStandardOutput() {
        return output() != null && output().toString().equals("-");
    }

    /** The file the records go to, or null for standard output. */
    Path outputFile() {
        return outputToStandardOutput() ? null : output();
    }

    LineOutput.Existing whenOutputExists() {
        if (existing() == null) return LineOutput.Existing.REFUSE;
        return existing().append ? LineOutput.Existing.APPEND : LineOutput.Existing.OVERWRITE;
    }

    /** The rules between the options that picocli cannot say; each refusal exits 2 with nothing touched. */
    private void check() throws ProbeException {
        if (uds() == null && udp == null) throw refused(NEEDS_A_SOCKET);
        if (hex && json) throw refused("--hex goes with text, not --json");
        if (udp == null && udpBuffer != null) throw refused("--udp-buffer goes with --udp");
        if (existing() != null && outputToStandardOutput()) {
            throw refused("--append and --force go with --output FILE, not with --output - (standard output)");
        }
        if (outputToStandardOutput() && pcapToStandardOutput()) {
            throw refused("--output - and --pcap - both name standard output: one stream cannot carry both the"
                    + " records and the capture; give one of them a FILE");
        }
        if (pcapToTerminal && !pcapToStandardOutput()) throw refused("--pcap-to-terminal goes with --pcap -");
        Path records = outputFile();
        if (uds() != null && records != null && SocketPaths.sameFile(Paths.get(uds().path()), records)) {
            throw refused("--output " + records + " is the --uds path: binding the socket there would remove the"
                    + " records");
        }
        if (pcapToStandardOutput()) {
            if (output() == null) {
                throw refused("--pcap - writes the capture to standard output: the records need --output FILE");
            }
            if (!pcapToTerminal && Native.available() && Native.isTerminal(1)) {
                throw refused("--pcap - would write the binary capture to a terminal: pipe it into a reader"
                        + " (| tshark -i -), or give --pcap-to-terminal to write it there all the same");
            }
        } else if (pcap != null) {
            if (uds() != null && SocketPaths.sameFile(Paths.get(uds().path()), pcap)) {
                throw refused("--pcap " + pcap + " is the --uds path: binding the socket there would remove the"
                        + " capture");
            }
            if (records != null && SocketPaths.sameFile(records, pcap)) {
                throw refused("--pcap " + pcap + " is the --output file: the records and the capture need a file"
                        + " each");
            }
            if (Files.exists(pcap, LinkOption.NOFOLLOW_LINKS)) throw ListenCapture.exists(pcap);
        }
        if (records != null && whenOutputExists() == LineOutput.Existing.REFUSE
                && Files.exists(records, LinkOption.NOFOLLOW_LINKS)) {
            throw LineOutput.exists("--output", records);
        }
    }

    int udpBufferBytes() {
        return udpBuffer == null ? DEFAULT_UDP_BUFFER : udpBuffer.intValue();
    }
}
