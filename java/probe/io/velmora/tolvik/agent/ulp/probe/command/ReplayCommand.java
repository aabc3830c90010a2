package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.Pacing;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.TextEscape;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.cli.Refused;
import io.velmora.tolvik.agent.ulp.probe.cli.SharedOptions;
import io.velmora.tolvik.agent.ulp.probe.replay.ReplaySender;
import io.velmora.tolvik.agent.ulp.probe.replay.ReplayTally;

import io.velmora.tolvik.agent.ulp.capture.CapturedDatagram;
import io.velmora.tolvik.agent.ulp.capture.PcapngFormatException;
import io.velmora.tolvik.agent.ulp.capture.PcapngReader;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import picocli.CommandLine.Command;
import picocli.CommandLine.ITypeConverter;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.math.BigDecimal;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.atomic.AtomicBoolean;

/** replay: send the datagrams of a capture (listen --pcap's, or a UDP capture of tcpdump's) back out. */
@Command(name = "replay", sortOptions = false, synopsisHeading = "usage: ",
        header = "send the datagrams of a capture (listen --pcap) again, to a socket path or a UDP host and port",
        customSynopsis = "dgramlink-probe replay FILE --to PATH|HOST:PORT [OPTIONS]",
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
            "and kill included, with the count so far.",
            "",
            "Exit status: 0 when the capture was read to its end (also when its last",
            "block is cut short, or still being written: what came before is sent);",
            "1 when the connection or a send failed, the capture is damaged (offset",
            "X: what is wrong), or nothing was sent while datagrams were left out",
            "for another reason than --kind; 2 for bad arguments (an unreadable FILE",
            "or one that is no pcapng capture, a --to that is not a socket, a --rate",
            "slower than --max-gap); 130 by Ctrl-C, 143 by SIGTERM (with the last",
            "line all the same)."})
public final class ReplayCommand extends CommandModel {
    @Option(names = "--to", paramLabel = "PATH|HOST:PORT", converter = TargetConverter.class, description = "PATH: the socket file to send UNIX-domain datagrams to (an agent's ULP socket, a listener's), checked first as send-ulp checks it: anything but a live socket is refused. HOST:PORT: the UDP host and port ([IPV6]:PORT for IPv6) to send UDP datagrams to. A --to with a '/' or without ':PORT' is a path (./a:1 is one)")
    Target to;
    @Option(names = "--kind", paramLabel = "uds|udp", converter = KindConverter.class, description = "which datagrams of the capture to send: by default those of --to's kind (uds to a path, udp to HOST:PORT); the other kind sends the bytes of one kind to the other socket")
    CapturedDatagram.Socket kind;
    @Option(names = "--rate", paramLabel = "N", converter = RateConverter.class, description = "N datagrams per second (decimal, fractions allowed) instead of the times recorded; one every 1/N s, which may not exceed --max-gap")
    Rate rate;
    @Option(names = "--max-gap", paramLabel = "S|none", converter = MaxGapConverter.class, description = "the longest wait between two datagrams, in seconds (decimal, above 0; default 10): a longer gap in the capture is cut to S and the rest comes that much earlier, counted in the last line; none keeps every gap")
    long maxGap = 10_000_000_000L;
    @Option(names = "--send-cut", description = "also send the datagrams the capture holds only in part, as captured (for UDP the payload bytes captured); by default they are left out and counted")
    boolean sendCut;
    @Mixin
    SharedOptions.LibraryChoice library;
    @Parameters(paramLabel = "FILE", arity = "1", converter = Converters.FilePath.class, description = "the pcapng capture (listen --pcap's); - for standard input")
    Path file;

    @Override
    public Integer call() throws ProbeException {
        if (to == null) throw refused("needs a destination: --to PATH or --to HOST:PORT");
        return ReplayCommand.run(this).code();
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

    /** --max-gap S in nanoseconds, or {@link #NO_MAX_GAP} for none. */
    static final class MaxGapConverter implements ITypeConverter<Long> {
        @Override
        public Long convert(String text) {
            if (text.equals("none")) return NO_MAX_GAP;
            double seconds = new Converters.Seconds().convert(text);
            return seconds >= NO_MAX_GAP / 1e9 ? NO_MAX_GAP - 1 : Math.max(1, (long) (seconds * 1e9));
        }
    }

    /** The --max-gap of none: every gap as recorded. */
    private static final long NO_MAX_GAP = Long.MAX_VALUE;

    private static ExitStatus run(ReplayCommand options) throws ProbeException {
        Path file = options.file;
        String fileText = file.toString();
        String to = options.to.text();
        boolean toUdp = options.to.udp() != null;
        HostPort udp = options.to.udp();
        SocketAddressUds path = options.to.path();
        CapturedDatagram.Socket kind = options.kind != null ? options.kind
                : toUdp ? CapturedDatagram.Socket.UDP : CapturedDatagram.Socket.UDS;
        double rate = options.rate != null ? options.rate.perSecond() : -1;
        long maxGap = options.maxGap;
        checkRateWithinMaxGap(options, rate, maxGap);
        boolean sendCut = options.sendCut;

        Lifecycle lifecycle = new Lifecycle();
        ReplayTally tally = new ReplayTally(fileText, to, kind, maxGap);
        Runnable stoppedLine = () -> {
            if (lifecycle.stopRequested()) tally.printIfUnsaid("interrupted");
        };
        lifecycle.onExit(stoppedLine);
        try {
            PcapngReader reader = openCapture(fileText, file, tally);
            lifecycle.onExit(() -> {
                try {
                    reader.close();
                } catch (IOException e) {
                    // read-only: nothing is lost
                }
            });
            ReplaySender sender = toUdp ? ReplaySender.toUdp(udp, lifecycle)
                    : ReplaySender.toSocketPath(options.library.path(), path, lifecycle);
            tally.destination(sender.describe());
            // Newest first in the shutdown hook: the count comes before the socket is closed under a send.
            lifecycle.onExit(stoppedLine);
            return replay(reader, fileText, kind, rate, maxGap, sendCut, sender, lifecycle, tally);
        } finally {
            lifecycle.finish();
        }
    }

    /**
     * The capture, read as a stream when it is standard input (-) or a FIFO,
     * with a line on standard error while no writer has given it anything.
     */
    private static PcapngReader openCapture(String fileText, Path file, ReplayTally tally) throws ProbeException {
        try {
            if (fileText.equals("-")) {
                FileInputStream in = new FileInputStream(FileDescriptor.in);
                tally.arm();
                // Standard input from a regular file is read as that file: its size holds the claims.
                if (isRegularFile(in)) return PcapngReader.open(in.getChannel());
                if (in.available() == 0) waitingLine("standard input");
                return PcapngReader.stream(in);
            }
            if (isFifo(file)) {
                tally.arm();
                return PcapngReader.stream(openFifo(file));
            }
            return PcapngReader.open(file);
        } catch (PcapngFormatException e) {
            String failure = cannotRead(fileText) + e.getMessage();
            // The capture was opened: its last line comes, as on every later exit.
            tally.arm();
            tally.finish(e.notPcapng() ? "stopped: not a pcapng capture" : "stopped at the damage",
                    ExitStatus.FAILURE);
            throw e.notPcapng() ? ProbeException.usage(failure) : ProbeException.failed(failure);
        } catch (IOException e) {
            throw ProbeException.usage(cannotRead(fileText) + Failure.reason(e));
        }
    }

    /** The start of every failure to read the capture, up to what went wrong. */
    private static String cannotRead(String file) {
        return Usage.prefix("replay") + "cannot read the capture " + TextEscape.text(file) + ": ";
    }

    /** True when the stream reads a regular file (standard input redirected from one). */
    private static boolean isRegularFile(FileInputStream in) {
        try {
            FileChannel channel = in.getChannel();
            return channel.size() >= 0 && Files.isRegularFile(Paths.get("/dev/stdin"));
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    private static boolean isFifo(Path file) {
        try {
            return ((Integer) Files.getAttribute(file, "unix:mode") & 0170000) == 0010000;
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            return false;
        }
    }

    /**
     * Opens a FIFO, which blocks until a writer opens it: the waiting line
     * comes when the open has not returned in a moment, or returns with
     * nothing written yet.
     */
    private static InputStream openFifo(Path file) throws IOException {
        AtomicBoolean said = new AtomicBoolean();
        Thread waiting = new Thread(() -> {
            try {
                Thread.sleep(200);
            } catch (InterruptedException e) {
                return;
            }
            if (said.compareAndSet(false, true)) waitingLine(file + " (a FIFO)");
        }, "dgramlink-probe-fifo-wait");
        waiting.setDaemon(true);
        waiting.start();
        InputStream in;
        try {
            in = new FileInputStream(file.toFile());
        } finally {
            waiting.interrupt();
        }
        if (in.available() == 0 && said.compareAndSet(false, true)) waitingLine(file + " (a FIFO)");
        return in;
    }

    private static void waitingLine(String what) {
        LineOutput.standardError().line("replay: waiting for the writer of " + what);
    }

    /** HOST:PORT (or [IPV6]:PORT) rather than a path: no '/', and a port after the last ':'. */
    static boolean isHostPort(String to) {
        return to.indexOf('/') < 0 && (to.startsWith("[") || to.matches(".*:[0-9]*"));
    }

    /** A --rate slower than one datagram a --max-gap would wait longer than the cap allows. */
    private static void checkRateWithinMaxGap(ReplayCommand options, double rate, long maxGap) throws ProbeException {
        if (rate <= 0 || maxGap == NO_MAX_GAP || 1e9 / rate <= maxGap) return;
        throw options.refused("--rate " + options.rate.text() + " waits " + ReplayTally.seconds(1e9 / rate)
                + " s between datagrams, longer than --max-gap " + ReplayTally.seconds(maxGap)
                + " s (--max-gap none allows it)");
    }

    /**
     * Sends the chosen datagrams on their schedule: each its recorded gap
     * after the one before (cut to --max-gap; none for a datagram without a
     * time, or one stamped before the one ahead of it, which is counted out
     * of order), or the next slot at --rate. A gap is worked out exactly from
     * the two stamps as the capture holds them (unsigned, each in its
     * interface's units) and only then cut, so no stamp can make it wrap; the
     * schedule is kept as nanoseconds after the start, which only grow and
     * saturate.
     */
    private static ExitStatus replay(PcapngReader reader, String file, CapturedDatagram.Socket kind, double rate,
                              long maxGap, boolean sendCut, ReplaySender sender, Lifecycle lifecycle, ReplayTally tally)
            throws ProbeException {
        long start = System.nanoTime();
        tally.start(start, reader);
        long due = 0;
        CapturedDatagram previous = null;
        try {
            for (CapturedDatagram datagram; (datagram = reader.next()) != null; ) {
                if (lifecycle.stopRequested()) return tally.finish("interrupted", ExitStatus.SUCCESS);
                if (datagram.socket() != kind) {
                    tally.otherKind();
                    continue;
                }
                if (datagram.cut() && !sendCut) {
                    tally.cut();
                    continue;
                }
                if (datagram.bytes().length > WireFormat.MAX_DATAGRAM) {
                    tally.tooLong();
                    continue;
                }
                if (rate > 0) {
                    due = saturated((double) tally.sent() * 1e9 / rate);
                } else if (datagram.stamped()) {
                    if (previous != null) due = saturatedSum(due, gap(previous, datagram, maxGap, tally));
                    previous = datagram;
                }
                if (!Pacing.untilAfter(start, due, lifecycle::stopRequested)) return tally.finish("interrupted", ExitStatus.SUCCESS);
                try {
                    sender.send(datagram.bytes());
                } catch (ProbeException e) {
                    tally.finish("stopped by the failed send", ExitStatus.FAILURE);
                    throw e;
                }
                tally.sent(datagram.bytes().length);
            }
        } catch (PcapngFormatException e) {
            tally.finish("stopped at the damage", ExitStatus.FAILURE);
            throw ProbeException.failed(cannotRead(file) + e.getMessage());
        } catch (IOException e) {
            tally.finish("stopped: the capture cannot be read", ExitStatus.FAILURE);
            throw ProbeException.failed(Usage.prefix("replay") + "cannot read the capture " + TextEscape.text(file)
                    + " after "
                    + tally.sent() + " datagram(s) sent: " + Failure.reason(e));
        }
        return tally.finish(null, ExitStatus.SUCCESS);
    }

    /**
     * The wait from one stamped datagram to the next, in whole nanoseconds:
     * the true gap, cut to --max-gap (counted); 0 when the next is stamped
     * before (counted out of order).
     */
    private static long gap(CapturedDatagram from, CapturedDatagram to, long maxGap, ReplayTally tally) {
        BigDecimal gap = to.nanosSince(from);
        if (gap.signum() < 0) {
            tally.outOfOrder();
            return 0;
        }
        if (gap.compareTo(BigDecimal.valueOf(maxGap)) > 0) {
            if (maxGap != NO_MAX_GAP) tally.gapCut();
            return maxGap;
        }
        return gap.longValue();
    }

    private static long saturatedSum(long a, long b) {
        long sum = a + b;
        return sum < a ? Long.MAX_VALUE : sum;
    }

    private static long saturated(double nanos) {
        return nanos >= Long.MAX_VALUE ? Long.MAX_VALUE : (long) nanos;
    }
}
