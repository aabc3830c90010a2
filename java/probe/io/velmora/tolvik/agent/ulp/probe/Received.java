package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import java.time.Instant;
import java.time.LocalTime;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;

/**
 * One thing a poll of a socket brought: a decoded record, a datagram the
 * library rejected, or a failed receive. The library's records say what
 * happened through the fields it wrote; a field it left alone keeps the
 * value the record's constructor gave it, which is how an idle poll and an
 * undecoded datagram are told apart.
 */
final class Received {
    enum Kind {
        ULP("ulp"),
        ULP_ERROR("ulp-error"),
        GPPERFMON("gpperfmon"),
        GPPERFMON_REJECTED("gpperfmon-rejected"),
        GPPERFMON_DROPPED("gpperfmon-dropped"),
        RECEIVE_ERROR("receive-error");

        final String label;

        Kind(String label) {
            this.label = label;
        }
    }

    private static final NimbrelPacket UNSET_ULP = new NimbrelPacket();
    private static final NodeMetric UNSET_METRIC = new NodeMetric();
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss.SSS");

    final Kind kind;
    final String socket;
    final Instant time;
    final NimbrelPacket packet;
    final NodeMetric metric;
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

    private static final String GPPERFMON_LINE = "Java_SocketService_receiveGpperfmon ERROR: Received ";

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
        } else if (libraryLine.startsWith(GPPERFMON_LINE + "an unexpectedly short")) {
            reason = "shorter than " + WireFormat.Gpperfmon.MIN_SIZE + " bytes";
        } else if (libraryLine.startsWith(GPPERFMON_LINE + "a gpperfmon packet with invalid magic")) {
            reason = "a wrong magic number";
        } else if (libraryLine.startsWith(GPPERFMON_LINE + "a gpperfmon packet of invalid type")) {
            reason = "a type outside 1..10";
        } else if (libraryLine.startsWith("errno: 0 ")) {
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
    static Received ulp(String socket, NimbrelPacket packet) {
        return ulp(socket, packet, -1);
    }

    /** The same, with the size of the datagram waiting before the call (-1 when not known). */
    static Received ulp(String socket, NimbrelPacket packet, int waiting) {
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
    private int sentBytes = -1;

    private void cut(StringBuilder line) {
        if (sentBytes < 0) return;
        line.append(" CUT: the datagram held ").append(sentBytes).append(" B, the receive took its first ")
            .append(WireFormat.MAX_DATAGRAM).append(" B");
        if (kind == Kind.ULP_ERROR && headerSet()) line.append(" (a length past them is why the library refused it)");
    }

    /**
     * What a {@code receiveGpperfmon} result says; null when it gave none
     * (an idle socket, or a datagram the library dropped with a line of its own)
     * or a record for an idle socket.
     */
    static Received gpperfmon(String socket, NodeMetric metric) {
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
    int bytes() {
        if (kind == Kind.GPPERFMON_DROPPED || kind == Kind.ULP_ERROR) return undecodedBytes;
        int result = packet != null ? packet.ReceiveResult : metric.ReceiveResult;
        return result >= 0 ? result : -1;
    }

    int errno() {
        return packet != null ? packet.errno : metric.errno;
    }

    /** True when the library set signature, count and sequence of an erroneous datagram. */
    boolean headerSet() {
        return packet != null && packet.ULPHeaderSig != UNSET_ULP.ULPHeaderSig;
    }

    boolean firstDatagram() {
        return packet != null && packet.ULPHeaderSeq == 1;
    }

    byte[] payload() {
        return packet != null && packet.ReceivingDataBuffer != null ? packet.ReceivingDataBuffer : new byte[0];
    }

    String text(int preview) {
        StringBuilder line = new StringBuilder();
        line.append(clockTime(time)).append(' ')
            .append(socket).append(' ').append(kind.label);
        switch (kind) {
            case ULP -> {
                line.append(' ').append(bytes()).append(" B");
                header(line);
                if (firstDatagram()) {
                    line.append(" version=").append(packet.PacketHeaderVersion)
                        .append(" type=").append(packet.PacketHeaderType)
                        .append(" length=").append(Integer.toUnsignedLong(packet.PacketHeaderLength));
                }
                byte[] payload = payload();
                line.append(" payload=").append(payload.length).append(" B");
                cut(line);
                if (payload.length > 0 && preview > 0) {
                    // ".." after the hex and after the quotes, where no payload byte can stand, marks a cut
                    String cut = payload.length > preview ? ".." : "";
                    line.append(' ').append(hex(payload, preview)).append(cut).append(" \"")
                        .append(printable(payload, preview)).append('"').append(cut);
                }
            }
            case ULP_ERROR -> {
                if (bytes() >= 0) line.append(' ').append(bytes()).append(" B");
                line.append(' ').append(Errno.describe(errno()));
                if (headerSet()) {
                    header(line);
                } else {
                    line.append(" no ULP header read (shorter than 64 bytes, or an unreadable signature)");
                }
                cut(line);
            }
            case RECEIVE_ERROR -> line.append(' ').append(Errno.describe(errno()));
            case GPPERFMON -> line.append(' ').append(bytes()).append(" B tmid=").append(metric.tmid)
                    .append(" ssid=").append(metric.ssid).append(" ccnt=").append(metric.ccnt)
                    .append(" segid=").append(metric.segid).append(" nid=").append(metric.nid)
                    .append(" rowsout=").append(metric.rowsout)
                    .append(" at ").append(stampTime(metric.sec, metric.usec).replace('T', ' ').replace("Z", " UTC"))
                    .append(" (").append(metric.sec).append('.').append(String.format("%06d", metric.usec)).append(')');
            case GPPERFMON_REJECTED -> line.append(' ').append(bytes())
                    .append(" B not decoded (the library's line says why)");
            case GPPERFMON_DROPPED -> {
                if (bytes() >= 0) line.append(' ').append(bytes()).append(" B");
                line.append(" dropped by the library: ").append(dropReason);
            }
        }
        if (sender != null) line.append(" from ").append(sender);
        return line.toString();
    }

    /**
     * A payload as a hex dump, one line of 16 bytes each after a newline:
     * "  0000  61 62 ... 70  abcdefghijklmnop"; "" for no payload.
     */
    static String hexDump(byte[] payload) {
        StringBuilder dump = new StringBuilder();
        for (int at = 0; at < payload.length; at += 16) {
            dump.append(String.format("%n  %04x ", at));
            StringBuilder text = new StringBuilder();
            for (int i = at; i < at + 16; i++) {
                if (i < payload.length) {
                    int b = payload[i] & 0xff;
                    dump.append(String.format(" %02x", b));
                    text.append(b >= 0x20 && b < 0x7f ? (char) b : '.');
                } else {
                    dump.append("   ");
                }
            }
            dump.append("  ").append(text);
        }
        return dump.toString();
    }

    private void header(StringBuilder line) {
        StringBuilder quoted = new StringBuilder();
        Json.quote(quoted, packet.ULPHeaderSig);
        line.append(" sig=").append(quoted)
            .append(" count=").append(Integer.toUnsignedLong(packet.ULPHeaderCnt))
            .append(" seq=").append(Integer.toUnsignedLong(packet.ULPHeaderSeq));
    }

    Json json(int preview) {
        Json json = new Json().put("time", isoTime(time))
            .put("socket", socket).put("kind", kind.label);
        if (sentBytes >= 0) json.put("cut", true).put("sentBytes", sentBytes);
        if (sender != null) json.put("from", sender);
        switch (kind) {
            case ULP -> {
                json.put("bytes", bytes());
                jsonHeader(json);
                if (firstDatagram()) {
                    json.put("version", packet.PacketHeaderVersion).put("type", packet.PacketHeaderType)
                        .put("length", Integer.toUnsignedLong(packet.PacketHeaderLength));
                }
                byte[] payload = payload();
                json.put("payloadBytes", payload.length)
                    .put("payloadHex", hex(payload, preview))
                    .put("payloadText", printable(payload, preview))
                    .put("previewCut", payload.length > preview);
            }
            case ULP_ERROR, RECEIVE_ERROR -> {
                if (kind == Kind.ULP_ERROR && bytes() >= 0) json.put("bytes", bytes());
                json.put("errno", errno()).put("error", Errno.name(errno())).put("errorText", Errno.text(errno()));
                if (headerSet()) jsonHeader(json);
            }
            case GPPERFMON_DROPPED -> {
                if (bytes() >= 0) json.put("bytes", bytes());
                json.put("reason", dropReason);
            }
            case GPPERFMON -> json.put("bytes", bytes()).put("tmid", metric.tmid).put("ssid", metric.ssid)
                    .put("ccnt", metric.ccnt).put("segid", metric.segid).put("nid", metric.nid)
                    .put("rowsout", metric.rowsout).put("sec", metric.sec).put("usec", metric.usec)
                    .put("stampTime", stampTime(metric.sec, metric.usec));
            case GPPERFMON_REJECTED -> json.put("bytes", bytes()).put("errno", errno());
        }
        return json;
    }

    /** The local time of day to the millisecond ("03:04:05.123"), as text lines show it. */
    static String clockTime(Instant time) {
        return LocalTime.ofInstant(time, ZoneId.systemDefault()).format(CLOCK);
    }

    /**
     * The library's clock stamp of a gpperfmon record (seconds and
     * microseconds since 1970) in UTC, ISO 8601 ("2026-01-02T03:04:05.123456Z").
     */
    static String stampTime(long sec, long usec) {
        try {
            String whole = Instant.ofEpochSecond(sec).toString();
            return whole.substring(0, whole.length() - 1) + String.format(".%06dZ", usec);
        } catch (java.time.DateTimeException e) {
            return "out of range";
        }
    }

    private static long cachedSecond = Long.MIN_VALUE;
    private static String cachedPrefix;

    /** The time in UTC, ISO 8601 to the microsecond ("2026-01-02T03:04:05.123456Z"); one formatting a second. */
    static synchronized String isoTime(Instant time) {
        if (time.getEpochSecond() != cachedSecond) {
            cachedSecond = time.getEpochSecond();
            String whole = Instant.ofEpochSecond(cachedSecond).toString(); // "...T03:04:05Z"
            cachedPrefix = whole.substring(0, whole.length() - 1);
        }
        int micros = time.getNano() / 1000;
        StringBuilder out = new StringBuilder(cachedPrefix.length() + 8).append(cachedPrefix).append('.');
        for (int scale = 100_000; scale > 0; scale /= 10) out.append((char) ('0' + micros / scale % 10));
        return out.append('Z').toString();
    }

    private void jsonHeader(Json json) {
        json.put("signature", packet.ULPHeaderSig)
            .put("count", Integer.toUnsignedLong(packet.ULPHeaderCnt))
            .put("sequence", Integer.toUnsignedLong(packet.ULPHeaderSeq));
    }

    /** The first bytes in hex. */
    static String hex(byte[] bytes, int limit) {
        StringBuilder out = new StringBuilder();
        int n = Math.min(bytes.length, limit);
        for (int i = 0; i < n; i++) {
            out.append(Character.forDigit((bytes[i] >> 4) & 0xf, 16)).append(Character.forDigit(bytes[i] & 0xf, 16));
        }
        return out.toString();
    }

    /** The first bytes as text, every byte that is not printable ASCII shown as '.'. */
    static String printable(byte[] bytes, int limit) {
        StringBuilder out = new StringBuilder();
        int n = Math.min(bytes.length, limit);
        for (int i = 0; i < n; i++) {
            int b = bytes[i] & 0xff;
            out.append(b >= 0x20 && b < 0x7f ? (char) b : '.');
        }
        return out.toString();
    }
}
