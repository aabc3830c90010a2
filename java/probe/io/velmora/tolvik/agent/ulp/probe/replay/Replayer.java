package io.velmora.tolvik.agent.ulp.probe.replay;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.Pacing;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.TextEscape;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;

import io.velmora.tolvik.agent.ulp.capture.CapturedDatagram;
import io.velmora.tolvik.agent.ulp.capture.PcapngFormatException;
import io.velmora.tolvik.agent.ulp.capture.PcapngReader;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import java.io.IOException;
import java.nio.file.Path;

/** Replay: opens the capture, then sends the datagrams of the kind chosen, on their schedule, and counts. */
public final class Replayer {
    private Replayer() {}

    /**
     * What to replay and where, as replay's command line gave it: to as given
     * (for the last line), with udp or path the destination (the other null);
     * rate at most 0 for the recorded times; maxGap in nanoseconds,
     * {@link ReplaySchedule#NO_MAX_GAP} for none; library null for the default
     * search.
     */
    public record Settings(Path file, String to, HostPort udp, SocketAddressUds path, CapturedDatagram.Socket kind,
                           double rate, long maxGap, boolean sendCut, String library) {}

    /** Replays the capture as the settings say; the last line comes however it ends once the capture is open. */
    public static ExitStatus run(Settings settings) throws ProbeException {
        String fileText = settings.file().toString();
        Lifecycle lifecycle = new Lifecycle();
        ReplayTally tally = new ReplayTally(fileText, settings.to(), settings.kind(), settings.maxGap());
        Runnable stoppedLine = () -> {
            if (lifecycle.stopRequested()) tally.printIfUnsaid("interrupted");
        };
        lifecycle.onExit(stoppedLine);
        try {
            PcapngReader reader = CaptureInput.open(fileText, settings.file(), tally);
            lifecycle.onExit(() -> {
                try {
                    reader.close();
                } catch (IOException e) {
                    // read-only: nothing is lost
                }
            });
            ReplaySender sender = settings.udp() != null ? ReplaySender.toUdp(settings.udp(), lifecycle)
                    : ReplaySender.toSocketPath(settings.library(), settings.path(), lifecycle);
            tally.destination(sender.describe());
            // Newest first in the shutdown hook: the count comes before the socket is closed under a send.
            lifecycle.onExit(stoppedLine);
            return replay(settings, reader, new ReplaySchedule(settings.rate(), settings.maxGap(), tally), sender,
                    lifecycle, tally);
        } finally {
            lifecycle.finish();
        }
    }

    /** Sends the chosen datagrams on the schedule, and ends with the last line. */
    private static ExitStatus replay(Settings settings, PcapngReader reader, ReplaySchedule schedule,
                                     ReplaySender sender, Lifecycle lifecycle, ReplayTally tally) throws ProbeException {
        String file = settings.file().toString();
        long start = System.nanoTime();
        tally.start(start, reader);
        try {
            for (CapturedDatagram datagram; (datagram = reader.next()) != null; ) {
                if (lifecycle.stopRequested()) return tally.finish("interrupted", ExitStatus.SUCCESS);
                if (datagram.socket() != settings.kind()) {
                    tally.otherKind();
                    continue;
                }
                if (datagram.cut() && !settings.sendCut()) {
                    tally.cut();
                    continue;
                }
                if (datagram.bytes().length > WireFormat.MAX_DATAGRAM) {
                    tally.tooLong();
                    continue;
                }
                long due = schedule.due(datagram, tally.sent());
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
            throw ProbeException.failed(CaptureInput.cannotRead(file) + e.getMessage());
        } catch (IOException e) {
            tally.finish("stopped: the capture cannot be read", ExitStatus.FAILURE);
            throw ProbeException.failed(Usage.prefix() + "cannot read the capture " + TextEscape.text(file)
                    + " after "
                    + tally.sent() + " datagram(s) sent: " + Failure.reason(e));
        }
        return tally.finish(null, ExitStatus.SUCCESS);
    }
}
