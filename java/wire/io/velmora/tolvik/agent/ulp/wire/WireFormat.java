package io.velmora.tolvik.agent.ulp.wire;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The bytes of the datagrams the library receives, as their senders write
 * them: ULP datagrams ({@link Ulp}) and gpperfmon packets ({@link Gpperfmon}).
 * Every number is in the host's byte order. The offsets are those the
 * library's decoders read (src/core/ulp_datagram.h, src/core/gpperfmon_packet.h).
 */
public final class WireFormat {
    /** The largest UDP payload over IPv4, and the most one receive takes. */
    public static final int MAX_DATAGRAM = 65507;

    private WireFormat() {}

    /**
     * ULP datagrams. Every datagram starts with the 64-byte ULP header: the
     * signature (zero-terminated, in 56 bytes), the packet's datagram count
     * at 56 and this datagram's sequence at 60 (unsigned 32-bit each). The
     * datagram of sequence 1 carries the 8-byte packet header next: version
     * at 64 and type at 66 (unsigned 16-bit) and the payload length at 68
     * (unsigned 32-bit). The payload follows.
     */
    public static final class Ulp {
        public static final int ULP_HEADER = 64;
        public static final int PACKET_HEADER = 8;
        /** Both headers: where the payload of a first datagram starts. */
        public static final int FIRST_HEADERS = ULP_HEADER + PACKET_HEADER;
        public static final int SIGNATURE_FIELD = 56;
        public static final int COUNT_OFFSET = 56;
        public static final int SEQUENCE_OFFSET = 60;
        public static final int VERSION_OFFSET = 64;
        public static final int TYPE_OFFSET = 66;
        public static final int LENGTH_OFFSET = 68;

        private Ulp() {}

        /** The signature's bytes, or a reason why it cannot be sent. */
        public static byte[] signatureBytes(String signature) {
            if (signature.indexOf('\0') >= 0) {
                throw new IllegalArgumentException("a signature cannot hold a zero character");
            }
            byte[] bytes = signature.getBytes(StandardCharsets.UTF_8);
            if (bytes.length >= SIGNATURE_FIELD) {
                throw new IllegalArgumentException("a signature holds at most " + (SIGNATURE_FIELD - 1)
                        + " bytes, this one has " + bytes.length);
            }
            return bytes;
        }

        /**
         * Writes the ULP header into the first 64 bytes of {@code datagram}:
         * the signature and its zero byte at 0, count and sequence. The other
         * bytes of the signature's field are left as they are.
         */
        public static void writeUlpHeader(byte[] datagram, byte[] signature, long count, long sequence) {
            System.arraycopy(signature, 0, datagram, 0, signature.length);
            datagram[signature.length] = 0;
            ByteBuffer b = ByteBuffer.wrap(datagram).order(ByteOrder.nativeOrder());
            b.putInt(COUNT_OFFSET, (int) count).putInt(SEQUENCE_OFFSET, (int) sequence);
        }

        /** Writes the packet header into bytes 64 to 71 of {@code datagram}. */
        public static void writePacketHeader(byte[] datagram, int version, int type, long length) {
            ByteBuffer b = ByteBuffer.wrap(datagram).order(ByteOrder.nativeOrder());
            b.putShort(VERSION_OFFSET, (short) version).putShort(TYPE_OFFSET, (short) type)
                    .putInt(LENGTH_OFFSET, (int) length);
        }

        /**
         * One datagram with the given header values: the packet header when
         * sequence is 1, then {@code size} payload bytes from {@code offset}.
         */
        public static byte[] datagram(byte[] signature, long count, long sequence, int version, int type, long length,
                                      byte[] payload, int offset, int size) {
            int headers = sequence == 1 ? FIRST_HEADERS : ULP_HEADER;
            byte[] datagram = new byte[headers + size];
            writeUlpHeader(datagram, signature, count, sequence);
            if (sequence == 1) writePacketHeader(datagram, version, type, length);
            System.arraycopy(payload, offset, datagram, headers, size);
            return datagram;
        }

        /**
         * A whole packet: the payload cut into the given number of datagrams,
         * as evenly as it goes (the first ones take one byte more when it does
         * not divide), with count set to that number and sequences 1, 2, ...
         */
        public static List<byte[]> packet(byte[] signature, int version, int type, byte[] payload, int datagrams) {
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
        public static int chunk(int payloadSize, int datagrams, int index) {
            return payloadSize / datagrams + (index < payloadSize % datagrams ? 1 : 0);
        }

        /** The payload slice of datagram {@code index}, for checking what came back. */
        public static byte[] slice(byte[] payload, int datagrams, int index) {
            int offset = 0;
            for (int i = 0; i < index; i++) offset += chunk(payload.length, datagrams, i);
            return Arrays.copyOfRange(payload, offset, offset + chunk(payload.length, datagrams, index));
        }

        /** A readable filler payload: "abcdefghijklmnopqrstuvwxyz" repeated. */
        public static byte[] pattern(int size) {
            byte[] bytes = new byte[size];
            for (int i = 0; i < size; i++) bytes[i] = (byte) ('a' + i % 26);
            return bytes;
        }
    }

    /**
     * gpperfmon packets as the database's monitor sends them: its structure
     * as laid out on 64-bit Linux and macOS (x86_64, ppc64le, arm64), 352
     * bytes. Magic (32-bit) at 0, version (16-bit) at 4, type (16-bit) at 6;
     * for type 4 the executor record from 8: tmid (32-bit) at 8, ssid
     * (32-bit) at 12, ccnt (32-bit) at 16, segid (16-bit) at 20, nid (16-bit)
     * at 28 and rowsout (64-bit) at 144. The monitor's other fields (pid,
     * host name, status, CPU and memory figures, rowsin) are not written. A
     * packet needs at least 152 bytes, the end of rowsout, to be decoded.
     */
    public static final class Gpperfmon {
        public static final int MAGIC = 0x78ab928d;
        public static final short VERSION = 5;
        public static final short EXECUTOR_TYPE = 4;
        /** Types 1 to this one are known to the library; only type 4 is decoded. */
        public static final short LAST_TYPE = 10;
        public static final int SIZE = 352;
        public static final int MIN_SIZE = 152;

        /** The executor fields that a type-4 packet carries. */
        public record Executor(int tmid, int ssid, int ccnt, short segid, short nid, long rowsout) {}

        /** Where each executor field lies in the packet: its offset and its width in bytes. */
        public enum ExecutorField {
            TMID(8, 4), SSID(12, 4), CCNT(16, 4), SEGID(20, 2), NID(28, 2), ROWSOUT(144, 8);

            public final int offset;
            public final int width;

            ExecutorField(int offset, int width) {
                this.offset = offset;
                this.width = width;
            }

            /** The offset just past the field: a packet of fewer bytes does not hold it. */
            public int end() {
                return offset + width;
            }

            /** "tmid", "ssid", ...: the field's name as the monitor and the records call it. */
            public String label() {
                return name().toLowerCase(java.util.Locale.ROOT);
            }

            /** The field's value in {@code executor}. */
            public long of(Executor executor) {
                return switch (this) {
                    case TMID -> executor.tmid();
                    case SSID -> executor.ssid();
                    case CCNT -> executor.ccnt();
                    case SEGID -> executor.segid();
                    case NID -> executor.nid();
                    case ROWSOUT -> executor.rowsout();
                };
            }
        }

        private Gpperfmon() {}

        /**
         * Writes the header and the executor fields into {@code packet}, which
         * holds at least {@link #MIN_SIZE} bytes; every other byte is left as
         * it is.
         */
        public static void write(byte[] packet, int magic, short version, short type, Executor executor) {
            ByteBuffer b = ByteBuffer.wrap(packet).order(ByteOrder.nativeOrder());
            b.putInt(0, magic).putShort(4, version).putShort(6, type);
            for (ExecutorField field : ExecutorField.values()) {
                long value = field.of(executor);
                switch (field.width) {
                    case 2 -> b.putShort(field.offset, (short) value);
                    case 4 -> b.putInt(field.offset, (int) value);
                    default -> b.putLong(field.offset, value);
                }
            }
        }

        /**
         * A packet of {@code size} bytes: the header and executor fields are
         * written where they fit, every other byte is zero.
         */
        public static byte[] packet(int magic, short version, short type, Executor executor, int size) {
            byte[] bytes = new byte[Math.max(size, MIN_SIZE)];
            write(bytes, magic, version, type, executor);
            return Arrays.copyOf(bytes, size);
        }

        /** A type-4 packet of the sender's 352 bytes. */
        public static byte[] executorPacket(Executor executor) {
            return packet(MAGIC, VERSION, EXECUTOR_TYPE, executor, SIZE);
        }
    }
}
