package io.velmora.tolvik.agent.ulp.jni;

/** A NodeMetric without a constructor that takes no arguments. */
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

    public NodeMetric(int receiveResult) {
        ReceiveResult = receiveResult;
    }
}
