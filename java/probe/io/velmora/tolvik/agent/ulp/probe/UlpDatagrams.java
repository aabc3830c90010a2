package io.velmora.tolvik.agent.ulp.probe;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * ULP datagrams as a sender makes them. Every datagram starts with the
 * 64-byte ULP header: the signature (zero-terminated, in 56 bytes), the
 * packet's datagram count and this datagram's sequence (unsigned 32-bit each).
 * The datagram of sequence 1 carries the 8-byte packet header next: version
 * and type (unsigned 16-bit) and the payload length (unsigned 32-bit). The
 * payload follows. Numbers are in host byte order.
 */
final class UlpDatagrams {
    static final int ULP_HEADER = 64;
    static final int PACKET_HEADER = 8;
    static final int SIGNATURE_FIELD = 56;
    static final int MAX_DATAGRAM = 65507;

    private UlpDatagrams() {}

    /** The signature's bytes, or a reason why it cannot be sent. */
    static byte[] signatureBytes(String signature) throws IllegalArgumentException {
        if (signature.indexOf('\0') >= 0) throw new IllegalArgumentException("a signature cannot hold a zero character");
        byte[] bytes = signature.getBytes(StandardCharsets.UTF_8);
        if (bytes.length >= SIGNATURE_FIELD) {
            throw new IllegalArgumentException("a signature holds at most " + (SIGNATURE_FIELD - 1)
                    + " bytes, this one has " + bytes.length);
        }
        return bytes;
    }

    /**
     * One datagram with the given header values. A packet header is written
     * when sequence is 1 (version, type, length); the payload slice follows.
     */
    static byte[] datagram(byte[] signature, long count, long sequence, int version, int type, long length,
                           byte[] payload, int offset, int size) {
        boolean first = sequence == 1;
        int headers = ULP_HEADER + (first ? PACKET_HEADER : 0);
        ByteBuffer buffer = ByteBuffer.allocate(headers + size).order(ByteOrder.nativeOrder());
        buffer.put(signature);
        buffer.position(SIGNATURE_FIELD);
        buffer.putInt((int) count);
        buffer.putInt((int) sequence);
        if (first) {
            buffer.putShort((short) version);
            buffer.putShort((short) type);
            buffer.putInt((int) length);
        }
        buffer.put(payload, offset, size);
        return buffer.array();
    }

    /**
     * A whole packet: the payload cut into the given number of datagrams, as
     * evenly as it goes (the first ones take one byte more when it does not
     * divide), with count set to that number and sequences 1, 2, ...
     */
    static List<byte[]> packet(byte[] signature, int version, int type, byte[] payload, int datagrams) {
        List<byte[]> result = new ArrayList<>(datagrams);
        int offset = 0;
        for (int i = 0; i < datagrams; i++) {
            int size = chunk(payload.length, datagrams, i);
            result.add(datagram(signature, datagrams, i + 1, version, type, payload.length, payload, offset, size));
            offset += size;
        }
        return result;
    }

    /** The payload bytes that datagram {@code index} of {@code datagrams} carries. */
    static int chunk(int payloadSize, int datagrams, int index) {
        return payloadSize / datagrams + (index < payloadSize % datagrams ? 1 : 0);
    }

    /** The payload slice of datagram {@code index}, for checking what came back. */
    static byte[] slice(byte[] payload, int datagrams, int index) {
        int offset = 0;
        for (int i = 0; i < index; i++) offset += chunk(payload.length, datagrams, i);
        return Arrays.copyOfRange(payload, offset, offset + chunk(payload.length, datagrams, index));
    }

    /** A readable filler payload: "abcdefghijklmnopqrstuvwxyz" repeated. */
    static byte[] pattern(int size) {
        byte[] bytes = new byte[size];
        for (int i = 0; i < size; i++) bytes[i] = (byte) ('a' + i % 26);
        return bytes;
    }
}
