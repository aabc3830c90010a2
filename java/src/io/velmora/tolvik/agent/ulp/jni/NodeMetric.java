package io.velmora.tolvik.agent.ulp.jni;

/** The executor record of one gpperfmon packet, stamped with the time it was decoded. */
public class NodeMetric {
    public int ReceiveResult;
    public int tmid;
    public int ssid;
    public int ccnt;
    public int nid;
    public int segid;
    public long rowsout;
    public long sec;
    public long usec;
    public int errno;
    public int packetType;

    /** Distinctive values: a field the library leaves alone keeps one of these. */
    public NodeMetric() {
        ReceiveResult = 0x4D450001;
        tmid = 0x4D450002;
        ssid = 0x4D450003;
        ccnt = 0x4D450004;
        nid = 0x4D450005;
        segid = 0x4D450006;
        rowsout = 0x4D45000000000007L;
        sec = 0x4D45000000000008L;
        usec = 0x4D45000000000009L;
        errno = 0x4D45000A;
        packetType = 0x4D45000B;
    }
}
