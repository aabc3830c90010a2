package io.velmora.tolvik.agent.ulp.probe.replay;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.TextEscape;

import io.velmora.tolvik.agent.ulp.capture.CapturedDatagram;
import io.velmora.tolvik.agent.ulp.capture.PcapngReader;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

/**
 * What replay did, for the last line: printed once, by the command when
 * it ends, or by the shutdown hook when a signal stops it (also while a
 * send blocks, where the command cannot print it).
 */
public final class ReplayTally {
    private final String file;
    private final CapturedDatagram.Socket kind;
    private final long maxGap;
    private String destination;
    private long start;
    private PcapngReader reader;
    private boolean armed;
    private boolean said;
    private long sent;
    private long bytes;
    private long tooLong;
    private long otherKind;
    private long cut;
    private long gapsCut;
    private long outOfOrder;

    public ReplayTally(String file, String to, CapturedDatagram.Socket kind, long maxGap) {
        this.file = TextEscape.text(file);
        this.destination = TextEscape.text(to);
        this.kind = kind;
        this.maxGap = maxGap;
    }

    public synchronized void destination(String destination) {
        this.destination = TextEscape.text(destination);
    }

    /** From now on a signal prints the line (the wait for a FIFO's writer, or the replay itself). */
    public synchronized void arm() {
        armed = true;
        if (start == 0) start = System.nanoTime();
    }

    public synchronized void start(long start, PcapngReader reader) {
        this.start = start;
        this.reader = reader;
        armed = true;
    }

    public synchronized long sent() {
        return sent;
    }

    public synchronized void sent(int length) {
        sent++;
        bytes += length;
    }

    public synchronized void tooLong() {
        tooLong++;
    }

    public synchronized void otherKind() {
        otherKind++;
    }

    public synchronized void cut() {
        cut++;
    }

    public synchronized void gapCut() {
        gapsCut++;
    }

    public synchronized void outOfOrder() {
        outOfOrder++;
    }

    /** Datagrams over the 65507 bytes the library sends, and packets over the reader's limit, not read. */
    private long allTooLong() {
        return tooLong + (reader == null ? 0 : reader.tooLong());
    }

    /** The exit status: 1 when nothing went out but datagrams were left out for another reason than --kind. */
    synchronized ExitStatus status() {
        long unknown = reader == null ? 0 : reader.unknownLinkType();
        long notDatagram = reader == null ? 0 : reader.notDatagram();
        return sent == 0 && allTooLong() + cut + unknown + notDatagram > 0 ? ExitStatus.FAILURE : ExitStatus.SUCCESS;
    }

    /** Prints the line with how it stopped (null: at the end); the status to exit with at least. */
    public synchronized ExitStatus finish(String stopped, ExitStatus status) {
        printIfUnsaid(stopped);
        return status == ExitStatus.FAILURE ? status : status();
    }

    public synchronized void printIfUnsaid(String stopped) {
        if (!armed || said) return;
        said = true;
        LineOutput.standardOutput().line(line(stopped));
    }

    private String line(String stopped) {
        double seconds = (System.nanoTime() - start) / 1e9;
        StringBuilder line = new StringBuilder("replay: sent ").append(sent)
            .append(sent == 1 ? " datagram" : " datagrams").append(" (").append(bytes).append(" bytes) of ")
            .append(file).append(" to ").append(destination).append(String.format(" in %.3f s", seconds));
        if (allTooLong() > 0) {
            line.append("; skipped ").append(allTooLong()).append(" longer than the ").append(WireFormat.MAX_DATAGRAM)
                .append(" bytes the library sends");
        }
        if (otherKind > 0) {
            line.append("; left out ").append(otherKind).append(" of the other kind (")
                .append(kind == CapturedDatagram.Socket.UDS ? "udp" : "uds").append(", --kind picks it)");
        }
        if (cut > 0) {
            line.append("; left out ").append(cut).append(" cut short in the capture (--send-cut sends them)");
        }
        if (reader != null && reader.unknownLinkType() > 0) {
            line.append("; left out ").append(reader.unknownLinkType()).append(" of an unknown link type");
        }
        if (reader != null && reader.notDatagram() > 0) {
            line.append("; left out ").append(reader.notDatagram()).append(" that hold no datagram");
        }
        if (gapsCut > 0) {
            line.append("; cut ").append(gapsCut).append(gapsCut == 1 ? " gap" : " gaps").append(" to --max-gap ")
                .append(seconds(maxGap)).append(" s");
        }
        if (outOfOrder > 0) {
            line.append("; ").append(outOfOrder).append(" out of order (stamped before the one ahead, sent")
                .append(" without a wait)");
        }
        if (reader != null && reader.endCut() != null) line.append("; ").append(reader.endCut().describe());
        if (stopped != null) line.append("; ").append(stopped);
        return line.toString();
    }

    /** Nanoseconds as seconds, six digits at most: "10", "0.05". */
    public static String seconds(double nanos) {
        return new java.math.BigDecimal(nanos / 1e9).round(new java.math.MathContext(6)).stripTrailingZeros()
                .toPlainString();
    }
}
