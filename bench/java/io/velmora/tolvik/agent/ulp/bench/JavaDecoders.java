package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.time.Instant;

/**
 * What a Java program does with a datagram it received into a buffer through
 * another library: the same fields decoded by the same rules into the same
 * record classes, so the peers' results are checked like the library's.
 */
final class JavaDecoders {
    private JavaDecoders() {}

    private static final int EPROTO = 71;

    /** The buffer holds `received` bytes from index 0, in native byte order. */
    static NimbrelPacket ulp(ByteBuffer b, int received, byte[] scratch) {
        NimbrelPacket p = new NimbrelPacket();
        p.ReceiveResult = received;
        int end = -1;
        if (received >= Datagrams.ULP_HEADER) {
            for (int i = 0; i < 56; i++) {
                if (b.get(i) == 0) {
                    end = i;
                    break;
                }
            }
        }
        if (end < 0) return protocolError(p);
        b.get(0, scratch, 0, end);
        p.ULPHeaderSig = new String(scratch, 0, end, StandardCharsets.UTF_8);
        int count = b.getInt(56);
        int sequence = b.getInt(60);
        p.ULPHeaderCnt = count;
        p.ULPHeaderSeq = sequence;
        if (count == 0 || sequence == 0 || (count == 1 && sequence != 1)) return protocolError(p);
        int offset = Datagrams.ULP_HEADER;
        long payload = received - offset;
        if (sequence == 1) {
            offset += Datagrams.PACKET_HEADER;
            if (received < offset) return protocolError(p);
            int length = b.getInt(68);
            payload = count == 1 ? Integer.toUnsignedLong(length) : received - offset;
            if (payload > received - offset) return protocolError(p);
            p.PacketHeaderVersion = Short.toUnsignedInt(b.getShort(64));
            p.PacketHeaderType = Short.toUnsignedInt(b.getShort(66));
            p.PacketHeaderLength = length;
        }
        byte[] data = new byte[(int) payload];
        b.get(offset, data, 0, data.length);
        p.ReceivingDataBuffer = data;
        return p;
    }

    private static NimbrelPacket protocolError(NimbrelPacket p) {
        p.errno = EPROTO;
        p.ReceiveResult = -1;
        return p;
    }

    /** The Linux rules: a record for an executor record (or a wrong version), else null. */
    static NodeMetric gpperfmon(ByteBuffer b, int received) {
        NodeMetric m = new NodeMetric();
        m.ReceiveResult = received;
        m.errno = 0;
        if (received < Gpperfmon.MIN_SIZE || b.getInt(0) != Gpperfmon.MAGIC) return null;
        if (b.getShort(4) != Gpperfmon.VERSION) return m;
        if (b.getShort(6) != Gpperfmon.EXECUTOR_TYPE) return null;
        m.tmid = b.getInt(8);
        m.ssid = b.getInt(12);
        m.ccnt = b.getInt(16);
        m.nid = b.getShort(28);
        m.segid = b.getShort(20);
        Instant now = Instant.now();
        m.sec = now.getEpochSecond();
        m.usec = now.getNano() / 1000;
        m.rowsout = b.getLong(144);
        return m;
    }
}
