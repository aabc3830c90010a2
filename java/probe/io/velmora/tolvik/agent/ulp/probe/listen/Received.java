package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Errno;
import io.velmora.tolvik.agent.ulp.probe.Native;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import java.time.Instant;

/**
 * One thing a poll of a socket brought: a decoded record, a datagram the
 * library rejected, or a failed receive. The library's records say what
 * happened through the fields it wrote; a field it left alone keeps the
 * value the record's constructor gave it, which is how an idle poll and an
 * undecoded datagram are told apart.
 */
public final class Received {
    /** Why an ulp-error record without header fields has none, in text and in --json ("reason"). */
    static final String NO_ULP_HEADER = "no ULP header read (shorter than 64 bytes, or an unreadable signature)";
    public enum Kind {
        ULP("ulp"),
        ULP_ERROR("ulp-error"),
        GPPERFMON("gpperfmon"),
        GPPERFMON_REJECTED("gpperfmon-rejected"),
        GPPERFMON_DROPPED("gpperfmon-dropped"),
        RECEIVE_ERROR("receive-error");

        public final String label;

        Kind(String label) {
            this.label = label;
        }
    }

    private static final NimbrelPacket UNSET_ULP = new NimbrelPacket();
    private static final NodeMetric UNSET_METRIC = new NodeMetric();

    public final Kind kind;
    final String socket;
    final Instant time;
    public final NimbrelPacket packet;
    public final NodeMetric metric;
    /**
     * The size of a datagram the library did not decode, as the socket's
     * queue gave it before the call (-1 when not known); for a dropped
     * gpperfmon packet, why the library dropped it.
     */
    private final int undecodedBytes;
    final String dropReason;
    /** The UDP sender's address and port, where the probe could see it; else null. */
    String sender;

    /** This record with its sender's address (a UDP packet's), for the record and the summary. */
    Received from(String address) {
        sender = address;
        return this;
    }

    private Received(Kind kind, String socket, Instant time, NimbrelPacket packet, NodeMetric metric,
                     int undecodedBytes, String dropReason) {
        this.kind = kind;
        this.socket = socket;
        this.time = time;
        this.packet = packet;
        this.metric = metric;
        this.undecodedBytes = undecodedBytes;
        this.dropReason = dropReason;
    }

    private Received(Kind kind, String socket, Instant time, NimbrelPacket packet, NodeMetric metric) {
        this(kind, socket, time, packet, metric, -1, null);
    }

    /**
     * A gpperfmon packet that was taken off the socket while the library
     * returned nothing: with the library's line when it wrote one (too short,
     * a wrong magic number, a type outside 1..10, a datagram of no bytes), or
     * without (a type from 1 to 10 other than 4, which the library does not
     * decode and does not mention).
     */
    static Received droppedGpperfmon(String socket, int bytes, String libraryLine) {
        String reason;
        if (libraryLine == null) {
            reason = "a type other than 4 (the library decodes executor packets only, and says nothing of others)";
        } else if (LibraryLineMatcher.isShortPacketLine(libraryLine)) {
            reason = "shorter than " + WireFormat.Gpperfmon.MIN_SIZE + " bytes";
        } else if (LibraryLineMatcher.isBadMagicLine(libraryLine)) {
            reason = "a wrong magic number";
        } else if (LibraryLineMatcher.isBadTypeLine(libraryLine)) {
            reason = "a type outside 1..10";
        } else if (LibraryLineMatcher.isEmptyDatagramLine(libraryLine)) {
            reason = "no bytes";
            bytes = 0;
        } else {
            reason = "the library's line: " + libraryLine;
        }
        return new Received(Kind.GPPERFMON_DROPPED, socket, Instant.now(), null, null, bytes, reason);
    }

    /** A receive of the UDP socket that failed: the library's errno line, read back. */
    static Received failedGpperfmon(String socket, int errno) {
        NodeMetric metric = new NodeMetric();
        metric.ReceiveResult = -1;
        metric.errno = errno;
        return new Received(Kind.RECEIVE_ERROR, socket, Instant.now(), null, metric);
    }

    /** What a {@code receive} record says; null for an idle socket. */
    public static Received ulp(String socket, NimbrelPacket packet) {
        return ulp(socket, packet, -1);
    }

    /** The same, with the size of the datagram waiting before the call (-1 when not known). */
    public static Received ulp(String socket, NimbrelPacket packet, int waiting) {
        Received received;
        if (packet.ReceiveResult >= 0) {
            received = new Received(Kind.ULP, socket, Instant.now(), packet, null);
        } else if (packet.errno == UNSET_ULP.errno) {
            return null; // nothing was waiting: the library wrote no errno
        } else if (packet.errno == Errno.EPROTO) {
            received = new Received(Kind.ULP_ERROR, socket, Instant.now(), packet, null,
                    Math.min(waiting, WireFormat.MAX_DATAGRAM), null);
        } else {
            received = new Received(Kind.RECEIVE_ERROR, socket, Instant.now(), packet, null);
        }
        // Longer than one receive takes: the library saw its first 65,507 bytes only.
        if (waiting > WireFormat.MAX_DATAGRAM) received.sentBytes = waiting;
        return received;
    }

    /** The whole size of a datagram the receive cut to 65,507 bytes, or -1 when it was not cut. */
    int sentBytes = -1;

    /**
     * What the look before the library's receive (listen --pcap) saw besides
     * the bytes: the descriptors the sender passed with the datagram, each
     * closed at once (at least that many when the control data was lost),
     * and whether the kernel cut the control data. 0 and false without a look.
     */
    int passedDescriptors;
    boolean controlLost;

    /** This record with what the look at its datagram saw of the control data; unchanged for no look. */
    Received control(Native.Peeked peeked) {
        if (peeked != null) {
            passedDescriptors = peeked.descriptors();
            controlLost = peeked.controlLost();
        }
        return this;
    }

    /**
     * What a {@code receiveGpperfmon} result says; null when it gave none
     * (an idle socket, or a datagram the library dropped with a line of its own)
     * or a record for an idle socket.
     */
    public static Received gpperfmon(String socket, NodeMetric metric) {
        if (metric == null) return null;
        if (metric.ReceiveResult < 0) {
            if (metric.errno == UNSET_METRIC.errno || metric.errno == Errno.EAGAIN) return null;
            return new Received(Kind.RECEIVE_ERROR, socket, Instant.now(), null, metric);
        }
        // Only a decoded executor record carries the clock reading.
        Kind kind = metric.sec == UNSET_METRIC.sec ? Kind.GPPERFMON_REJECTED : Kind.GPPERFMON;
        return new Received(kind, socket, Instant.now(), null, metric);
    }

    /** The datagram's size in bytes, or -1 when the library does not say. */
    public int bytes() {
        if (kind == Kind.GPPERFMON_DROPPED || kind == Kind.ULP_ERROR) return undecodedBytes;
        int result = packet != null ? packet.ReceiveResult : metric.ReceiveResult;
        return result >= 0 ? result : -1;
    }

    public int errno() {
        return packet != null ? packet.errno : metric.errno;
    }

    /** True when the library set signature, count and sequence of an erroneous datagram. */
    public boolean headerSet() {
        return packet != null && packet.ULPHeaderSig != UNSET_ULP.ULPHeaderSig;
    }

    boolean firstDatagram() {
        return packet != null && packet.ULPHeaderSeq == 1;
    }

    public byte[] payload() {
        return packet != null && packet.ReceivingDataBuffer != null ? packet.ReceivingDataBuffer : new byte[0];
    }
}
