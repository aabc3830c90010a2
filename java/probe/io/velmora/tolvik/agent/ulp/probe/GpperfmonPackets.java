package io.velmora.tolvik.agent.ulp.probe;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;

/**
 * gpperfmon packets as the database's monitor sends them: its structure as
 * laid out on 64-bit Linux and macOS (x86_64, ppc64le, arm64), 352 bytes in
 * host byte order. Magic (32-bit) at 0, version (16-bit) at 4, type (16-bit)
 * at 6; for type 4 the executor record from 8: tmid (32-bit) at 8, ssid
 * (32-bit) at 12, ccnt (32-bit) at 16, segid (16-bit) at 20, nid (16-bit) at
 * 28 and rowsout (64-bit) at 144. The monitor's other fields (pid, host name,
 * status, CPU and memory figures, rowsin) are left zero. A packet needs at
 * least 152 bytes, the end of rowsout, to be decoded.
 */
final class GpperfmonPackets {
    static final int MAGIC = 0x78ab928d;
    static final short VERSION = 5;
    static final short EXECUTOR_TYPE = 4;
    static final int SIZE = 352;
    static final int MIN_SIZE = 152;

    /** The executor fields that a type-4 packet carries. */
    record Executor(int tmid, int ssid, int ccnt, short segid, short nid, long rowsout) {}

    private GpperfmonPackets() {}

    /**
     * A packet of {@code size} bytes: the header and executor fields are
     * written where they fit, every other byte is zero.
     */
    static byte[] packet(int magic, short version, short type, Executor executor, int size) {
        ByteBuffer buffer = ByteBuffer.allocate(Math.max(size, SIZE)).order(ByteOrder.nativeOrder());
        buffer.putInt(0, magic);
        buffer.putShort(4, version);
        buffer.putShort(6, type);
        buffer.putInt(8, executor.tmid());
        buffer.putInt(12, executor.ssid());
        buffer.putInt(16, executor.ccnt());
        buffer.putShort(20, executor.segid());
        buffer.putShort(28, executor.nid());
        buffer.putLong(144, executor.rowsout());
        return Arrays.copyOf(buffer.array(), size);
    }

    static byte[] executorPacket(Executor executor) {
        return packet(MAGIC, VERSION, EXECUTOR_TYPE, executor, SIZE);
    }
}
