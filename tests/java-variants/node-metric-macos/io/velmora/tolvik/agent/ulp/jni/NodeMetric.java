package io.velmora.tolvik.agent.ulp.jni;

/**
 * NodeMetric as the macOS agent declares it: no packetType field. Placed
 * before the agent's classes on the class path of the macOS-flavour run, so
 * that a lookup of packetType would fail there.
 */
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

    /** The same distinctive values as the agent's class. */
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
    }
}
