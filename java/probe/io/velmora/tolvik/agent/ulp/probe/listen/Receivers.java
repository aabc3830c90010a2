package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.Native;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.time.Instant;
import java.util.List;

/**
 * listen's receiving threads, one a socket. Each sleeps in poll() until its
 * socket is readable and then takes its datagrams one by one as long as any
 * is waiting. Only this thread reads the socket, so a readable socket means a
 * datagram is waiting: when the library then returns nothing, it took that
 * datagram and dropped it. Records go to the {@link RecordWriter}, so that
 * taking a burst costs no more than the library's call and a queue entry per
 * datagram. The calls and the count hold this object's lock, so that the
 * library lines a call wrote are taken by that call's thread.
 */
final class Receivers {
    /**
     * Linux's FIONREAD on a datagram socket is the size of the next datagram
     * (elsewhere it may be every byte queued), which sizes a datagram the
     * library does not decode.
     */
    private static final boolean FIONREAD_IS_NEXT_DATAGRAM = "Linux".equals(System.getProperty("os.name"));
    /** How long a waiting thread sleeps at most before it looks whether it should stop. */
    static final long WAKE_MILLIS = 250;

    private final SocketService service;
    private final StandardOutputDiversion libraryLines;
    private final RecordWriter writer;
    private final LineOutput messages;
    private final Summary summary;
    private final long count;
    /** --pcap: where every datagram taken goes too; null without. */
    private final ListenCapture capture;
    private volatile String stopReason;

    Receivers(SocketService service, StandardOutputDiversion libraryLines, RecordWriter writer, LineOutput messages,
              Summary summary, long count, ListenCapture capture) {
        this.service = service;
        this.libraryLines = libraryLines;
        this.writer = writer;
        this.messages = messages;
        this.summary = summary;
        this.count = count;
        this.capture = capture;
    }

    /** Asks every thread to stop; the first reason given is the one the summary tells. */
    synchronized void stop(String reason) {
        if (stopReason == null) stopReason = reason;
    }

    String stopReason() {
        return stopReason;
    }

    /** The counts now, for --stats. */
    synchronized Summary.Snapshot snapshot() {
        return summary.snapshot();
    }

    /** The thread that receives on the socket ("uds" or "udp") until told to stop. */
    Thread receiver(String socket, int descriptor, long deadline) {
        Thread thread = new Thread(() -> receive(socket, descriptor, deadline), "dgramlink-probe-" + socket);
        thread.setDaemon(true);
        return thread;
    }

    private void receive(String socket, int fd, long deadline) {
        try {
            boolean ulp = socket.equals("uds");
            ByteBuffer[] peekBuffer = capture == null ? null : ListenCapture.buffer();
            while (stopReason == null) {
                // FIONREAD gives the next datagram's size; 0 is no datagram, or one of no bytes (poll tells).
                int waiting = Native.queuedBytes(fd);
                if (waiting == 0) {
                    if (!Native.waitReadable(fd, 0)) {
                        // Lines no call explains, taken under the lock the calls hold, so that
                        // a line is never taken away from the other socket's call that wrote it.
                        synchronized (this) {
                            queueLibraryLines(null, libraryLines.take(), Instant.now());
                        }
                        writer.handOver();
                        // Past the deadline too it goes on until told to stop, so that the stop has one reason.
                        long left = (deadline - System.nanoTime()) / 1_000_000;
                        if (!Native.waitReadable(fd, Math.max(1, Math.min(WAKE_MILLIS, left)))) continue;
                    }
                    // Readable: asked again, since a datagram that came after the first look has a size it
                    // could not see. The queue's head stays until it is taken.
                    waiting = Native.queuedBytes(fd);
                }
                // --pcap: the datagram looked at before the library takes it, written once it did.
                Native.Peeked peeked = capture == null ? null : capture.peek(fd, peekBuffer);
                synchronized (this) {
                    if (stopReason != null) return;
                    int size = FIONREAD_IS_NEXT_DATAGRAM ? waiting : -1;
                    if (ulp) takeUlp(size, fd, peeked);
                    else takeGpperfmon(size, fd, peeked);
                    if (summary.datagrams() == count) stop("count reached");
                }
                if (capture != null) {
                    capture.write(socket, peeked);
                    // A look or a write that failed ends the capture, and listen with it.
                    if (capture.failure() != null) stop(capture.readerGone() ? "output closed" : "capture failed");
                }
            }
        } catch (IOException e) {
            messages.line(Usage.prefix() + "waiting on the " + socket + " socket failed: " + Failure.reason(e));
            stop("the " + socket + " socket failed");
        } catch (ProbeException e) {
            messages.line(e.getMessage());
            stop("the library failed");
        } catch (InterruptedException e) {
            stop("interrupted");
        } finally {
            try {
                writer.handOver();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private void takeUlp(int waiting, int descriptor, Native.Peeked peeked) throws ProbeException, InterruptedException {
        NimbrelPacket packet = service.receive(descriptor);
        if (packet == null) {
            queueLibraryLines("uds", libraryLines.take(), Instant.now());
            throw ProbeException.failed(Usage.prefix() + "the library could not make a NimbrelPacket");
        }
        Received received = Received.ulp("uds", packet, waiting);
        // A decoded datagram comes without a line; anything else may have one, which goes first.
        if (received == null || received.kind != Received.Kind.ULP) {
            queueLibraryLines("uds", libraryLines.take(), received == null ? Instant.now() : received.time);
        }
        report(received == null ? null : received.control(peeked));
    }

    private void takeGpperfmon(int waiting, int descriptor, Native.Peeked peeked) throws InterruptedException {
        // The library does not say who sent a packet: the probe looks first and leaves it for the library.
        String sender = peeked != null ? peeked.ipSender() : Native.nextSender(descriptor);
        NodeMetric metric = service.receiveGpperfmon(descriptor);
        Received received = Received.gpperfmon("udp", metric);
        if (received != null && received.kind == Received.Kind.GPPERFMON) {
            report(received.from(sender).control(peeked));
            return;
        }
        List<String> lines = libraryLines.take();
        if (received == null) {
            String line = lines.isEmpty() ? null : lines.get(lines.size() - 1);
            int failed = line == null ? 0 : LibraryLineMatcher.receiveErrno(line);
            received = failed != 0 ? Received.failedGpperfmon("udp", failed)
                    : Received.droppedGpperfmon("udp", waiting, line);
        }
        queueLibraryLines("udp", lines, received.time);
        report(received.from(sender).control(peeked));
    }

    /** Queues the lines the library wrote during the call just made, ahead of its record and with its time. */
    void queueLibraryLines(String socket, List<String> lines, Instant time) throws InterruptedException {
        for (String line : lines) {
            summary.libraryLine();
            writer.queue(new RecordWriter.LibraryLine(time, socket, line));
        }
    }

    private void report(Received received) throws InterruptedException {
        if (received == null) return;
        summary.count(received);
        writer.queue(received);
    }

    /** The datagrams left on a socket (none for -1), taken off without decoding; -1 where that failed. */
    long drained(int descriptor) {
        if (descriptor < 0) return 0;
        try {
            return Native.drainQueue(descriptor, 1 << 20);
        } catch (IOException e) {
            messages.line(Usage.prefix() + "cannot count what was left unread: " + Failure.reason(e));
            return -1;
        }
    }
}
