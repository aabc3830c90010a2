package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** The datagrams the benchmark sends, and the checks every received record must pass. */
final class Datagrams {
    private Datagrams() {}

    static final int ULP_HEADER = 64;
    static final int PACKET_HEADER = 8;
    static final int MAX_DATAGRAM = 65507;
    static final String SIGNATURE = "dgramlink-bench-ulp";
    static final int VERSION = 3;
    static final int TYPE = 0xBEEF;

    static final int GP_MAGIC = 0x78ab928d;
    static final int GP_TMID = 1_700_000_001;
    static final int GP_SSID = 4242;
    static final int GP_CCNT = -70_007;
    static final short GP_SEGID = 12;
    static final short GP_NID = 345;
    static final long GP_ROWSOUT = 0x0123_4567_89AB_CDEFL;

    /** A whole ULP packet in one datagram of `size` bytes: count 1, sequence 1. */
    static byte[] ulp(int size) {
        ByteBuffer b = ByteBuffer.allocate(size).order(ByteOrder.nativeOrder());
        byte[] sig = SIGNATURE.getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        b.put(sig).put((byte) 0);
        b.putInt(56, 1).putInt(60, 1);
        b.putShort(64, (short) VERSION).putShort(66, (short) TYPE).putInt(68, size - ULP_HEADER - PACKET_HEADER);
        for (int i = ULP_HEADER + PACKET_HEADER; i < size; i++) b.put(i, payloadByte(i));
        return b.array();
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
        ByteBuffer b = ByteBuffer.allocate(size).order(ByteOrder.nativeOrder());
        b.putInt(0, GP_MAGIC).putShort(4, (short) 5).putShort(6, (short) 4);
        b.putInt(8, GP_TMID).putInt(12, GP_SSID).putInt(16, GP_CCNT).putShort(20, GP_SEGID).putShort(28, GP_NID);
        b.putLong(144, GP_ROWSOUT);
        return b.array();
    }

    static boolean matchesGpperfmon(NodeMetric m, int size) {
        return m != null && m.ReceiveResult == size && m.errno == 0 && m.tmid == GP_TMID && m.ssid == GP_SSID
                && m.ccnt == GP_CCNT && m.segid == GP_SEGID && m.nid == GP_NID && m.rowsout == GP_ROWSOUT
                && m.sec > 1_600_000_000L && m.usec >= 0 && m.usec < 1_000_000;
    }
}
