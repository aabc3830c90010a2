package io.velmora.tolvik.agent.ulp.capture;

import java.io.Closeable;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.channels.WritableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Writes a pcapng capture of the datagrams that dgramlink sockets received
 * (the layout: {@link Pcapng}).
 *
 * <pre>
 * try (PcapngWriter capture = PcapngWriter.create(file, "dgramlink-probe 0.1.0")) {
 *     PcapngWriter.Interface uds = capture.udsInterface("/run/agent/agent.sock");
 *     PcapngWriter.Interface udp = capture.udpInterface(new InetSocketAddress("127.0.0.1", 8888));
 *     uds.writeUds(epochNanos, datagram, senderPathBytes);   // or null: no sender address
 *     udp.writeUdp(epochNanos, datagram, senderSocketAddress);
 * }
 * </pre>
 *
 * <p>The file is created new (it is never opened when anything, a dangling
 * link included, is at the path: {@link java.nio.file.FileAlreadyExistsException}).
 * Each block is built whole in memory and handed to the kernel with one
 * positional write before the call returns; nothing is buffered in the JVM.
 * So the file ends after a whole block whenever no write is under way. Call
 * {@link #close} from a shutdown hook, which SIGINT and SIGTERM run: it
 * waits for the write under way and refuses later ones, so a process stopped
 * by those signals leaves a valid capture. Only a JVM that ends while a
 * thread is inside a write (no such hook, or SIGKILL) can leave its last
 * block cut, which the reader reports as {@link PcapngReader#cutShort()}.
 * A write that fails part way is cut back to the last whole block.
 * {@link #sync} forces the blocks to disk. Methods are thread-safe; blocks
 * of several threads never mix.
 *
 * <p>{@link #toStream} writes to a stream instead (standard output, a pipe
 * into Wireshark), in order, with no positioned write and no truncation: a
 * stream cannot be taken back. A write that fails part way leaves the stream
 * cut inside a block, and the writer then refuses every later block, since
 * bytes after a cut block would be read as garbage: a stream that is cut
 * stays cut.
 */
public final class PcapngWriter implements Closeable {
    private final WritableByteChannel channel;
    private final FileChannel file;
    private long end;
    private int interfaces;
    private boolean closed;
    private IOException streamCut;

    private PcapngWriter(WritableByteChannel channel, FileChannel file) {
        this.channel = channel;
        this.file = file;
    }

    /**
     * Creates {@code file} (refused if anything is there) and writes the
     * section header block, naming the application that writes it.
     */
    public static PcapngWriter create(Path file, String application) throws IOException {
        FileChannel channel = FileChannel.open(file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        return start(new PcapngWriter(channel, channel), application);
    }

    /**
     * Writes the capture to {@code stream} (standard output, a pipe), from
     * its section header block on; {@link #close} closes the stream.
     */
    public static PcapngWriter toStream(WritableByteChannel stream, String application) throws IOException {
        return start(new PcapngWriter(stream, null), application);
    }

    /**
     * {@link #toStream(WritableByteChannel, String)} for an output stream: a
     * {@link FileOutputStream} (as {@code new FileOutputStream(FileDescriptor.out)})
     * through its own channel, which hands each block to the kernel in one
     * call; any other through {@link Channels#newChannel(OutputStream)}.
     */
    public static PcapngWriter toStream(OutputStream stream, String application) throws IOException {
        return toStream(stream instanceof FileOutputStream file ? file.getChannel() : Channels.newChannel(stream),
                application);
    }

    private static PcapngWriter start(PcapngWriter writer, String application) throws IOException {
        WritableByteChannel channel = writer.channel;
        try {
            Block block = new Block(Pcapng.SECTION_HEADER, 16);
            block.body.putInt(Pcapng.BYTE_ORDER_MAGIC).putShort((short) 1).putShort((short) 0).putLong(-1L);
            block.option(Pcapng.SHB_HARDWARE, System.getProperty("os.arch"));
            block.option(Pcapng.SHB_OS, System.getProperty("os.name") + " " + System.getProperty("os.version"));
            block.option(Pcapng.SHB_USERAPPL, application);
            writer.write(block.end());
        } catch (IOException | RuntimeException e) {
            channel.close();
            throw e;
        }
        return writer;
    }

    /** The interface of a UNIX-domain datagram socket bound at {@code socketPath}. */
    public Interface udsInterface(String socketPath) throws IOException {
        return addInterface(Pcapng.LINKTYPE_DGRAMLINK_UDS, socketPath, Pcapng.UDS_DESCRIPTION, null);
    }

    /** The interface of a UDP socket bound at {@code listener} (a numeric address and the port bound). */
    public Interface udpInterface(InetSocketAddress listener) throws IOException {
        if (listener.getAddress() == null) throw new IllegalArgumentException("not a numeric address: " + listener);
        String name = "udp " + listener.getAddress().getHostAddress() + " port " + listener.getPort();
        return addInterface(Pcapng.LINKTYPE_RAW, name, Pcapng.UDP_DESCRIPTION, listener);
    }

    private synchronized Interface addInterface(int linkType, String name, String description,
                                                InetSocketAddress listener) throws IOException {
        Block block = new Block(Pcapng.INTERFACE_DESCRIPTION, 8);
        block.body.putShort((short) linkType).putShort((short) 0).putInt(0); // snap length 0: no limit
        block.option(Pcapng.IF_NAME, name);
        block.option(Pcapng.IF_DESCRIPTION, description);
        block.option(Pcapng.IF_TSRESOL, new byte[] {9}); // nanoseconds
        write(block.end());
        return new Interface(interfaces++, linkType, listener);
    }

    /** One socket's interface in the capture; its id is the pcapng interface id. */
    public final class Interface {
        private final int id;
        private final int linkType;
        private final InetSocketAddress listener;

        private Interface(int id, int linkType, InetSocketAddress listener) {
            this.id = id;
            this.linkType = linkType;
            this.listener = listener;
        }

        public int id() {
            return id;
        }

        /**
         * A datagram of a UNIX-domain socket, received at {@code epochNanos}
         * (nanoseconds since 1970 UTC), every byte of it; {@code sender} is the
         * sender's address as the kernel gave it, null or empty when it had none.
         */
        public void writeUds(long epochNanos, byte[] datagram, byte[] sender) throws IOException {
            writeUds(epochNanos, datagram, sender, null);
        }

        /** The same, with a packet comment (opt_comment) on it when {@code comment} is not null. */
        public void writeUds(long epochNanos, byte[] datagram, byte[] sender, String comment) throws IOException {
            if (linkType != Pcapng.LINKTYPE_DGRAMLINK_UDS) throw new IllegalStateException("not a UNIX-domain interface");
            int senderLength = sender == null ? 0 : sender.length;
            if (senderLength > 0xffff - 4) throw new IllegalArgumentException("a sender address of " + senderLength + " bytes");
            ByteBuffer frame = ByteBuffer.allocate(4 + senderLength + datagram.length).order(ByteOrder.BIG_ENDIAN);
            frame.putShort((short) (4 + senderLength)).putShort((short) senderLength);
            if (sender != null) frame.put(sender);
            frame.put(datagram);
            packet(id, epochNanos, frame.array(), comment);
        }

        /** A datagram of a UDP socket from {@code sender} (numeric), received at {@code epochNanos}. */
        public void writeUdp(long epochNanos, byte[] datagram, InetSocketAddress sender) throws IOException {
            writeUdp(epochNanos, datagram, sender, null);
        }

        /** The same, with a packet comment (opt_comment) on it when {@code comment} is not null. */
        public void writeUdp(long epochNanos, byte[] datagram, InetSocketAddress sender, String comment)
                throws IOException {
            if (linkType != Pcapng.LINKTYPE_RAW) throw new IllegalStateException("not a UDP interface");
            packet(id, epochNanos, IpUdp.packet(sender, listener, datagram), comment);
        }
    }

    private void packet(int interfaceId, long epochNanos, byte[] frame, String comment) throws IOException {
        Block block = new Block(Pcapng.ENHANCED_PACKET, 20 + frame.length + 3);
        block.body.putInt(interfaceId).putInt((int) (epochNanos >>> 32)).putInt((int) epochNanos)
                  .putInt(frame.length).putInt(frame.length).put(frame);
        block.pad();
        block.option(Pcapng.EPB_FLAGS, ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN)
                .putInt(Pcapng.EPB_FLAGS_INBOUND).array());
        if (comment != null) block.option(Pcapng.OPT_COMMENT, comment);
        write(block.end());
    }

    /** Forces what was written to the disk (fsync); a stream has nothing to force. */
    public synchronized void sync() throws IOException {
        if (!closed && file != null) file.force(false);
    }

    /** Closes the file; blocks already written stay as they are. Called again, it does nothing. */
    @Override
    public synchronized void close() throws IOException {
        if (closed) return;
        closed = true;
        channel.close();
    }

    private synchronized void write(ByteBuffer block) throws IOException {
        if (closed) throw new IOException("the capture is closed");
        if (file == null) {
            writeToStream(block);
            return;
        }
        long at = end;
        try {
            while (block.hasRemaining()) at += file.write(block, at);
        } catch (IOException e) {
            try {
                file.truncate(end);
            } catch (IOException again) {
                e.addSuppressed(again);
            }
            throw e;
        }
        end = at;
    }

    /** In order; after a failed write nothing more, as the stream then ends inside a block. */
    private void writeToStream(ByteBuffer block) throws IOException {
        if (streamCut != null) {
            throw new IOException("the capture stream ends inside a block since an earlier write failed ("
                    + streamCut.getMessage() + "); nothing more is written to it", streamCut);
        }
        try {
            while (block.hasRemaining()) channel.write(block);
        } catch (IOException e) {
            streamCut = e;
            throw e;
        }
    }

    /** A block under construction: type, a length to fill in, body and options; then the length again. */
    private static final class Block {
        ByteBuffer body;
        private boolean options;

        Block(int type, int bodySize) {
            body = ByteBuffer.allocate(8 + bodySize + 256).order(ByteOrder.LITTLE_ENDIAN);
            body.putInt(type).putInt(0);
        }

        void option(short code, String text) {
            option(code, text.getBytes(StandardCharsets.UTF_8));
        }

        void option(short code, byte[] value) {
            if (value.length > 0xffff) throw new IllegalArgumentException("an option of " + value.length + " bytes");
            ensure(4 + value.length + 3);
            body.putShort(code).putShort((short) value.length).put(value);
            pad();
            options = true;
        }

        void pad() {
            while (body.position() % 4 != 0) body.put((byte) 0);
        }

        /** Room for that many bytes more, and for the end of options and the closing length. */
        private void ensure(int bytes) {
            if (body.remaining() >= bytes + 8) return;
            ByteBuffer bigger = ByteBuffer.allocate(body.position() + bytes + 256).order(ByteOrder.LITTLE_ENDIAN);
            body.flip();
            body = bigger.put(body);
        }

        /** The whole block, ready to write. */
        ByteBuffer end() {
            ensure(0);
            if (options) body.putShort(Pcapng.OPT_END).putShort((short) 0);
            int length = body.position() + 4;
            body.putInt(length).putInt(4, length);
            return body.flip();
        }
    }
}
