package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Library;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.Native;
import io.velmora.tolvik.agent.ulp.probe.Pacing;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.sockets.SocketPaths;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * The listener: binds the sockets, and only then creates its files (the
 * records' and the capture's), so that a failure before leaves them as they
 * were; then runs the receivers and the writer until it is told to stop, and
 * summarises. Its command line is checked before it starts.
 */
public final class Listener {
    /**
     * What to listen on and where to write, as listen's command line gave it:
     * uds or udp null for none; mode null for the library's; pcap null for no
     * capture, - for a stream on standard output; output null for the records
     * on standard output; count and seconds at most 0 for no limit; stats at
     * most 0 for no statistics lines.
     */
    public record Settings(SocketAddressUds uds, boolean takeOver, Set<PosixFilePermission> mode, HostPort udp,
                           int udpBufferBytes, String library, Path pcap, Path output,
                           LineOutput.Existing whenOutputExists, boolean json, boolean hex,
                           int preview, long count, double seconds, double stats) {
        /** The capture goes to standard output as a stream: --pcap -. */
        boolean pcapToStandardOutput() {
            return pcap != null && pcap.toString().equals("-");
        }

        /** The words that name where the records go. */
        String outputName() {
            return output != null ? "--output " + output : "standard output";
        }
    }

    private final String prefix = Usage.prefix();
    private final Settings options;
    private final StandardOutputDiversion libraryLines;
    private final LineOutput messages = LineOutput.standardError();
    private final Summary summary = new Summary();

    private Listener(Settings options, StandardOutputDiversion libraryLines) {
        this.options = options;
        this.libraryLines = libraryLines;
    }

    /** Listens as the settings say until told to stop; a failure is a {@link ProbeException}. */
    public static ExitStatus run(Settings options) throws ProbeException {
        String prefix = Usage.prefix();
        SocketPaths.AtPath atPath = options.uds() == null ? SocketPaths.AtPath.NOTHING
                : SocketPaths.inspect("--uds", Paths.get(options.uds().path()));
        if (atPath == SocketPaths.AtPath.LIVE_SOCKET && !options.takeOver()) {
            throw ProbeException.failed(prefix + "a live socket is at --uds " + options.uds().path()
                    + ": a process is bound to it (a running agent, or another listener), and binding would cut it"
                    + " off its path; nothing was touched. Stop that process first, or give --take-over");
        }
        if (atPath == SocketPaths.AtPath.UNREACHABLE_SOCKET && !options.takeOver()) {
            throw ProbeException.failed(prefix + "a socket is at --uds " + options.uds().path() + " that this user"
                    + " may not connect to (it lacks write permission on it), so whether a process is bound to it"
                    + " cannot be told; nothing was touched. Run as its owner, or give --take-over to replace it");
        }
        if (!Native.available()) throw ProbeException.failed(prefix + Native.problem());
        // --pcap -: the capture keeps the real standard output, and descriptor 1 becomes standard error
        // before anything else can write there (the library's lines, the JVM's own output).
        CaptureStream captureStream = options.pcapToStandardOutput() ? CaptureStream.takeStandardOutput() : null;
        boolean standardOutputIsPipe = LineOutput.isPipe(Paths.get("/dev/fd/1"));
        StandardOutputDiversion lines;
        try {
            lines = StandardOutputDiversion.capture();
        } catch (IOException e) {
            throw ProbeException.failed(prefix + "cannot take the library's lines off standard output: "
                    + Failure.reason(e));
        }
        Lifecycle lifecycle = new Lifecycle();
        // Released last: descriptor 1 comes back after every library call is over.
        lifecycle.onExit(lines::close);
        try {
            return new Listener(options, lines).listen(atPath, lifecycle, captureStream, standardOutputIsPipe);
        } finally {
            lifecycle.finish();
        }
    }

    private ExitStatus listen(SocketPaths.AtPath atPath, Lifecycle lifecycle, CaptureStream captureStream,
                              boolean standardOutputIsPipe) throws ProbeException {
        SocketService service = Library.load(options.library());
        ListenSockets endpoints;
        try {
            endpoints = ListenSockets.bind(service, options.uds(), options.mode(), atPath, options.udp(),
                    options.udpBufferBytes(), lifecycle);
        } catch (ProbeException e) {
            // No file is made yet: the library's lines of the failed set-up go to standard error.
            for (String line : libraryLines.take()) {
                messages.line(RecordWriter.textOf(new RecordWriter.LibraryLine(Instant.now(), null, line)));
            }
            throw e;
        }
        // Every check has passed and every socket is bound: now the files.
        ListenCapture capture = options.pcap() == null ? null
                : captureStream != null ? ListenCapture.toStream(captureStream, Usage.tool())
                : ListenCapture.create(options.pcap(), Usage.tool());
        if (capture != null) lifecycle.onExit(capture::close);
        LineOutput file;
        try {
            file = options.output() == null ? null
                    : LineOutput.file("--output", options.output(), options.whenOutputExists());
        } catch (ProbeException e) {
            // The records cannot be written: the capture just made goes too, so that nothing is left behind.
            if (capture != null) capture.discard();
            throw e;
        }
        LineOutput records = (file != null ? file
                : LineOutput.descriptor(libraryLines.standardOutput()).toPipe(standardOutputIsPipe)).batched();
        lifecycle.onExit(records::close);
        boolean recordsToPipe = file == null && standardOutputIsPipe;

        RecordWriter writer = new RecordWriter(records, messages, options.json(), options.hex(), options.preview());
        for (String line : libraryLines.take()) {
            summary.libraryLine();
            writer.writeLibraryLine(new RecordWriter.LibraryLine(Instant.now(), null, line));
        }
        for (String note : endpoints.notes) messages.line(prefix + note);
        if (capture != null) {
            if (endpoints.udsDescriptor >= 0) capture.addUds(options.uds().path(), endpoints.udsDescriptor);
            if (endpoints.udpDescriptor >= 0) {
                capture.addUdp(options.udp(), endpoints.boundPort, endpoints.udpDescriptor);
            }
        }
        endpoints.announce(Library.loaded(), options.json(), records, messages);
        if (capture != null) messages.line(prefix + capture.describe());
        records.flush();

        Receivers receivers = new Receivers(service, libraryLines, writer, messages, summary, options.count(), capture);
        receive(receivers, writer, endpoints, lifecycle, records, recordsToPipe, capture);
        String leftInPlace = endpoints.releaseUds();
        if (leftInPlace != null) {
            messages.line(prefix + leftInPlace);
            summary.leftInPlace(leftInPlace);
        }

        if (options.json()) records.line(summary.json(receivers.stopReason()).toString());
        records.flush();
        // Ctrl-C in a terminal leaves "^C" echoed at the end of a line: the summary starts on a line of its own.
        if (receivers.stopReason().equals("interrupted") && Native.isTerminal(2)) messages.line("");
        messages.line(summary.text(receivers.stopReason()));
        if (capture != null) messages.line(capture.summary());
        lifecycle.finish();
        if (capture != null && capture.failure() != null && !capture.readerGone()) {
            throw ProbeException.failed(prefix + "the capture stopped: " + capture.failure()
                    + "; the datagrams after the failure are not in it");
        }
        if (records.failure() != null) {
            throw ProbeException.failed(prefix + "cannot write the records ("
                    + options.outputName() + "): "
                    + records.failure() + "; the records after the failure are lost");
        }
        return ExitStatus.SUCCESS;
    }

    /** Runs the receivers and the writer until a reason to stop comes, then drains and counts what was left. */
    private void receive(Receivers receivers, RecordWriter writer, ListenSockets endpoints, Lifecycle lifecycle,
                         LineOutput records, boolean recordsToPipe, ListenCapture capture) {
        long deadline = deadline(options.seconds());
        List<Thread> threads = new ArrayList<>();
        if (endpoints.udsDescriptor >= 0) threads.add(receivers.receiver("uds", endpoints.udsDescriptor, deadline));
        if (endpoints.udpDescriptor >= 0) threads.add(receivers.receiver("udp", endpoints.udpDescriptor, deadline));
        writer.start();
        for (Thread thread : threads) thread.start();
        long statsNanos = options.stats() > 0 ? (long) (options.stats() * 1e9) : -1;
        long nextStats = statsNanos > 0 ? System.nanoTime() + statsNanos : Long.MAX_VALUE;
        Summary.Snapshot lastStats = null;
        while (receivers.stopReason() == null) {
            if (System.nanoTime() >= nextStats) {
                Summary.Snapshot now = receivers.snapshot();
                messages.line(now.statsLine(lastStats, endpoints.dropsSinceBound()));
                lastStats = now;
                nextStats += statsNanos;
            }
            if (lifecycle.stopRequested()) receivers.stop("interrupted");
            else if (records.broken()) receivers.stop(records.failure() == null ? "output closed" : "output failed");
            // The reader of the records (or of the capture stream) went away while no datagram came to
            // tell it (| head, Wireshark quit): stop now, not at the next datagram.
            else if (recordsToPipe && libraryLines.standardOutputReaderGone()) receivers.stop("output closed");
            else if (capture != null && capture.streamReaderGone()) receivers.stop("output closed");
            else if (System.nanoTime() >= deadline) receivers.stop("seconds elapsed");
            else if (threads.stream().noneMatch(Thread::isAlive)) receivers.stop("receivers ended");
            else Pacing.sleep(Math.min(Receivers.WAKE_MILLIS, Math.max(1, (Math.min(deadline, nextStats)
                    - System.nanoTime()) / 1_000_000)));
        }
        join(threads);
        // Reading has stopped: the kernel's drops are counted up to now, and what is still queued is
        // taken off without decoding and reported as left unread, not as dropped.
        long drops = endpoints.dropsSinceBound();
        summary.leftUnread(drainedUds(receivers, endpoints.udsDescriptor), receivers.drained(endpoints.udpDescriptor));
        writer.finish();
        if (endpoints.udpDescriptor >= 0) summary.kernelDrops(drops);
    }

    /**
     * What was left on the UNIX-domain socket, counted after it stops taking
     * datagrams: a sender blocked on its full queue would otherwise fill it
     * again between the count and the close, and those datagrams, which the
     * sender was told went out, would be counted nowhere. Drained before the
     * shutdown as well, since macOS drops the queue at a shutdown.
     */
    private long drainedUds(Receivers receivers, int descriptor) {
        if (descriptor < 0) return 0;
        long before = receivers.drained(descriptor);
        try {
            Native.stopArrivals(descriptor);
        } catch (IOException e) {
            messages.line(prefix + "cannot stop the UNIX-domain socket taking datagrams: " + Failure.reason(e));
        }
        long after = receivers.drained(descriptor);
        return before < 0 || after < 0 ? -1 : before + after;
    }

    /** System.nanoTime() after that many seconds, Long.MAX_VALUE for none (or for centuries, which would overflow). */
    private static long deadline(double seconds) {
        long now = System.nanoTime();
        double nanos = seconds * 1e9;
        return seconds <= 0 || nanos >= (double) (Long.MAX_VALUE - now) ? Long.MAX_VALUE : now + (long) nanos;
    }

    private static void join(List<Thread> threads) {
        for (Thread thread : threads) {
            try {
                thread.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }
}
