package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

import jnr.unixsocket.UnixDatagramChannel;
import jnr.unixsocket.UnixSocketAddress;

/** jnr-unixsocket's UnixDatagramChannel, used as a Java program would use it. */
public final class JnrPeer implements UnixDatagramPeer {
    private UnixDatagramChannel receiving;
    private UnixDatagramChannel sending;
    private UnixSocketAddress target;
    private final ByteBuffer in = ByteBuffer.allocateDirect(Datagrams.MAX_DATAGRAM).order(ByteOrder.nativeOrder());
    private final ByteBuffer out = ByteBuffer.allocateDirect(Datagrams.MAX_DATAGRAM).order(ByteOrder.nativeOrder());
    private final byte[] scratch = new byte[56];
    private final byte[] number = new byte[8];

    private static final String IDLE = "Resource temporarily unavailable";

    public JnrPeer() {}

    @Override
    public String name() {
        return "jnr";
    }

    @Override
    public void bind(String path) throws IOException {
        receiving = UnixDatagramChannel.open();
        receiving.bind(new UnixSocketAddress(path));
        receiving.configureBlocking(false);
    }

    @Override
    public NimbrelPacket receive() throws IOException {
        in.clear();
        try {
            if (receiving.receive(in) == null) return null;
        } catch (IOException e) {
            // A non-blocking channel with nothing waiting reports EAGAIN as
            // an exception: the caller sees an idle poll, as with the others.
            if (IDLE.equals(e.getMessage())) return null;
            throw e;
        }
        int received = in.position();
        if (received == 0) return null;
        return JavaDecoders.ulp(in, received, scratch);
    }

    @Override
    public void connect(String path) throws IOException {
        // connect() of this jnr version only records the address (write()
        // then fails with ENOTCONN), so every datagram goes out with send()
        // to the address, as jnr's users send.
        sending = UnixDatagramChannel.open();
        target = new UnixSocketAddress(path);
    }

    @Override
    public int send(byte[] bytes, int length) throws IOException {
        out.clear();
        out.put(bytes, 0, length).flip();
        return sending.send(out, target);
    }

    @Override
    public int sendNumber(long value) throws IOException {
        byte[] text = Long.toString(value).getBytes(StandardCharsets.US_ASCII);
        if (text.length > 8) return -1;
        java.util.Arrays.fill(number, (byte) 0);
        System.arraycopy(text, 0, number, 0, text.length);
        out.clear();
        out.put(number).flip();
        return sending.send(out, target);
    }

    @Override
    public void close() throws IOException {
        if (receiving != null) receiving.close();
        if (sending != null) sending.close();
    }
}
