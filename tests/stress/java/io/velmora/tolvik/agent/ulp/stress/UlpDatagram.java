package io.velmora.tolvik.agent.ulp.stress;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;

import java.util.Arrays;
import java.util.Objects;

/** One ULP datagram as sent, and everything `receive` must make of it. */
final class UlpDatagram {
    static final int EPROTO = 71;  // Linux
    static final String REFUSAL_LINE = "errno: 71 Protocol error";

    enum Kind {
        /** count 1, sequence 1: exactly `length` payload bytes from 72. */
        SINGLE(true, true),
        /** count 2 or more, sequence 1: every byte from 72. */
        FIRST(true, true),
        /** count 2 or more, sequence 2 or more: every byte from 64. */
        LATER(true, true),
        /** count 0, sequence 0, or count 1 with another sequence: refused, the ULP header fields set. */
        BAD_COUNTS(false, true),
        /** count 1, sequence 1 and a length beyond the bytes that follow: refused, the ULP header fields set. */
        LENGTH_PAST_END(false, true),
        /** shorter than the ULP header: refused, nothing set. */
        SHORT(false, false),
        /** no zero byte in the signature's 56 bytes: refused, nothing set. */
        NO_ZERO(false, false);

        final boolean valid;
        final boolean headerSet;

        Kind(boolean valid, boolean headerSet) {
            this.valid = valid;
            this.headerSet = headerSet;
        }
    }

    private static final NimbrelPacket UNTOUCHED = new NimbrelPacket();

    final Kind kind;
    final byte[] bytes;
    final String signature;
    final int count;
    final int sequence;
    final int version;
    final int type;
    final int length;
    final int salt;

    UlpDatagram(Kind kind, int size, String signature, int count, int sequence, int version, int type, int length,
                int salt) {
        this.kind = kind;
        this.signature = signature;
        this.count = count;
        this.sequence = sequence;
        this.version = version;
        this.type = type;
        this.length = length;
        this.salt = salt;
        byte[] b = Wire.ulp(size, signature, count, sequence, version, type, length, salt);
        if (kind == Kind.NO_ZERO) Arrays.fill(b, 0, 56, (byte) 'z');
        this.bytes = b;
    }

    private int payloadOffset() {
        return sequence == 1 ? Wire.FIRST_HEADERS : Wire.ULP_HEADER;
    }

    private int payloadSize() {
        return kind == Kind.SINGLE ? length : bytes.length - payloadOffset();
    }

    /** What is wrong with `p` as the record of this datagram, or null when every field is right. */
    String mismatch(NimbrelPacket p) {
        if (p == null) return "null record";
        NimbrelPacket untouched = UNTOUCHED;
        int result = kind.valid ? bytes.length : -1;
        if (p.ReceiveResult != result) return "ReceiveResult " + p.ReceiveResult + ", expected " + result;
        int error = kind.valid ? untouched.errno : EPROTO;
        if (p.errno != error) return "errno " + p.errno + ", expected " + error;
        boolean header = kind.headerSet;
        if (!Objects.equals(p.ULPHeaderSig, header ? signature : untouched.ULPHeaderSig)) return "signature " + p.ULPHeaderSig;
        if (p.ULPHeaderCnt != (header ? count : untouched.ULPHeaderCnt)) return "count " + p.ULPHeaderCnt;
        if (p.ULPHeaderSeq != (header ? sequence : untouched.ULPHeaderSeq)) return "sequence " + p.ULPHeaderSeq;
        boolean packetHeader = kind.valid && sequence == 1;
        if (p.PacketHeaderVersion != (packetHeader ? version : untouched.PacketHeaderVersion)) return "version";
        if (p.PacketHeaderType != (packetHeader ? type : untouched.PacketHeaderType)) return "type";
        if (p.PacketHeaderLength != (packetHeader ? length : untouched.PacketHeaderLength)) return "length";
        if (!kind.valid) return p.ReceivingDataBuffer == null ? null : "a payload after a refusal";
        byte[] payload = p.ReceivingDataBuffer;
        if (payload == null || payload.length != payloadSize()) return "payload of " + (payload == null ? "null" : payload.length);
        int from = payloadOffset();
        for (int i = 0; i < payload.length; i++) {
            if (payload[i] != Wire.filler(from + i, salt)) return "payload byte " + i;
        }
        return null;
    }

    /** The record of an idle socket: nothing taken, nothing set. */
    static boolean idle(NimbrelPacket p) {
        return p != null && p.ReceiveResult == -1 && p.errno == UNTOUCHED.errno;
    }
}
