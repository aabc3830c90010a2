package io.velmora.tolvik.agent.ulp.jni;

/** A NimbrelPacket that lacks the last field looked up, ReceivingDataBuffer. */
public class NimbrelPacket {
    public int ReceiveResult;
    public String ULPHeaderSig;
    public int ULPHeaderCnt;
    public int ULPHeaderSeq;
    public int PacketHeaderVersion;
    public int PacketHeaderType;
    public int PacketHeaderLength;
    public int errno;

    /** How many have been made: tells whether the library called the constructor before its field lookup failed. */
    public static int made;

    public NimbrelPacket() {
        made++;
    }
}
