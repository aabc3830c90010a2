package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;

import java.io.IOException;

/**
 * A Java library for UNIX-domain datagrams that the agent could use instead
 * (jnr-unixsocket, when its jars are on the class path).
 */
interface UnixDatagramPeer extends AutoCloseable {
    String name();

    /** A receiving channel bound at the path, not blocking. */
    void bind(String path) throws IOException;

    /** One datagram decoded, or null when none was waiting. */
    NimbrelPacket receive() throws IOException;

    /** A sending channel connected to the path. */
    void connect(String path) throws IOException;

    int send(byte[] bytes, int length) throws IOException;

    /** The number as 8 bytes of decimal text, as the library's sendto sends it. */
    int sendNumber(long value) throws IOException;

    @Override
    void close() throws IOException;
}
