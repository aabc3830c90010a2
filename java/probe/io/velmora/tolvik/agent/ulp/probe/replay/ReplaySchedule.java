package io.velmora.tolvik.agent.ulp.probe.replay;

import io.velmora.tolvik.agent.ulp.capture.CapturedDatagram;

import java.math.BigDecimal;

/**
 * When each datagram is due, in nanoseconds after the start: its recorded
 * gap after the one before (cut to the longest gap; none for a datagram
 * without a time, or one stamped before the one ahead of it, which is
 * counted out of order), or the next slot at a rate. A gap is worked out
 * exactly from the two stamps as the capture holds them (unsigned, each in
 * its interface's units) and only then cut, so no stamp can make it wrap;
 * the schedule only grows, and saturates.
 */
public final class ReplaySchedule {
    /** The longest gap of none: every gap as recorded. */
    public static final long NO_MAX_GAP = Long.MAX_VALUE;

    private final double rate;
    private final long maxGap;
    private final ReplayTally tally;
    private long due;
    private CapturedDatagram previous;

    /** At rate datagrams a second (at most 0: the recorded times), each gap cut to maxGap nanoseconds. */
    public ReplaySchedule(double rate, long maxGap, ReplayTally tally) {
        this.rate = rate;
        this.maxGap = maxGap;
        this.tally = tally;
    }

    /** When the datagram is due, after sent datagrams have gone. */
    long due(CapturedDatagram datagram, long sent) {
        if (rate > 0) {
            due = saturated((double) sent * 1e9 / rate);
        } else if (datagram.stamped()) {
            if (previous != null) due = saturatedSum(due, gap(previous, datagram));
            previous = datagram;
        }
        return due;
    }

    /**
     * The wait from one stamped datagram to the next, in whole nanoseconds:
     * the true gap, cut to --max-gap (counted); 0 when the next is stamped
     * before (counted out of order).
     */
    private long gap(CapturedDatagram from, CapturedDatagram to) {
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
