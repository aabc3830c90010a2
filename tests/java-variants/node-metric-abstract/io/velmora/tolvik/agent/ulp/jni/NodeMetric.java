package io.velmora.tolvik.agent.ulp.jni;

/** A NodeMetric that cannot be instantiated: creating one fails. */
public abstract class NodeMetric {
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

    public NodeMetric() {}
}
