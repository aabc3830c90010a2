package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.cli.Refused;
import io.velmora.tolvik.agent.ulp.probe.cli.SharedOptions;
import io.velmora.tolvik.agent.ulp.probe.replay.ReplaySchedule;
import io.velmora.tolvik.agent.ulp.probe.replay.ReplayTally;
import io.velmora.tolvik.agent.ulp.probe.replay.Replayer;

import io.velmora.tolvik.agent.ulp.capture.CapturedDatagram;

import picocli.CommandLine.Command;
import picocli.CommandLine.ITypeConverter;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.nio.file.Path;

/** replay: send the datagrams of a capture (listen --pcap's, or a UDP capture of tcpdump's) back out. */
@Command(name = "replay", sortOptions = false, synopsisHeading = "usage: ",
        header = "send the datagrams of a capture (listen --pcap) again, to a socket path or a UDP host and port",
        // A synopsis of its own: picocli's would list every option, where this one names the kinds of word;
        // "usage: " in lower case, as the tool's lines are.
        customSynopsis = "${COMMAND-FULL-NAME} FILE --to PATH|HOST:PORT [OPTIONS]",
        description = {
            "",
            "Sends the datagrams of a pcapng capture again, each with exactly the",
            "bytes it holds: the UNIX-domain datagrams of a listen --pcap capture to",
            "a socket path (through the library: socket, send), the UDP ones to a",
            "host and port (the JDK's UDP socket, as send-gpperfmon). FILE may also",
            "be a pcapng capture of UDP traffic made elsewhere (tcpdump's, turned",
            "into pcapng), whose UDP datagrams it takes, a FIFO, or - for standard",
            "input (a file named - is ./-). By default the datagrams keep the",
            "spacing they were received with, up to --max-gap; prints a count at",
            "the end."},
        parameterListHeading = "%nArguments:%n", optionListHeading = "%nOptions:%n",
        footer = {
            "",
            "Left out and counted in the last line: a datagram the capture holds",
            "only in part (cut: sent as captured with --send-cut), one longer than",
            "the library sends (65507 bytes; a UNIX-domain one may have been longer),",
            "the datagrams of the other kind, packets of an unknown link type and",
            "packets that hold no datagram. A packet block of more than 262144 bytes",
            "is passed over unread and counted as too long. A datagram stamped",
            "before the one ahead of it goes without a wait, counted out of order.",
            "The last line comes however it ends once the capture is open, Ctrl-C",
            "and kill included, with the count so far."})
public final class ReplayCommand extends CommandModel {
    @Option(names = "--to", required = true, paramLabel = "PATH|HOST:PORT", converter = TargetConverter.class, description = "PATH: the socket file to send UNIX-domain datagrams to (an agent's ULP socket, a listener's), checked first as send-ulp checks it: anything but a live socket is refused. HOST:PORT: the UDP host and port ([IPV6]:PORT for IPv6) to send UDP datagrams to. A --to with a '/' or without ':PORT' is a path (./a:1 is one)")
    Target to;
    @Option(names = "--kind", paramLabel = "uds|udp", converter = KindConverter.class, description = "which datagrams of the capture to send: by default those of --to's kind (uds to a path, udp to HOST:PORT); the other kind sends the bytes of one kind to the other socket")
    CapturedDatagram.Socket kind;
    @Option(names = "--rate", paramLabel = "N", converter = RateConverter.class, description = "N datagrams per second (decimal, fractions allowed) instead of the times recorded; one every 1/N s, which may not exceed --max-gap")
    Rate rate;
    @Option(names = "--max-gap", paramLabel = "S|none", converter = MaxGapConverter.class, defaultValue = "10", description = "the longest wait between two datagrams, in seconds (decimal, above 0; default ${DEFAULT-VALUE}): a longer gap in the capture is cut to S and the rest comes that much earlier, counted in the last line; none keeps every gap")
    long maxGap;
    @Option(names = "--send-cut", description = "also send the datagrams the capture holds only in part, as captured (for UDP the payload bytes captured); by default they are left out and counted")
    boolean sendCut;
    @Mixin
    SharedOptions.LibraryChoice library;
    @Parameters(paramLabel = "FILE", arity = "1", converter = Converters.FilePath.class, description = "the pcapng capture (listen --pcap's); - for standard input")
    Path file;

    @Override
    public Integer call() throws ProbeException {
        boolean toUdp = to.udp() != null;
        CapturedDatagram.Socket chosen = kind != null ? kind
                : toUdp ? CapturedDatagram.Socket.UDP : CapturedDatagram.Socket.UDS;
        double perSecond = rate != null ? rate.perSecond() : -1;
        checkRateWithinMaxGap(perSecond);
        return Replayer.run(new Replayer.Settings(file, to.text(), to.udp(), to.path(), chosen, perSecond, maxGap,
                sendCut, library.path())).code();
    }

    @Override
    public String missingOption(String option) {
        return option.equals("--to") ? "needs a destination: --to PATH or --to HOST:PORT" : super.missingOption(option);
    }

    @Override
    public ExitStatusSection exitStatuses() {
        return ExitStatusSection.first(ExitStatus.SUCCESS, "when the capture was read to its end (also when its last"
                        + " block is cut short, or still being written: what came before is sent)")
                .then(ExitStatus.FAILURE, "when the connection or a send failed, the capture is damaged (offset X:"
                        + " what is wrong), or nothing was sent while datagrams were left out for another reason"
                        + " than --kind")
                .then(ExitStatus.BAD_ARGUMENTS, "for bad arguments (an unreadable FILE or one that is no pcapng"
                        + " capture, a --to that is not a socket, a --rate slower than --max-gap)")
                .signals("(with the last line all the same)");
    }

    @Override
    public String missing(String label) {
        return "needs one capture " + label;
    }

    @Override
    public String surplus(String word) {
        return missing("FILE");
    }

    /** Where --to sends, as given: a socket path, or a UDP host and port. */
    record Target(String text, SocketAddressUds path, HostPort udp) {}

    /** --rate N: datagrams per second, and N as given, for the refusal that names it. */
    record Rate(double perSecond, String text) {}

    static final class RateConverter implements ITypeConverter<Rate> {
        @Override
        public Rate convert(String text) {
            return new Rate(new Converters.Rate().convert(text), text);
        }
    }

    static final class TargetConverter implements ITypeConverter<Target> {
        @Override
        public Target convert(String text) {
            return isHostPort(text) ? new Target(text, null, HostPort.parse(text, 1))
                    : new Target(text, new Converters.SocketPath().convert(text), null);
        }
    }

    static final class KindConverter implements ITypeConverter<CapturedDatagram.Socket> {
        @Override
        public CapturedDatagram.Socket convert(String text) {
            if (text.equals("uds")) return CapturedDatagram.Socket.UDS;
            if (text.equals("udp")) return CapturedDatagram.Socket.UDP;
            throw new Refused(option -> option + " wants uds or udp, not '" + text + "'");
        }
    }

    /** --max-gap S in nanoseconds, or {@link ReplaySchedule#NO_MAX_GAP} for none. */
    static final class MaxGapConverter implements ITypeConverter<Long> {
        @Override
        public Long convert(String text) {
            if (text.equals("none")) return ReplaySchedule.NO_MAX_GAP;
            double seconds = new Converters.Seconds().convert(text);
            return seconds >= ReplaySchedule.NO_MAX_GAP / 1e9 ? ReplaySchedule.NO_MAX_GAP - 1
                    : Math.max(1, (long) (seconds * 1e9));
        }
    }

    /** HOST:PORT (or [IPV6]:PORT) rather than a path: no '/', and a port after the last ':'. */
    static boolean isHostPort(String to) {
        return to.indexOf('/') < 0 && (to.startsWith("[") || to.matches(".*:[0-9]*"));
    }

    /** A --rate slower than one datagram a --max-gap would wait longer than the cap allows. */
    private void checkRateWithinMaxGap(double perSecond) throws ProbeException {
        if (perSecond <= 0 || maxGap == ReplaySchedule.NO_MAX_GAP || 1e9 / perSecond <= maxGap) return;
        throw refused("--rate " + rate.text() + " waits " + ReplayTally.seconds(1e9 / perSecond)
                + " s between datagrams, longer than --max-gap " + ReplayTally.seconds(maxGap)
                + " s (--max-gap none allows it)");
    }
}
