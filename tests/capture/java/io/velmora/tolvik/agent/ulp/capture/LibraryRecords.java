package io.velmora.tolvik.agent.ulp.capture;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The library's own records of a datagram, as the probe's JSON gives their
 * values (count, sequence and length unsigned), under the names of the
 * dissector's fields: what tshark must show for the same bytes.
 */
final class LibraryRecords {
    private LibraryRecords() {}

    /** Linux's EPROTO: the errno of every ULP datagram the library rejects. */
    private static final int EPROTO = 71;
    private static final NimbrelPacket UNSET_ULP = new NimbrelPacket();
    private static final NodeMetric UNSET_METRIC = new NodeMetric();

    /** The library, loaded from the path the system property dgramlink.library names, as the agent loads it. */
    static SocketService load() {
        System.load(System.getProperty("dgramlink.library"));
        return new SocketService();
    }

    /** A verdict and the fields: rejected when the library took the datagram and refused it. */
    record Record(boolean rejected, Map<String, String> fields) {}

    static Record ulp(NimbrelPacket packet) {
        Map<String, String> fields = new LinkedHashMap<>();
        boolean rejected = packet.ReceiveResult < 0;
        if (rejected && packet.errno != EPROTO) throw new AssertionError("receive failed: errno " + packet.errno);
        if (!rejected || !packet.ULPHeaderSig.equals(UNSET_ULP.ULPHeaderSig)) {
            fields.put("dgramlink-ulp.signature", packet.ULPHeaderSig);
            fields.put("dgramlink-ulp.count", Long.toString(Integer.toUnsignedLong(packet.ULPHeaderCnt)));
            fields.put("dgramlink-ulp.sequence", Long.toString(Integer.toUnsignedLong(packet.ULPHeaderSeq)));
        }
        if (!rejected) {
            if (packet.ULPHeaderSeq == 1) {
                fields.put("dgramlink-ulp.version", Integer.toString(packet.PacketHeaderVersion));
                fields.put("dgramlink-ulp.type", Integer.toString(packet.PacketHeaderType));
                fields.put("dgramlink-ulp.length", Long.toString(Integer.toUnsignedLong(packet.PacketHeaderLength)));
            }
            byte[] payload = packet.ReceivingDataBuffer;
            if (payload.length > 0) fields.put("dgramlink-ulp.payload", HexFormat.of().formatHex(payload));
            fields.put("dgramlink-ulp.payload_length", Integer.toString(payload.length));
        }
        return new Record(rejected, fields);
    }

    /** A gpperfmon packet: decoded only when the record carries the clock's reading (an executor record). */
    static Record gpperfmon(NodeMetric metric) {
        Map<String, String> fields = new LinkedHashMap<>();
        boolean decoded = metric != null && metric.ReceiveResult >= 0 && metric.sec != UNSET_METRIC.sec;
        if (decoded) {
            fields.put("dgramlink-gpperfmon.tmid", Integer.toString(metric.tmid));
            fields.put("dgramlink-gpperfmon.ssid", Integer.toString(metric.ssid));
            fields.put("dgramlink-gpperfmon.ccnt", Integer.toString(metric.ccnt));
            fields.put("dgramlink-gpperfmon.segid", Integer.toString(metric.segid));
            fields.put("dgramlink-gpperfmon.nid", Integer.toString(metric.nid));
            fields.put("dgramlink-gpperfmon.rowsout", Long.toString(metric.rowsout));
        }
        return new Record(!decoded, fields);
    }
}
