package io.velmora.tolvik.agent.ulp.stress;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/** Datagrams as their senders write them, in the host's byte order. */
final class Wire {
    private Wire() {}

    static final int ULP_HEADER = 64;
    static final int FIRST_HEADERS = 72;  // the ULP header and the packet header
    static final int GPPERFMON_MAGIC = 0x78ab928d;
    static final int GPPERFMON_MIN = 152;

    /** The filler byte at `offset` of a datagram marked with `salt`: payloads are checked against it. */
    static byte filler(int offset, int salt) {
        return (byte) (offset * 7 + 3 + salt);
    }

    /**
     * A ULP datagram of `size` bytes: the signature and its zero byte at 0,
     * count at 56, sequence at 60, and for sequence 1 the packet header at 64;
     * filler everywhere else. Whatever does not fit in `size` is left out.
     */
    static byte[] ulp(int size, String signature, int count, int sequence, int version, int type, int length,
                      int salt) {
        byte[] bytes = new byte[Math.max(size, FIRST_HEADERS)];
        for (int i = 0; i < bytes.length; i++) bytes[i] = filler(i, salt);
        byte[] sig = signature.getBytes(StandardCharsets.UTF_8);
        System.arraycopy(sig, 0, bytes, 0, sig.length);
        bytes[sig.length] = 0;
        ByteBuffer b = ByteBuffer.wrap(bytes).order(ByteOrder.nativeOrder());
        b.putInt(56, count).putInt(60, sequence);
        if (sequence == 1) b.putShort(64, (short) version).putShort(66, (short) type).putInt(68, length);
        return size == bytes.length ? bytes : java.util.Arrays.copyOf(bytes, size);
    }

    /**
     * A gpperfmon packet of `size` bytes (at least 152) with its header and
     * executor record (ccnt 32-bit, as the current sender writes it).
     */
    static byte[] gpperfmon(int size, int magic, int version, int type, int tmid, int ssid, int ccnt, short segid,
                            short nid, long rowsout) {
        ByteBuffer b = ByteBuffer.allocate(Math.max(size, GPPERFMON_MIN)).order(ByteOrder.nativeOrder());
        for (int i = 0; i < b.capacity(); i++) b.put(i, filler(i, tmid));
        b.putInt(0, magic).putShort(4, (short) version).putShort(6, (short) type);
        b.putInt(8, tmid).putInt(12, ssid).putInt(16, ccnt).putShort(20, segid).putShort(28, nid);
        b.putLong(144, rowsout);
        return java.util.Arrays.copyOf(b.array(), size);
    }
}
