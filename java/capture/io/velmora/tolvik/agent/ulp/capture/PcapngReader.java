package io.velmora.tolvik.agent.ulp.capture;

import java.io.BufferedInputStream;
import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.math.BigInteger;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Reads the datagrams of a pcapng capture: the captures {@link PcapngWriter}
 * makes, and UDP datagrams of other captures whose interfaces carry raw IP
 * (LINKTYPE_RAW) or Ethernet (LINKTYPE_ETHERNET, as a capture on Linux's
 * loopback interface has). Blocks and packets it has no use for (other link
 * types, other protocols, IP fragments) are skipped and counted.
 *
 * <pre>
 * try (PcapngReader capture = PcapngReader.open(file)) {
 *     for (CapturedDatagram d; (d = capture.next()) != null; ) { ... }
 *     if (capture.cutShort()) ... // the last block was cut (a writer killed mid-write)
 * }
 * </pre>
 */
public final class PcapngReader implements Closeable {
    private static final int LINKTYPE_ETHERNET = 1;

    private final InputStream in;
    private final List<Link> interfaces = new ArrayList<>();
    private ByteOrder order;
    private long offset;
    private boolean cutShort;
    private long skipped;

    private record Link(int linkType, String name, int resolution) {}

    private PcapngReader(InputStream in) {
        this.in = in;
    }

    /** Opens a capture; its first block must be a section header. */
    public static PcapngReader open(Path file) throws IOException {
        PcapngReader reader = new PcapngReader(new BufferedInputStream(Files.newInputStream(file), 1 << 16));
        try {
            byte[] start = reader.in.readNBytes(4);
            if (start.length < 4 || ByteBuffer.wrap(start).getInt() != Pcapng.SECTION_HEADER) {
                throw new IOException("not a pcapng capture: " + file + " does not start with a section header block");
            }
            reader.section(start);
        } catch (IOException | RuntimeException e) {
            reader.close();
            throw e;
        }
        return reader;
    }

    /** The next datagram; null at the end of the file (see {@link #cutShort}). */
    public CapturedDatagram next() throws IOException {
        while (true) {
            byte[] head = in.readNBytes(4);
            if (head.length == 0) return null;
            if (head.length < 4) return cut();
            if (ByteBuffer.wrap(head).getInt() == Pcapng.SECTION_HEADER) {
                if (!section(head)) return null;
                continue;
            }
            ByteBuffer block = block(head);
            if (block == null) return null;
            int type = block.getInt(0);
            if (type == Pcapng.INTERFACE_DESCRIPTION) {
                interfaces.add(interfaceDescription(block));
            } else if (type == Pcapng.ENHANCED_PACKET) {
                CapturedDatagram datagram = enhancedPacket(block);
                if (datagram != null) return datagram;
                skipped++;
            } else if (type == Pcapng.SIMPLE_PACKET) {
                skipped++;
            }
        }
    }

    /** True when the file ends inside a block: every block before it was read. */
    public boolean cutShort() {
        return cutShort;
    }

    /** Packets that held no datagram this reader knows (another link type or protocol). */
    public long skipped() {
        return skipped;
    }

    @Override
    public void close() throws IOException {
        in.close();
    }

    private CapturedDatagram cut() {
        cutShort = true;
        return null;
    }

    /** A section header whose type is read: its byte order, then the rest of it; false when it is cut. */
    private boolean section(byte[] type) throws IOException {
        byte[] lengthAndMagic = in.readNBytes(8);
        if (lengthAndMagic.length < 8) {
            cutShort = true;
            return false;
        }
        ByteBuffer probe = ByteBuffer.wrap(lengthAndMagic).order(ByteOrder.LITTLE_ENDIAN);
        order = probe.getInt(4) == Pcapng.BYTE_ORDER_MAGIC ? ByteOrder.LITTLE_ENDIAN
                : probe.order(ByteOrder.BIG_ENDIAN).getInt(4) == Pcapng.BYTE_ORDER_MAGIC ? ByteOrder.BIG_ENDIAN : null;
        if (order == null) throw new IOException("not a pcapng capture: no byte-order magic at offset " + (offset + 8));
        int length = ByteBuffer.wrap(lengthAndMagic).order(order).getInt(0);
        interfaces.clear();
        byte[] whole = new byte[12];
        System.arraycopy(type, 0, whole, 0, 4);
        System.arraycopy(lengthAndMagic, 0, whole, 4, 8);
        return rest(whole, length) != null;
    }

    /** A block whose type is read. */
    private ByteBuffer block(byte[] type) throws IOException {
        byte[] length = in.readNBytes(4);
        if (length.length < 4) {
            cutShort = true;
            return null;
        }
        byte[] start = new byte[8];
        System.arraycopy(type, 0, start, 0, 4);
        System.arraycopy(length, 0, start, 4, 4);
        return rest(start, ByteBuffer.wrap(length).order(order).getInt());
    }

    /** Reads the block to its end and checks its two lengths; null when the file ends inside it. */
    private ByteBuffer rest(byte[] start, int length) throws IOException {
        if (length < 12 || length % 4 != 0 || length < start.length) {
            throw new IOException("not a pcapng capture: a block length of " + Integer.toUnsignedString(length)
                    + " at offset " + offset);
        }
        byte[] bytes = Arrays.copyOf(start, length);
        int read = in.readNBytes(bytes, start.length, length - start.length);
        if (read < length - start.length) {
            cutShort = true;
            return null;
        }
        ByteBuffer block = ByteBuffer.wrap(bytes).order(order);
        if (block.getInt(length - 4) != length) {
            throw new IOException("not a pcapng capture: the block at offset " + offset + " ends with another length");
        }
        offset += length;
        return block;
    }

    private Link interfaceDescription(ByteBuffer block) {
        int linkType = block.getShort(8) & 0xffff;
        String name = null;
        int resolution = 6;
        int end = block.capacity() - 4;
        for (int at = 16; at + 4 <= end; ) {
            int code = block.getShort(at) & 0xffff;
            int size = block.getShort(at + 2) & 0xffff;
            if (code == Pcapng.OPT_END || at + 4 + size > end) break;
            if (code == Pcapng.IF_NAME) {
                name = new String(block.array(), at + 4, size, StandardCharsets.UTF_8);
            } else if (code == Pcapng.IF_TSRESOL && size >= 1) {
                resolution = block.get(at + 4) & 0xff;
            }
            at += 4 + (size + 3) / 4 * 4;
        }
        return new Link(linkType, name, resolution);
    }

    private CapturedDatagram enhancedPacket(ByteBuffer block) throws IOException {
        int id = block.getInt(8);
        if (id < 0 || id >= interfaces.size()) {
            throw new IOException("not a pcapng capture: a packet of interface " + id + ", which no block describes");
        }
        Link link = interfaces.get(id);
        long time = ((long) block.getInt(12) << 32) | (block.getInt(16) & 0xffffffffL);
        int captured = block.getInt(20);
        int original = block.getInt(24);
        if (captured < 0 || 28 + captured > block.capacity() - 4) {
            throw new IOException("not a pcapng capture: a packet longer than its block at offset " + offset);
        }
        byte[] frame = Arrays.copyOfRange(block.array(), 28, 28 + captured);
        long nanos = nanos(time, link.resolution());
        boolean cut = Integer.compareUnsigned(captured, original) < 0;
        switch (link.linkType()) {
            case Pcapng.LINKTYPE_DGRAMLINK_UDS -> {
                if (frame.length < 4) return null;
                ByteBuffer header = ByteBuffer.wrap(frame).order(ByteOrder.BIG_ENDIAN);
                int headerLength = header.getShort(0) & 0xffff;
                int senderLength = header.getShort(2) & 0xffff;
                if (headerLength < 4 + senderLength || headerLength > frame.length) return null;
                return new CapturedDatagram(CapturedDatagram.Socket.UDS, id, link.name(), nanos,
                        Arrays.copyOfRange(frame, headerLength, frame.length), cut,
                        Arrays.copyOfRange(frame, 4, 4 + senderLength), null, null);
            }
            case Pcapng.LINKTYPE_RAW -> {
                return udp(id, link, nanos, frame, 0, cut);
            }
            case LINKTYPE_ETHERNET -> {
                if (frame.length < 14) return null;
                int etherType = ByteBuffer.wrap(frame).getShort(12) & 0xffff;
                return etherType == 0x0800 || etherType == 0x86dd ? udp(id, link, nanos, frame, 14, cut) : null;
            }
            default -> {
                return null;
            }
        }
    }

    private static CapturedDatagram udp(int id, Link link, long nanos, byte[] frame, int offset, boolean cut) {
        IpUdp.Datagram datagram = IpUdp.read(frame, offset);
        if (datagram == null) return null;
        return new CapturedDatagram(CapturedDatagram.Socket.UDP, id, link.name(), nanos, datagram.payload(), cut,
                null, datagram.sender(), datagram.destination());
    }

    /** A time stamp in the interface's units (if_tsresol: 10^-n, or 2^-n with the top bit set), in nanoseconds. */
    static long nanos(long stamp, int resolution) {
        if (resolution == 9) return stamp;
        BigInteger value = new BigInteger(Long.toUnsignedString(stamp));
        int exponent = resolution & 0x7f;
        if ((resolution & 0x80) != 0) {
            value = value.multiply(BigInteger.valueOf(1_000_000_000L)).shiftRight(exponent);
        } else if (exponent <= 9) {
            value = value.multiply(BigInteger.TEN.pow(9 - exponent));
        } else {
            value = value.divide(BigInteger.TEN.pow(exponent - 9));
        }
        return value.longValue();
    }
}
