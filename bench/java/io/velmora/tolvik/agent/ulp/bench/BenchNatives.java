package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;

/**
 * The benchmark's own native library: sockets and feeding for the harness, the
 * limit (plain system-call loops) and the floor (the JNI calls a receive or a
 * send must make, and nothing else). Negative int results are -errno.
 */
final class BenchNatives {
    static native int unixClient(String path);

    static native int unixServer(String path);

    static native int udpServer();

    static native int udpClient(int port);

    static native int localPort(int descriptor);

    static native int closeDescriptor(int descriptor);

    static native int muteStdout();

    /** Writes bytes[offset, offset + length) to the descriptor; 0, or -errno. */
    static native int writeAll(int descriptor, byte[] bytes, int offset, int length);

    /** A socket bound at clientPath that the server socket is connected back to (no queue cap). */
    static native int peerFeeder(int server, String serverPath, String clientPath);

    static native void limitPollReset();

    /** Polls with plain recvfrom until all pollers together took total; the idle polls, or -1. */
    static native long limitPoll(int descriptor, int total, int expectedLength);

    /** Queues up to count copies without waiting; the number queued. */
    static native int fill(int descriptor, byte[] bytes, int length, int count);

    /** Sends count copies, waiting while the peer's queue is full. */
    static native int feed(int descriptor, byte[] bytes, int length, int count);

    static native int drain(int descriptor);

    /** Up to count datagrams with plain recvfrom; -1 when one had another length. */
    static native int limitReceive(int descriptor, int count, int expectedLength);

    /** count recvfrom calls on an idle socket; the number that found nothing. */
    static native int limitIdle(int descriptor, int count);

    static native int limitSend(int descriptor, byte[] bytes, int length, int count);

    /** count repetitions of one mandatory JNI call (op 0: the loop alone); the number made. */
    static native int jniCost(int op, int count);

    native NimbrelPacket floorReceive(int descriptor);

    native NodeMetric floorReceiveGpperfmon(int descriptor);

    native int floorSend(int descriptor, byte[] bytes, int length);

    native int floorSendto(int descriptor, long value);
}
