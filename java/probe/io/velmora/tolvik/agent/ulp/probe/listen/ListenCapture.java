package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Native;
import io.velmora.tolvik.agent.ulp.probe.OwnedFile;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;

import io.velmora.tolvik.agent.ulp.capture.PcapngWriter;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Path;
import java.time.Instant;
import java.util.Arrays;

/**
 * listen --pcap FILE: every datagram listen takes, written to a pcapng
 * capture (java/capture's writer; docs/capture.md has the layout) with one
 * interface per socket. The library's receive takes a datagram and gives
 * neither all its bytes (at most 65,507) nor its sender, so each receiver
 * thread looks at the datagram first (recvmsg with MSG_PEEK, through the
 * probe's native helper), then lets the library take it, then writes what it
 * saw. The time of receipt is the kernel's stamp (SO_TIMESTAMPNS, or
 * SO_TIMESTAMP in microseconds on macOS), or the probe's clock when the
 * peek, just before the library's call, brought none.
 */
public final class ListenCapture {
    private final Path file;
    /** The capture file as made, removed by {@link #discard()} only while it is still that file; null for a stream. */
    private OwnedFile made;
    private final PcapngWriter writer;
    /** --pcap -: the standard output the capture streams to; null for a file. */
    private final CaptureStream stream;
    private volatile boolean readerWentAway;
    private PcapngWriter.Interface uds;
    private PcapngWriter.Interface udp;
    private int stampDigits = -1;
    private volatile String failure;
    private long written;
    private long clockStamped;

    private ListenCapture(Path file, PcapngWriter writer, CaptureStream stream) {
        this.file = file;
        this.writer = writer;
        this.stream = stream;
    }

    /** The refusal of a --pcap FILE that is there already (a capture is never overwritten). */
    public static ProbeException exists(Path file) {
        return Usage.refused("--pcap " + file + " exists; nothing was written (a capture is never"
                + " overwritten: give a new file)");
    }

    /** Creates the capture; a file (or anything) already at the path is a bad argument, as for --output. */
    static ListenCapture create(Path file, String application) throws ProbeException {
        try {
            ListenCapture capture = new ListenCapture(file, PcapngWriter.create(file, application), null);
            capture.made = OwnedFile.noted(file);
            return capture;
        } catch (FileAlreadyExistsException e) {
            throw exists(file);
        } catch (IOException e) {
            throw ProbeException.usage(Usage.prefix() + "cannot write --pcap " + file + ": " + Failure.reason(e));
        }
    }

    /** The capture as a stream on the standard output the probe was started with (--pcap -). */
    static ListenCapture toStream(CaptureStream stream, String application) throws ProbeException {
        try {
            return new ListenCapture(Path.of("-"), PcapngWriter.toStream(stream.output(), application), stream);
        } catch (IOException e) {
            if (stream.readerGone()) {
                // Nobody reads the stream (any more): listen stops at once, as for a reader that goes later.
                ListenCapture gone = new ListenCapture(Path.of("-"), null, stream);
                gone.failure = "cannot write --pcap standard output: " + Failure.reason(e);
                return gone;
            }
            throw ProbeException.failed(Usage.prefix() + "cannot write --pcap - (standard output): " + Failure.reason(e));
        }
    }

    /** A failure that is the stream's reader going away: the end of the live view, not a fault. */
    boolean readerGone() {
        return failure != null && streamReaderGone();
    }

    /** True once the stream's reader went away, told without writing to it; it stays true. */
    boolean streamReaderGone() {
        if (!readerWentAway && stream != null && stream.readerGone()) readerWentAway = true;
        return readerWentAway;
    }

    /** "FILE", or "standard output" for --pcap -. */
    private String name() {
        return stream != null ? "standard output" : file.toString();
    }

    /** The UNIX-domain socket's interface; its datagrams get the kernel's stamp from now on. */
    void addUds(String path, int descriptor) throws ProbeException {
        if (failure != null) return;
        try {
            uds = writer.udsInterface(path);
        } catch (IOException e) {
            failed(e);
        }
        stamps(descriptor);
    }

    /** The UDP socket's interface, named by the address it is bound to (numeric) and its port. */
    void addUdp(HostPort endpoint, int boundPort, int descriptor) throws ProbeException {
        if (failure != null) return;
        try {
            InetAddress address = InetAddress.getByName(endpoint.host());
            udp = writer.udpInterface(new InetSocketAddress(address, boundPort >= 0 ? boundPort : endpoint.port()));
        } catch (IOException e) {
            failed(e);
        }
        stamps(descriptor);
    }

    private void stamps(int descriptor) {
        try {
            stampDigits = Math.max(stampDigits, Native.stampReceipts(descriptor));
        } catch (IOException e) {
            stampDigits = Math.max(stampDigits, 0); // the probe's clock then
        }
    }

    /** A failed write of an interface: the end of listen, unless the stream's reader went away (exit 0 then). */
    private void failed(IOException e) throws ProbeException {
        failure = "cannot write --pcap " + name() + ": " + Failure.reason(e);
        if (!readerGone()) throw ProbeException.failed(Usage.prefix() + failure);
    }

    /** What the banner says of the capture. */
    String describe() {
        return "capturing to " + name() + " (times of receipt: "
                + (stampDigits == 9 ? "the kernel's stamps, in nanoseconds"
                : stampDigits == 6 ? "the kernel's stamps, in microseconds"
                : "the probe's clock, the kernel giving no stamps") + ")";
    }

    /** A receiver thread's own direct buffer, reused for every look. */
    static ByteBuffer[] buffer() {
        return new ByteBuffer[] {ByteBuffer.allocateDirect(1 << 16)};
    }

    /** The next datagram, looked at and left for the library; null when none is waiting or the look failed. */
    Native.Peeked peek(int descriptor, ByteBuffer[] buffer) {
        if (failure != null) return null;
        try {
            return Native.peek(descriptor, buffer);
        } catch (IOException e) {
            failure = "cannot look at the next datagram: " + Failure.reason(e);
            return null;
        }
    }

    /** Writes a datagram looked at on the socket ("uds" or "udp"); a failure ends the capture, and is kept. */
    void write(String socket, Native.Peeked datagram) {
        if (datagram == null || failure != null) return;
        long nanos = datagram.stampNanos();
        if (nanos < 0) {
            Instant now = Instant.now();
            nanos = now.getEpochSecond() * 1_000_000_000L + now.getNano();
            synchronized (this) {
                clockStamped++;
            }
        }
        String comment = comment(datagram);
        try {
            if (socket.equals("uds")) {
                uds.writeUds(nanos, datagram.bytes(), udsSender(datagram), comment);
            } else {
                InetSocketAddress sender = datagram.ipSocketAddress();
                // No IP sender known (none could be): the unspecified address of the listener's family, port 0.
                udp.writeUdp(nanos, datagram.bytes(), sender != null ? sender : new InetSocketAddress(0), comment);
            }
            synchronized (this) {
                written++;
            }
        } catch (IOException | RuntimeException e) {
            failure = "cannot write --pcap " + name() + ": " + Failure.reason(e);
        }
    }

    /**
     * The packet comment of a datagram that came with more than its bytes
     * (descriptors its sender passed, control data the kernel cut), so that
     * the capture shows what a sender tried; null for any other.
     */
    private static String comment(Native.Peeked datagram) {
        if (datagram.descriptors() == 0 && !datagram.controlLost()) return null;
        StringBuilder text = new StringBuilder("dgramlink-probe:");
        if (datagram.descriptors() > 0) {
            text.append(" the sender passed ").append(datagram.controlLost() ? "at least " : "")
                .append(datagram.descriptors()).append(datagram.descriptors() == 1 ? " descriptor" : " descriptors")
                .append(" (SCM_RIGHTS), closed at once");
        }
        if (datagram.controlLost()) {
            text.append(datagram.descriptors() > 0 ? ";" : "").append(" control data lost (MSG_CTRUNC)");
        }
        return text.toString();
    }

    /**
     * The sender's address as the capture holds it: a path without its zero
     * bytes, an abstract name (Linux: a leading zero byte) whole; null for
     * an unbound sender.
     */
    private static byte[] udsSender(Native.Peeked datagram) {
        byte[] address = datagram.address();
        if (datagram.family() != 1 || address.length == 0) return null;
        if (address[0] == 0) {
            // Linux's abstract namespace; elsewhere a leading zero is an empty path.
            return "Linux".equals(System.getProperty("os.name")) && address.length > 1 ? address : null;
        }
        int end = 0;
        while (end < address.length && address[end] != 0) end++;
        return Arrays.copyOf(address, end);
    }

    /** Why the capture stopped (a full disk), or null. */
    String failure() {
        return failure;
    }

    /** "N datagrams captured to FILE", for the summary. */
    synchronized String summary() {
        return "capture: " + written + (written == 1 ? " datagram" : " datagrams") + " written to " + name()
                + (clockStamped > 0 ? " (" + clockStamped + " stamped by the probe's clock)" : "");
    }

    /** Closes and removes a capture file this listener has just made and written no datagram to. */
    void discard() {
        // Removed while still open, so that its inode cannot have gone to another file; one that another
        // process has put at the path since, or one that cannot be removed (it holds the header alone), stays.
        if (made != null) made.remove();
        close();
    }

    /** Closes the file after the block under way; called once listen is done, or from the shutdown hook. */
    void close() {
        try {
            if (writer != null) writer.close();
        } catch (IOException e) {
            if (failure == null) failure = "cannot close --pcap " + name() + ": " + Failure.reason(e);
        }
        if (stream != null) stream.close();
    }
}
