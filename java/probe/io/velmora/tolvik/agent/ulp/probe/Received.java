package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;

import java.time.Instant;
import java.time.LocalTime;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;
import java.time.temporal.ChronoUnit;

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

    private Received(Kind kind, String socket, Instant time, NimbrelPacket packet, NodeMetric metric) {
        this.kind = kind;
        this.socket = socket;
        this.time = time;
        this.packet = packet;
        this.metric = metric;
    }

    /** What a {@code receive} record says; null for an idle socket. */
    static Received ulp(String socket, NimbrelPacket packet) {
        if (packet.ReceiveResult >= 0) return new Received(Kind.ULP, socket, Instant.now(), packet, null);
        if (packet.errno == UNSET_ULP.errno) return null; // nothing was waiting: the library wrote no errno
        Kind kind = packet.errno == Errno.EPROTO ? Kind.ULP_ERROR : Kind.RECEIVE_ERROR;
        return new Received(kind, socket, Instant.now(), packet, null);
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
        line.append(LocalTime.ofInstant(time, ZoneId.systemDefault()).format(CLOCK)).append(' ')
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
                if (payload.length > 0 && preview > 0) {
                    line.append(' ').append(hex(payload, preview)).append(" \"").append(printable(payload, preview))
                        .append('"');
                }
            }
            case ULP_ERROR -> {
                line.append(' ').append(Errno.name(errno())).append(" (").append(errno()).append(')');
                if (headerSet()) {
                    header(line);
                } else {
                    line.append(" no ULP header read (shorter than 64 bytes, or an unreadable signature)");
                }
            }
            case RECEIVE_ERROR -> line.append(' ').append(Errno.name(errno())).append(" (").append(errno()).append(')');
            case GPPERFMON -> line.append(' ').append(bytes()).append(" B tmid=").append(metric.tmid)
                    .append(" ssid=").append(metric.ssid).append(" ccnt=").append(metric.ccnt)
                    .append(" segid=").append(metric.segid).append(" nid=").append(metric.nid)
                    .append(" rowsout=").append(metric.rowsout)
                    .append(" at ").append(metric.sec).append('.').append(String.format("%06d", metric.usec));
            case GPPERFMON_REJECTED -> line.append(' ').append(bytes())
                    .append(" B not decoded (the library's line says why)");
        }
        return line.toString();
    }

    private void header(StringBuilder line) {
        StringBuilder quoted = new StringBuilder();
        Json.quote(quoted, packet.ULPHeaderSig);
        line.append(" sig=").append(quoted)
            .append(" count=").append(Integer.toUnsignedLong(packet.ULPHeaderCnt))
            .append(" seq=").append(Integer.toUnsignedLong(packet.ULPHeaderSeq));
    }

    Json json(int preview) {
        Json json = new Json().put("time", time.truncatedTo(ChronoUnit.MICROS).toString())
            .put("socket", socket).put("kind", kind.label);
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
                    .put("payloadText", printable(payload, preview));
            }
            case ULP_ERROR, RECEIVE_ERROR -> {
                json.put("errno", errno()).put("error", Errno.name(errno()));
                if (headerSet()) jsonHeader(json);
            }
            case GPPERFMON -> json.put("bytes", bytes()).put("tmid", metric.tmid).put("ssid", metric.ssid)
                    .put("ccnt", metric.ccnt).put("segid", metric.segid).put("nid", metric.nid)
                    .put("rowsout", metric.rowsout).put("sec", metric.sec).put("usec", metric.usec);
            case GPPERFMON_REJECTED -> json.put("bytes", bytes()).put("errno", errno());
        }
        return json;
    }

    private void jsonHeader(Json json) {
        json.put("signature", packet.ULPHeaderSig)
            .put("count", Integer.toUnsignedLong(packet.ULPHeaderCnt))
            .put("sequence", Integer.toUnsignedLong(packet.ULPHeaderSeq));
    }

    static String hex(byte[] bytes, int limit) {
        StringBuilder out = new StringBuilder();
        int n = Math.min(bytes.length, limit);
        for (int i = 0; i < n; i++) out.append(String.format("%02x", bytes[i] & 0xff));
        if (bytes.length > n) out.append("..");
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
        if (bytes.length > n) out.append("..");
        return out.toString();
    }
}
