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
 * loopback interface has), in enhanced and in simple packet blocks. Packets
 * it has no use for are skipped and counted: those of other link types
 * ({@link #unknownLinkType()}) and those that hold no datagram it knows
 * (another protocol, an IP fragment, a broken frame header:
 * {@link #notDatagram()}).
 *
 * <pre>
 * try (PcapngReader capture = PcapngReader.open(file)) {
 *     for (CapturedDatagram d; (d = capture.next()) != null; ) { ... }
 *     if (capture.cutShort()) ... capture.endCut().describe()
 * }
 * </pre>
 *
 * <p>A capture is someone else's file, so every length in it is a claim to
 * check: each field is read only once its block is known to hold it, sums of
 * lengths are made in {@code long}, and a block is read in pieces, so memory
 * grows with the bytes that are there, never with the length a block claims;
 * a block of no use here (a section header, a name resolution or statistics
 * block, one of a type it does not know) is only counted, never held.
 * On a stream (a FIFO, standard input), where a claim cannot be held against
 * the file's size, a block over {@link #STREAM_BLOCK_LIMIT} bytes is refused.
 * Every damage is a {@link PcapngFormatException} with its offset; a file
 * that ends inside a block is no damage: {@link #next} returns null and
 * {@link #endCut} says where.
 */
public final class PcapngReader implements Closeable {
    /** The largest block taken from a stream: far above any block the writer makes. */
    public static final int STREAM_BLOCK_LIMIT = 16 << 20;

    private static final int LINKTYPE_ETHERNET = 1;
    private static final int FIRST_READ = 1 << 16;
    private static final int SECTION_HEADER_MIN = 28;
    private static final int INTERFACE_DESCRIPTION_MIN = 20;
    private static final int ENHANCED_PACKET_MIN = 32;
    private static final int SIMPLE_PACKET_MIN = 16;
    /** A little below Integer.MAX_VALUE: the largest array a JVM makes. */
    private static final long LARGEST_BLOCK = Integer.MAX_VALUE - 16;

    private final InputStream in;
    private final boolean stream;
    private final List<Link> interfaces = new ArrayList<>();
    private ByteOrder order = ByteOrder.LITTLE_ENDIAN;
    private long offset;
    private Cut endCut;
    private long unknownLinkType;
    private long notDatagram;

    private record Link(int linkType, String name, int resolution, long snapLength) {}

    /**
     * Where a capture ends inside a block: the block's offset, the bytes of it
     * the file holds, and the length it claims (-1 when the file ends before
     * the length).
     */
    public record Cut(long offset, long have, long claimed) {
        public String describe() {
            String size = claimed < 0 ? have + " bytes, before its length" : have + " of " + claimed + " bytes";
            return "the capture ends inside the block at offset " + offset + " (" + size
                    + "): cut short, or still being written";
        }
    }

    private PcapngReader(InputStream in, boolean stream) {
        this.in = in;
        this.stream = stream;
    }

    /**
     * Opens a capture file, or a FIFO (read as a stream); its first block
     * must be a section header. Waits for a FIFO's writer.
     */
    public static PcapngReader open(Path file) throws IOException {
        boolean stream = !Files.isRegularFile(file);
        return start(new BufferedInputStream(Files.newInputStream(file), FIRST_READ), stream);
    }

    /** Reads a capture from a stream already open (standard input, a pipe); blocks are capped as on a FIFO. */
    public static PcapngReader stream(InputStream in) throws IOException {
        return start(new BufferedInputStream(in, FIRST_READ), true);
    }

    private static PcapngReader start(InputStream in, boolean stream) throws IOException {
        PcapngReader reader = new PcapngReader(in, stream);
        try {
            reader.firstSection();
        } catch (IOException | RuntimeException e) {
            reader.close();
            throw e;
        }
        return reader;
    }

    /** The next datagram; null at the end of the file (see {@link #endCut}). */
    public CapturedDatagram next() throws IOException {
        while (endCut == null) {
            byte[] block = block();
            if (block == null) return null;
            ByteBuffer fields = ByteBuffer.wrap(block).order(order);
            int type = fields.getInt(0);
            CapturedDatagram datagram = null;
            if (type == Pcapng.INTERFACE_DESCRIPTION) {
                interfaces.add(interfaceDescription(fields));
            } else if (type == Pcapng.ENHANCED_PACKET) {
                datagram = enhancedPacket(fields);
            } else if (type == Pcapng.SIMPLE_PACKET) {
                datagram = simplePacket(fields);
            }
            offset += fields.getInt(4) & 0xffffffffL;
            if (datagram != null) return datagram;
        }
        return null;
    }

    /** True when the file ends inside a block: every block before it was read. */
    public boolean cutShort() {
        return endCut != null;
    }

    /** Where the file ends inside a block; null when it does not (or not yet). */
    public Cut endCut() {
        return endCut;
    }

    /** Packets of a link type this reader does not know. */
    public long unknownLinkType() {
        return unknownLinkType;
    }

    /** Packets of a known link type that hold no datagram it knows (another protocol, a broken frame header). */
    public long notDatagram() {
        return notDatagram;
    }

    /** Every packet skipped: {@link #unknownLinkType} and {@link #notDatagram}. */
    public long skipped() {
        return unknownLinkType + notDatagram;
    }

    @Override
    public void close() throws IOException {
        in.close();
    }

    /** The first block: anything but a section header with its byte-order magic is no pcapng capture. */
    private void firstSection() throws IOException {
        byte[] start = in.readNBytes(12);
        if (start.length >= 4 && ByteBuffer.wrap(start).getInt(0) != Pcapng.SECTION_HEADER) {
            throw new PcapngFormatException(0, "it does not start with a section header block", true);
        }
        if (start.length < 4) {
            throw new PcapngFormatException(0, start.length == 0 ? "the file is empty"
                    : "it holds " + start.length + " bytes, fewer than a block", true);
        }
        if (start.length < 12) {
            endCut = new Cut(0, start.length, -1);
            return;
        }
        if (byteOrder(start) == null) throw new PcapngFormatException(0, "no byte-order magic at offset 8", true);
        byte[] block = rest(start);
        if (block != null) offset += ByteBuffer.wrap(block).order(order).getInt(4) & 0xffffffffL;
    }

    /**
     * The next block, its two lengths checked: whole when it is one this
     * reader uses, else its type and length only; null at the end of the file
     * or when it ends inside it.
     */
    private byte[] block() throws IOException {
        byte[] start = in.readNBytes(8);
        if (start.length == 0) return null;
        if (start.length < 8) return cut(start.length, -1);
        if (ByteBuffer.wrap(start).getInt(0) == Pcapng.SECTION_HEADER) {
            byte[] withMagic = Arrays.copyOf(start, 12);
            int got = in.readNBytes(withMagic, 8, 4);
            if (got < 4) return cut(8 + got, -1);
            if (byteOrder(withMagic) == null) {
                throw damage("a section header block without the byte-order magic");
            }
            interfaces.clear();
            return rest(withMagic);
        }
        return rest(start);
    }

    /** Sets the byte order from a section header's magic; null when it has none. */
    private ByteOrder byteOrder(byte[] sectionStart) {
        ByteBuffer magic = ByteBuffer.wrap(sectionStart, 8, 4);
        if (magic.order(ByteOrder.LITTLE_ENDIAN).getInt(8) == Pcapng.BYTE_ORDER_MAGIC) {
            order = ByteOrder.LITTLE_ENDIAN;
        } else if (magic.order(ByteOrder.BIG_ENDIAN).getInt(8) == Pcapng.BYTE_ORDER_MAGIC) {
            order = ByteOrder.BIG_ENDIAN;
        } else {
            return null;
        }
        return order;
    }

    /** The block whose first bytes are {@code start}: its length checked, then read in pieces. */
    private byte[] rest(byte[] start) throws IOException {
        ByteBuffer fields = ByteBuffer.wrap(start).order(order);
        long length = fields.getInt(4) & 0xffffffffL;
        int type = fields.getInt(0);
        if (length % 4 != 0) throw damage("a block length of " + length + ", not a multiple of 4");
        long least = type == Pcapng.SECTION_HEADER ? SECTION_HEADER_MIN : 12;
        if (length < least) throw damage("a block length of " + length + ", below the " + least + " bytes of its kind");
        if (stream && length > STREAM_BLOCK_LIMIT) {
            throw damage("a block of " + length + " bytes, above the " + STREAM_BLOCK_LIMIT
                    + " bytes taken from a stream");
        }
        if (length > LARGEST_BLOCK) {
            // Never held whole: it is cut or refused, so its bytes are only counted.
            long have = start.length + countUpTo(LARGEST_BLOCK + 1 - start.length);
            if (have <= LARGEST_BLOCK) return cut(have, length);
            throw damage("a block of " + length + " bytes, more than this reader holds");
        }
        if (!isUsed(type)) return skipped(start, (int) length);
        byte[] block = readUpTo(start, (int) length);
        if (block.length < length) return cut(block.length, length);
        checkClosing(ByteBuffer.wrap(block).order(order).getInt(block.length - 4), length);
        return block;
    }

    private static boolean isUsed(int type) {
        return type == Pcapng.INTERFACE_DESCRIPTION || type == Pcapng.ENHANCED_PACKET || type == Pcapng.SIMPLE_PACKET;
    }

    /**
     * A block of no use here, its body only counted (memory stays the same
     * however long it is), its closing length checked; {@code start}, its
     * type and length, or null when the file ends inside it.
     */
    private byte[] skipped(byte[] start, int length) throws IOException {
        int body = length - start.length - 4;
        long counted = countUpTo(body);
        byte[] closing = counted < body ? new byte[0] : in.readNBytes(4);
        if (closing.length < 4) return cut(start.length + counted + closing.length, length);
        checkClosing(ByteBuffer.wrap(closing).order(order).getInt(), length);
        return start;
    }

    /** A block ends with its length again. */
    private void checkClosing(int closing, long length) throws PcapngFormatException {
        long closingLength = closing & 0xffffffffL;
        if (closingLength != length) {
            throw damage("the block of " + length + " bytes ends with another length, " + closingLength);
        }
    }

    /**
     * The block's bytes from the stream up to {@code length} or the end of the
     * file, whichever comes first, in a buffer that grows only as bytes come.
     */
    private byte[] readUpTo(byte[] start, int length) throws IOException {
        byte[] buffer = Arrays.copyOf(start, Math.min(length, FIRST_READ));
        int filled = start.length;
        while (filled < length) {
            if (filled == buffer.length) buffer = Arrays.copyOf(buffer, (int) Math.min(length, 2L * buffer.length));
            int read = in.read(buffer, filled, buffer.length - filled);
            if (read < 0) break;
            filled += read;
        }
        return filled == buffer.length ? buffer : Arrays.copyOf(buffer, filled);
    }

    /**
     * Reads and drops up to {@code limit} bytes; how many there were. Read,
     * not skipped: a file's skip goes past its end without a word.
     */
    private long countUpTo(long limit) throws IOException {
        byte[] scratch = new byte[FIRST_READ];
        long counted = 0;
        while (counted < limit) {
            int read = in.read(scratch, 0, (int) Math.min(scratch.length, limit - counted));
            if (read < 0) break;
            counted += read;
        }
        return counted;
    }

    private byte[] cut(long have, long claimed) {
        endCut = new Cut(offset, have, claimed);
        return null;
    }

    private PcapngFormatException damage(String problem) {
        return new PcapngFormatException(offset, problem, false);
    }

    private Link interfaceDescription(ByteBuffer block) throws PcapngFormatException {
        int length = block.capacity();
        if (length < INTERFACE_DESCRIPTION_MIN) {
            throw damage("an interface description block of " + length + " bytes, below " + INTERFACE_DESCRIPTION_MIN);
        }
        int linkType = block.getShort(8) & 0xffff;
        long snapLength = block.getInt(12) & 0xffffffffL;
        String name = null;
        int resolution = 6;
        int end = length - 4;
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
        return new Link(linkType, name, resolution, snapLength);
    }

    private CapturedDatagram enhancedPacket(ByteBuffer block) throws PcapngFormatException {
        int length = block.capacity();
        if (length < ENHANCED_PACKET_MIN) {
            throw damage("an enhanced packet block of " + length + " bytes, below " + ENHANCED_PACKET_MIN);
        }
        long id = block.getInt(8) & 0xffffffffL;
        if (id >= interfaces.size()) throw damage("a packet of interface " + id + ", which no block describes");
        Link link = interfaces.get((int) id);
        long time = ((long) block.getInt(12) << 32) | (block.getInt(16) & 0xffffffffL);
        long captured = block.getInt(20) & 0xffffffffL;
        long original = block.getInt(24) & 0xffffffffL;
        if (captured > length - ENHANCED_PACKET_MIN) {
            throw damage("a packet of " + captured + " bytes, longer than its block of " + length);
        }
        return frame(block.array(), 28, 28 + (int) captured, (int) id, link, nanos(time, link.resolution()), true,
                captured < original);
    }

    /**
     * A simple packet block: a packet of interface 0 without a time, of
     * the original length it gives, cut to the block and the snap length.
     */
    private CapturedDatagram simplePacket(ByteBuffer block) throws PcapngFormatException {
        int length = block.capacity();
        if (length < SIMPLE_PACKET_MIN) {
            throw damage("a simple packet block of " + length + " bytes, below " + SIMPLE_PACKET_MIN);
        }
        if (interfaces.isEmpty()) throw damage("a simple packet block, but no block describes interface 0");
        Link link = interfaces.get(0);
        long original = block.getInt(8) & 0xffffffffL;
        long captured = Math.min(original, length - SIMPLE_PACKET_MIN);
        if (link.snapLength() != 0) captured = Math.min(captured, link.snapLength());
        return frame(block.array(), 12, 12 + (int) captured, 0, link, 0, false, captured < original);
    }

    /** The datagram of the frame in {@code bytes[start, end)}; null (and counted) when it holds none. */
    private CapturedDatagram frame(byte[] bytes, int start, int end, int id, Link link, long nanos, boolean stamped,
                                   boolean cut) {
        CapturedDatagram datagram = switch (link.linkType()) {
            case Pcapng.LINKTYPE_DGRAMLINK_UDS -> uds(bytes, start, end, id, link, nanos, stamped, cut);
            case Pcapng.LINKTYPE_RAW -> udp(bytes, start, end, id, link, nanos, stamped, cut);
            case LINKTYPE_ETHERNET -> {
                if (end - start < 14) yield null;
                int etherType = ByteBuffer.wrap(bytes).getShort(start + 12) & 0xffff;
                yield etherType == 0x0800 || etherType == 0x86dd
                        ? udp(bytes, start + 14, end, id, link, nanos, stamped, cut) : null;
            }
            default -> {
                unknownLinkType++;
                yield null;
            }
        };
        if (datagram == null && isKnown(link.linkType())) notDatagram++;
        return datagram;
    }

    private static boolean isKnown(int linkType) {
        return linkType == Pcapng.LINKTYPE_DGRAMLINK_UDS || linkType == Pcapng.LINKTYPE_RAW
                || linkType == LINKTYPE_ETHERNET;
    }

    /** A UNIX-domain frame: its own header (lengths big-endian), the sender's address, the datagram. */
    private static CapturedDatagram uds(byte[] bytes, int start, int end, int id, Link link, long nanos,
                                        boolean stamped, boolean cut) {
        if (end - start < 4) return null;
        ByteBuffer header = ByteBuffer.wrap(bytes).order(ByteOrder.BIG_ENDIAN);
        int headerLength = header.getShort(start) & 0xffff;
        int senderLength = header.getShort(start + 2) & 0xffff;
        if (headerLength < 4 + senderLength || headerLength > end - start) return null;
        return new CapturedDatagram(CapturedDatagram.Socket.UDS, id, link.name(), nanos, stamped,
                Arrays.copyOfRange(bytes, start + headerLength, end), cut,
                Arrays.copyOfRange(bytes, start + 4, start + 4 + senderLength), null, null);
    }

    private static CapturedDatagram udp(byte[] bytes, int start, int end, int id, Link link, long nanos,
                                        boolean stamped, boolean cut) {
        IpUdp.Datagram datagram = IpUdp.read(bytes, start, end);
        if (datagram == null) return null;
        return new CapturedDatagram(CapturedDatagram.Socket.UDP, id, link.name(), nanos, stamped, datagram.payload(),
                cut || datagram.cut(), null, datagram.sender(), datagram.destination());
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
