package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;
import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon;
import io.velmora.tolvik.agent.ulp.wire.WireFormat.Ulp;

import java.nio.charset.StandardCharsets;

/**
 * What the benchmark sends (built by the shared {@link WireFormat}), and the
 * checks every received record must pass.
 */
final class Datagrams {
    private Datagrams() {}

    static final int ULP_HEADER = Ulp.ULP_HEADER;
    static final int PACKET_HEADER = Ulp.PACKET_HEADER;
    static final int MAX_DATAGRAM = WireFormat.MAX_DATAGRAM;
    static final String SIGNATURE = "dgramlink-bench-ulp";
    static final int VERSION = 3;
    static final int TYPE = 0xBEEF;

    static final Gpperfmon.Executor EXECUTOR =
            new Gpperfmon.Executor(1_700_000_001, 4242, -70_007, (short) 12, (short) 345, 0x0123_4567_89AB_CDEFL);

    /** A whole ULP packet in one datagram of `size` bytes: count 1, sequence 1. */
    static byte[] ulp(int size) {
        byte[] payload = new byte[size - Ulp.FIRST_HEADERS];
        for (int i = 0; i < payload.length; i++) payload[i] = payloadByte(Ulp.FIRST_HEADERS + i);
        return Ulp.datagram(SIGNATURE.getBytes(StandardCharsets.US_ASCII), 1, 1, VERSION, TYPE, payload.length,
                payload, 0, payload.length);
    }

    static byte payloadByte(int offset) {
        return (byte) (offset * 31 + 7);
    }

    /** Everything a receive of {@link #ulp(int)} must have set. */
    static boolean matchesUlp(NimbrelPacket p, int size) {
        if (p == null || p.ReceiveResult != size || p.ULPHeaderCnt != 1 || p.ULPHeaderSeq != 1) return false;
        int payload = size - ULP_HEADER - PACKET_HEADER;
        byte[] data = p.ReceivingDataBuffer;
        return p.PacketHeaderVersion == VERSION && p.PacketHeaderType == TYPE && p.PacketHeaderLength == payload
                && data != null && data.length == payload
                && (payload == 0 || data[payload - 1] == payloadByte(size - 1))
                && SIGNATURE.equals(p.ULPHeaderSig);
    }

    /** A type-4 gpperfmon packet of `size` bytes (at least 152). */
    static byte[] gpperfmon(int size) {
        return Gpperfmon.packet(Gpperfmon.MAGIC, Gpperfmon.VERSION, Gpperfmon.EXECUTOR_TYPE, EXECUTOR, size);
    }

    static boolean matchesGpperfmon(NodeMetric m, int size) {
        Gpperfmon.Executor e = EXECUTOR;
        return m != null && m.ReceiveResult == size && m.errno == 0 && m.tmid == e.tmid() && m.ssid == e.ssid()
                && m.ccnt == e.ccnt() && m.segid == e.segid() && m.nid == e.nid() && m.rowsout == e.rowsout()
                && m.sec > 1_600_000_000L && m.usec >= 0 && m.usec < 1_000_000;
    }
}
