package io.velmora.tolvik.agent.ulp.jni;

/** A NimbrelPacket that cannot be instantiated: NewObject gives null. */
public abstract class NimbrelPacket {
    public int ReceiveResult;
    public String ULPHeaderSig;
    public int ULPHeaderCnt;
    public int ULPHeaderSeq;
    public int PacketHeaderVersion;
    public int PacketHeaderType;
    public int PacketHeaderLength;
    public int errno;
    public byte[] ReceivingDataBuffer;

    public NimbrelPacket() {}
}
