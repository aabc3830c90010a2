package io.velmora.tolvik.agent.ulp.jni;

/** One ULP datagram as received and decoded by {@code SocketService.receive}. */
public class NimbrelPacket {
    /** Bytes received (headers included); -1 when nothing was taken or on error. */
    public int ReceiveResult;
    public String ULPHeaderSig;
    /** Unsigned 32-bit count, as its bits. */
    public int ULPHeaderCnt;
    /** Unsigned 32-bit sequence, as its bits. */
    public int ULPHeaderSeq;
    /** 0..65535; set for the first datagram of a packet only. */
    public int PacketHeaderVersion;
    /** 0..65535; set for the first datagram of a packet only. */
    public int PacketHeaderType;
    /** Unsigned 32-bit payload length, as its bits. */
    public int PacketHeaderLength;
    public int errno;
    public byte[] ReceivingDataBuffer;

    /** Distinctive values: a field the library leaves alone keeps one of these. */
    public NimbrelPacket() {
        ReceiveResult = 0x4E500001;
        ULPHeaderSig = "unset by the library";
        ULPHeaderCnt = 0x4E500002;
        ULPHeaderSeq = 0x4E500003;
        PacketHeaderVersion = 0x4E500004;
        PacketHeaderType = 0x4E500005;
        PacketHeaderLength = 0x4E500006;
        errno = 0x4E500007;
        ReceivingDataBuffer = null;
    }
}
