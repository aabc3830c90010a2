package io.velmora.tolvik.agent.ulp.stress;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.wire.WireFormat.Ulp;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Objects;

/** One ULP datagram as sent, and everything `receive` must make of it. */
final class UlpDatagram {
    static final int EPROTO = ThisProcess.MACOS ? 100 : 71;
    static final String REFUSAL_LINE = "errno: " + EPROTO + " Protocol error";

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
        // Filler everywhere, the headers over it, cut to `size`: a short kind
        // keeps only what fits.
        byte[] b = new byte[Math.max(size, Ulp.FIRST_HEADERS)];
        for (int i = 0; i < b.length; i++) b[i] = filler(i, salt);
        Ulp.writeUlpHeader(b, signature.getBytes(StandardCharsets.UTF_8), count, sequence);
        if (sequence == 1) Ulp.writePacketHeader(b, version, type, length);
        if (kind == Kind.NO_ZERO) Arrays.fill(b, 0, Ulp.SIGNATURE_FIELD, (byte) 'z');
        this.bytes = Arrays.copyOf(b, size);
    }

    /** The filler byte at `offset` of a datagram marked with `salt`: payloads are checked against it. */
    static byte filler(int offset, int salt) {
        return (byte) (offset * 7 + 3 + salt);
    }

    private int payloadOffset() {
        return sequence == 1 ? Ulp.FIRST_HEADERS : Ulp.ULP_HEADER;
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
            if (payload[i] != filler(from + i, salt)) return "payload byte " + i;
        }
        return null;
    }

    /** The record of an idle socket: nothing taken, nothing set. */
    static boolean idle(NimbrelPacket p) {
        return p != null && p.ReceiveResult == -1 && p.errno == UNTOUCHED.errno;
    }
}
