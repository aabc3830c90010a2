package io.velmora.tolvik.agent.ulp.stress;

import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon;

import java.lang.reflect.Field;
import java.util.Arrays;

/** One UDP datagram as sent to the gpperfmon socket, and everything `receiveGpperfmon` must make of it. */
final class GpperfmonDatagram {
    private static final String PREFIX = "Java_SocketService_receiveGpperfmon ERROR: Received ";
    private static final NodeMetric UNTOUCHED = new NodeMetric();
    /** NodeMetric's packetType, which the macOS agent's class does not declare (null then). */
    private static final Field PACKET_TYPE = packetTypeField();

    enum Kind {
        /** type 4: decoded into a record. */
        EXECUTOR,
        /** version other than 5: the record comes back with nothing decoded, and a line. */
        BAD_VERSION,
        /** shorter than 152 bytes: null and a line. */
        SHORT,
        /** the other byte order: null and a line. */
        BAD_MAGIC,
        /** a type outside 1 to 10: null and a line. */
        BAD_TYPE,
        /** a type of 1 to 10 other than 4: null, no line. */
        OTHER_TYPE
    }

    final Kind kind;
    final byte[] bytes;
    final int tmid;
    final int ssid;
    final int ccnt;
    final short segid;
    final short nid;
    final long rowsout;
    final int version;
    final int type;

    GpperfmonDatagram(Kind kind, int size, int tmid, int ssid, int ccnt, short segid, short nid, long rowsout,
                      int version, int type) {
        this.kind = kind;
        this.tmid = tmid;
        this.ssid = ssid;
        this.ccnt = ccnt;
        this.segid = segid;
        this.nid = nid;
        this.rowsout = rowsout;
        this.version = version;
        this.type = type;
        int magic = kind == Kind.BAD_MAGIC ? Integer.reverseBytes(Gpperfmon.MAGIC) : Gpperfmon.MAGIC;
        // Filler in the fields the library does not read, cut to `size`.
        byte[] b = new byte[Math.max(size, Gpperfmon.MIN_SIZE)];
        for (int i = 0; i < b.length; i++) b[i] = UlpDatagram.filler(i, tmid);
        Gpperfmon.write(b, magic, (short) version, (short) type,
                new Gpperfmon.Executor(tmid, ssid, ccnt, segid, nid, rowsout));
        this.bytes = Arrays.copyOf(b, size);
    }

    /** Whether the call returns a record for it: the macOS build returns one for every datagram. */
    boolean returnsRecord() {
        return ThisProcess.MACOS || kind == Kind.EXECUTOR || kind == Kind.BAD_VERSION;
    }

    /** The diagnostic line the library writes for it, or null. */
    String line() {
        switch (kind) {
            case BAD_VERSION: return PREFIX + "a gpperfmon packet of invalid version " + (short) version + "(expected 5)";
            case SHORT: return PREFIX + "an unexpectedly short gpperfmon packet of length " + bytes.length;
            case BAD_MAGIC:
                return PREFIX + "a gpperfmon packet with invalid magic "
                        + Integer.toHexString(Integer.reverseBytes(Gpperfmon.MAGIC)) + "(expected 78ab928d)";
            case BAD_TYPE: return PREFIX + "a gpperfmon packet of invalid type " + (short) type;
            default: return null;
        }
    }

    /** What is wrong with `m` as the record of this datagram, or null when every field is right. */
    String mismatch(NodeMetric m, long notBeforeSecond, long notAfterSecond) {
        if (m == null) return "null record";
        if (m.ReceiveResult != bytes.length) return "ReceiveResult " + m.ReceiveResult + ", expected " + bytes.length;
        // The macOS build leaves errno as the thread had it before the call,
        // and writes that into the record: nothing this side can foretell.
        if (!ThisProcess.MACOS && m.errno != 0) return "errno " + m.errno;
        if (packetTypeWritten(m)) return "packetType written";
        boolean decoded = kind == Kind.EXECUTOR;
        if (m.tmid != (decoded ? tmid : UNTOUCHED.tmid)) return "tmid " + m.tmid;
        if (m.ssid != (decoded ? ssid : UNTOUCHED.ssid)) return "ssid " + m.ssid;
        if (m.ccnt != (decoded ? ccnt : UNTOUCHED.ccnt)) return "ccnt " + m.ccnt;
        if (m.segid != (decoded ? segid : UNTOUCHED.segid)) return "segid " + m.segid;
        if (m.nid != (decoded ? nid : UNTOUCHED.nid)) return "nid " + m.nid;
        if (m.rowsout != (decoded ? rowsout : UNTOUCHED.rowsout)) return "rowsout " + m.rowsout;
        if (!decoded) return m.sec == UNTOUCHED.sec && m.usec == UNTOUCHED.usec ? null : "time stamped";
        if (m.sec < notBeforeSecond || m.sec > notAfterSecond) return "sec " + m.sec;
        if (m.usec < 0 || m.usec >= 1_000_000) return "usec " + m.usec;
        return null;
    }

    private static Field packetTypeField() {
        try {
            return NodeMetric.class.getField("packetType");
        } catch (NoSuchFieldException absent) {
            return null;
        }
    }

    private static boolean packetTypeWritten(NodeMetric m) {
        if (PACKET_TYPE == null) return false;
        try {
            return PACKET_TYPE.getInt(m) != PACKET_TYPE.getInt(UNTOUCHED);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
    }
}
