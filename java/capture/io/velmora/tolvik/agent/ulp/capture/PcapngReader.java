package io.velmora.tolvik.agent.ulp.capture;

import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.math.BigDecimal;
import java.math.BigInteger;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Reads the datagrams of a pcapng capture: the captures {@link PcapngWriter}
 * makes, and UDP datagrams of other captures whose interfaces carry raw IP
 * (LINKTYPE_RAW) or Ethernet (LINKTYPE_ETHERNET, as a capture on Linux's
 * loopback interface has), in enhanced and in simple packet blocks. Packets
 * it has no use for are skipped and counted: those of other link types
 * ({@link #unknownLinkType()}), those that hold no datagram it knows
 * (another protocol, an IP fragment, a broken frame header:
 * {@link #notDatagram()}) and those longer than {@link #PACKET_LIMIT}
 * ({@link #tooLong()}).
 *
 * <pre>
 * try (PcapngReader capture = PcapngReader.open(file)) {
 *     for (CapturedDatagram d; (d = capture.next()) != null; ) { ... }
 *     if (capture.cutShort()) ... capture.endCut().describe()
 * }
 * </pre>
 *
 * <p>A capture is someone else's file, so every length in it is a claim to
 * check, and what the reader holds is bounded by constants, never by the
 * file: a block is walked field by field through one fixed buffer; a packet
 * is held only up to {@link #PACKET_LIMIT} bytes (a longer one is passed over
 * and counted); of an option only its first {@link #OPTION_LIMIT} bytes are
 * held (an interface's name), the rest passed over; a section describes at
 * most {@link #INTERFACE_LIMIT} interfaces. A block of no use here (a
 * section header, a name resolution or statistics block, one of a type it
 * does not know) is passed over; in a regular file that moves the position
 * (a block claiming more than the file holds is found cut at once), on a
 * stream (a FIFO, standard input) its bytes are read and dropped, and a
 * block over {@link #STREAM_BLOCK_LIMIT} bytes is refused there, as a claim
 * that no size can check. Sums of lengths are made in {@code long}. Every
 * damage is a {@link PcapngFormatException} with its offset; a file that
 * ends inside a block is no damage: {@link #next} returns null and
 * {@link #endCut} says where.
 */
public final class PcapngReader implements Closeable {
    /** The largest block taken from a stream: far above any block the writer makes. */
    public static final int STREAM_BLOCK_LIMIT = 16 << 20;
    /**
     * The longest packet held (tcpdump's default snap length): a packet block
     * that captured more is passed over and counted in {@link #tooLong()}.
     */
    public static final int PACKET_LIMIT = 262_144;
    /** The bytes of an option's value held (of an interface's name); the rest is passed over. */
    public static final int OPTION_LIMIT = 256;
    /** The interface descriptions a section may hold; one more is damage. */
    public static final int INTERFACE_LIMIT = 65_536;

    private static final int LINKTYPE_ETHERNET = 1;
    private static final int SECTION_HEADER_MIN = 28;
    private static final int INTERFACE_DESCRIPTION_MIN = 20;
    private static final int ENHANCED_PACKET_MIN = 32;
    private static final int SIMPLE_PACKET_MIN = 16;
    private static final BigDecimal BILLION = BigDecimal.valueOf(1_000_000_000L);
    private static final BigDecimal LONG_MAX = BigDecimal.valueOf(Long.MAX_VALUE);

    private final BlockInput in;
    private final List<Link> interfaces = new ArrayList<>();
    private ByteOrder order = ByteOrder.LITTLE_ENDIAN;
    private long offset;
    private Cut endCut;
    private long unknownLinkType;
    private long notDatagram;
    private long tooLong;

    /**
     * An interface: its name's first bytes (null: none), as held, decoded
     * once its first datagram asks for it (so that only the interfaces that
     * carry datagrams hold a decoded name too).
     */
    private static final class Link {
        private final int linkType;
        private final byte[] name;
        private final int resolution;
        private final long snapLength;
        private String nameText;

        Link(int linkType, byte[] name, int resolution, long snapLength) {
            this.linkType = linkType;
            this.name = name;
            this.resolution = resolution;
            this.snapLength = snapLength;
        }

        int linkType() {
            return linkType;
        }

        int resolution() {
            return resolution;
        }

        long snapLength() {
            return snapLength;
        }

        String nameText() {
            if (nameText == null && name != null) nameText = new String(name, StandardCharsets.UTF_8);
            return nameText;
        }
    }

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

    /** The input ended inside the block being read: {@link #endCut} says where. */
    private static final class EndsInside extends Exception {
        private static final long serialVersionUID = 1L;

        EndsInside() {
            super(null, null, false, false);
        }
    }

    private PcapngReader(BlockInput in) {
        this.in = in;
    }

    /**
     * Opens a capture file, or a FIFO (read as a stream); its first block
     * must be a section header. Waits for a FIFO's writer.
     */
    public static PcapngReader open(Path file) throws IOException {
        if (!Files.isRegularFile(file)) return stream(Files.newInputStream(file));
        return open(FileChannel.open(file, StandardOpenOption.READ));
    }

    /** Reads a capture from a regular file already open (standard input from a file), from its position. */
    public static PcapngReader open(FileChannel file) throws IOException {
        return start(BlockInput.of(file));
    }

    /** Reads a capture from a stream already open (standard input, a pipe); blocks are capped as on a FIFO. */
    public static PcapngReader stream(InputStream in) throws IOException {
        return start(BlockInput.of(in));
    }

    private static PcapngReader start(BlockInput in) throws IOException {
        PcapngReader reader = new PcapngReader(in);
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
        try {
            while (endCut == null) {
                byte[] start = new byte[8];
                int got = in.read(start, 0, 8);
                if (got == 0) return null;
                if (got < 8) throw endsInside(got, -1);
                CapturedDatagram datagram = block(start);
                if (datagram != null) return datagram;
            }
        } catch (EndsInside e) {
            // endCut is set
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

    /** Packets of a known link type longer than {@link #PACKET_LIMIT} bytes, passed over. */
    public long tooLong() {
        return tooLong;
    }

    /** Every packet skipped: {@link #unknownLinkType}, {@link #notDatagram} and {@link #tooLong}. */
    public long skipped() {
        return unknownLinkType + notDatagram + tooLong;
    }

    @Override
    public void close() throws IOException {
        in.close();
    }

    /** The first block: anything but a section header with its byte-order magic is no pcapng capture. */
    private void firstSection() throws IOException {
        byte[] start = new byte[8];
        int got = in.read(start, 0, 8);
        if (got >= 4 && isClassicPcap(ByteBuffer.wrap(start).getInt(0))) {
            throw new PcapngFormatException(0, "it is a classic pcap capture (editcap -F pcapng converts it)", true);
        }
        if (got >= 4 && ByteBuffer.wrap(start).getInt(0) != Pcapng.SECTION_HEADER) {
            throw new PcapngFormatException(0, "it does not start with a section header block", true);
        }
        if (got < 4) {
            throw new PcapngFormatException(0, got == 0 ? "the file is empty"
                    : "it holds " + got + " bytes, fewer than a block", true);
        }
        try {
            if (got < 8) throw endsInside(got, -1);
            block(start);
        } catch (EndsInside e) {
            // endCut is set: next() gives null
        } catch (PcapngFormatException e) {
            if (e.problem().equals(NO_MAGIC)) throw new PcapngFormatException(0, "no byte-order magic at offset 8", true);
            throw e;
        }
    }

    private static final String NO_MAGIC = "a section header block without the byte-order magic";

    /** The magic numbers of a classic pcap file (microseconds, nanoseconds), in either byte order. */
    private static boolean isClassicPcap(int magic) {
        return magic == 0xa1b2c3d4 || magic == 0xd4c3b2a1 || magic == 0xa1b23c4d || magic == 0x4d3cb2a1;
    }

    /**
     * The block whose type and length are {@code start}, read to its end and
     * its closing length checked: the datagram it holds, or null.
     */
    private CapturedDatagram block(byte[] start) throws IOException, EndsInside {
        // The section header's type reads the same in either byte order; the others in the section's.
        int type = ByteBuffer.wrap(start).order(order).getInt(0);
        Body body;
        if (type == Pcapng.SECTION_HEADER) {
            byte[] magic = new byte[4];
            int got = in.read(magic, 0, 4);
            if (got < 4) throw endsInside(8 + got, -1);
            if (byteOrder(magic) == null) throw damage(NO_MAGIC);
            body = new Body(length(type, start), 12);
            interfaces.clear();
        } else {
            body = new Body(length(type, start), 8);
        }
        CapturedDatagram datagram = switch (type) {
            case Pcapng.INTERFACE_DESCRIPTION -> {
                Link link = interfaceDescription(body);
                interfaces.add(link);
                yield null;
            }
            case Pcapng.ENHANCED_PACKET -> enhancedPacket(body);
            case Pcapng.SIMPLE_PACKET -> simplePacket(body);
            default -> {
                body.finish();
                yield null;
            }
        };
        offset += body.length;
        return datagram;
    }

    /** Sets the byte order from a section header's magic; null when it has none. */
    private ByteOrder byteOrder(byte[] magic) {
        if (ByteBuffer.wrap(magic).order(ByteOrder.LITTLE_ENDIAN).getInt(0) == Pcapng.BYTE_ORDER_MAGIC) {
            order = ByteOrder.LITTLE_ENDIAN;
        } else if (ByteBuffer.wrap(magic).order(ByteOrder.BIG_ENDIAN).getInt(0) == Pcapng.BYTE_ORDER_MAGIC) {
            order = ByteOrder.BIG_ENDIAN;
        } else {
            return null;
        }
        return order;
    }

    /** A block's length, checked against what every block of its type needs. */
    private long length(int type, byte[] start) throws PcapngFormatException {
        long length = ByteBuffer.wrap(start).order(order).getInt(4) & 0xffffffffL;
        if (length % 4 != 0) throw damage("a block length of " + length + ", not a multiple of 4");
        long least = type == Pcapng.SECTION_HEADER ? SECTION_HEADER_MIN : 12;
        if (length < least) throw damage("a block length of " + length + ", below the " + least + " bytes of its kind");
        if (in.isStream() && length > STREAM_BLOCK_LIMIT) {
            throw damage("a block of " + length + " bytes, above the " + STREAM_BLOCK_LIMIT
                    + " bytes taken from a stream");
        }
        return length;
    }

    /** The block being read: its length, and how many of its bytes are behind. */
    private final class Body {
        final long length;
        long have;

        Body(long length, long have) {
            this.length = length;
            this.have = have;
        }

        /** The next {@code count} bytes of the block, in the section's byte order. */
        ByteBuffer fields(int count) throws IOException, EndsInside {
            return ByteBuffer.wrap(bytes(count)).order(order);
        }

        byte[] bytes(int count) throws IOException, EndsInside {
            byte[] bytes = new byte[count];
            int got = in.read(bytes, 0, count);
            have += got;
            if (got < count) throw endsInside(have, length);
            return bytes;
        }

        void skip(long count) throws IOException, EndsInside {
            long passed = in.skip(count);
            have += passed;
            if (passed < count) throw endsInside(have, length);
        }

        /** Bytes before the closing length that are not read yet. */
        long left() {
            return length - 4 - have;
        }

        /** Passes over what is left of the body, then checks the closing length. */
        void finish() throws IOException, EndsInside {
            skip(left());
            long closing = fields(4).getInt(0) & 0xffffffffL;
            if (closing != length) {
                throw damage("the block of " + length + " bytes ends with another length, " + closing);
            }
        }
    }

    private EndsInside endsInside(long have, long claimed) {
        endCut = new Cut(offset, have, claimed);
        return new EndsInside();
    }

    private PcapngFormatException damage(String problem) {
        return new PcapngFormatException(offset, problem, false);
    }

    /** An interface description: its options walked one by one, each value held up to OPTION_LIMIT bytes. */
    private Link interfaceDescription(Body body) throws IOException, EndsInside {
        if (body.length < INTERFACE_DESCRIPTION_MIN) {
            body.finish();
            throw damage("an interface description block of " + body.length + " bytes, below "
                    + INTERFACE_DESCRIPTION_MIN);
        }
        ByteBuffer fields = body.fields(8);
        int linkType = fields.getShort(0) & 0xffff;
        long snapLength = fields.getInt(4) & 0xffffffffL;
        byte[] name = null;
        int resolution = 6;
        while (body.left() >= 4) {
            ByteBuffer option = body.fields(4);
            int code = option.getShort(0) & 0xffff;
            int size = option.getShort(2) & 0xffff;
            if (code == Pcapng.OPT_END || size > body.left()) break;
            long padded = Math.min((size + 3) / 4 * 4, body.left());
            int held = 0;
            if (code == Pcapng.IF_NAME) {
                held = Math.min(size, OPTION_LIMIT);
                name = body.bytes(held);
            } else if (code == Pcapng.IF_TSRESOL && size >= 1) {
                held = 1;
                resolution = body.bytes(1)[0] & 0xff;
            }
            body.skip(padded - held);
        }
        body.finish();
        if (interfaces.size() >= INTERFACE_LIMIT) {
            throw damage("more than " + INTERFACE_LIMIT + " interface description blocks in one section");
        }
        return new Link(linkType, name, resolution, snapLength);
    }

    private CapturedDatagram enhancedPacket(Body body) throws IOException, EndsInside {
        long length = body.length;
        if (length < ENHANCED_PACKET_MIN) {
            body.finish();
            throw damage("an enhanced packet block of " + length + " bytes, below " + ENHANCED_PACKET_MIN);
        }
        ByteBuffer fields = body.fields(20);
        long id = fields.getInt(0) & 0xffffffffL;
        long stamp = ((long) fields.getInt(4) << 32) | (fields.getInt(8) & 0xffffffffL);
        long captured = fields.getInt(12) & 0xffffffffL;
        long original = fields.getInt(16) & 0xffffffffL;
        boolean fits = captured <= length - ENHANCED_PACKET_MIN;
        byte[] frame = fits && captured <= PACKET_LIMIT ? body.bytes((int) captured) : null;
        body.finish();
        if (id >= interfaces.size()) throw damage("a packet of interface " + id + ", which no block describes");
        Link link = interfaces.get((int) id);
        if (!fits) throw damage("a packet of " + captured + " bytes, longer than its block of " + length);
        if (frame == null) return passedOver(link);
        return frame(frame, (int) id, link, stamp, true, captured < original);
    }

    /**
     * A simple packet block: a packet of interface 0 without a time, of
     * the original length it gives, cut to the block and the snap length.
     */
    private CapturedDatagram simplePacket(Body body) throws IOException, EndsInside {
        long length = body.length;
        if (length < SIMPLE_PACKET_MIN) {
            body.finish();
            throw damage("a simple packet block of " + length + " bytes, below " + SIMPLE_PACKET_MIN);
        }
        long original = body.fields(4).getInt(0) & 0xffffffffL;
        Link link = interfaces.isEmpty() ? null : interfaces.get(0);
        long captured = Math.min(original, length - SIMPLE_PACKET_MIN);
        if (link != null && link.snapLength() != 0) captured = Math.min(captured, link.snapLength());
        byte[] frame = link != null && captured <= PACKET_LIMIT ? body.bytes((int) captured) : null;
        body.finish();
        if (link == null) throw damage("a simple packet block, but no block describes interface 0");
        if (frame == null) return passedOver(link);
        return frame(frame, 0, link, 0, false, captured < original);
    }

    /** A packet longer than PACKET_LIMIT, not held: counted as too long, or as of an unknown link type. */
    private CapturedDatagram passedOver(Link link) {
        if (isKnown(link.linkType())) {
            tooLong++;
        } else {
            unknownLinkType++;
        }
        return null;
    }

    /** The datagram of the frame; null (and counted) when it holds none. */
    private CapturedDatagram frame(byte[] bytes, int id, Link link, long stamp, boolean stamped, boolean cut) {
        Stamp time = new Stamp(stamp, stamped);
        int end = bytes.length;
        CapturedDatagram datagram = switch (link.linkType()) {
            case Pcapng.LINKTYPE_DGRAMLINK_UDS -> uds(bytes, 0, end, id, link, time, cut);
            case Pcapng.LINKTYPE_RAW -> udp(bytes, 0, end, id, link, time, cut);
            case LINKTYPE_ETHERNET -> {
                if (end < 14) yield null;
                int etherType = ByteBuffer.wrap(bytes).getShort(12) & 0xffff;
                yield etherType == 0x0800 || etherType == 0x86dd ? udp(bytes, 14, end, id, link, time, cut) : null;
            }
            default -> {
                unknownLinkType++;
                yield null;
            }
        };
        if (datagram == null && isKnown(link.linkType())) notDatagram++;
        return datagram;
    }

    /** A packet's time stamp as the capture holds it, in its interface's units; not stamped: none. */
    private record Stamp(long raw, boolean stamped) {}

    private static boolean isKnown(int linkType) {
        return linkType == Pcapng.LINKTYPE_DGRAMLINK_UDS || linkType == Pcapng.LINKTYPE_RAW
                || linkType == LINKTYPE_ETHERNET;
    }

    /** A UNIX-domain frame: its own header (lengths big-endian), the sender's address, the datagram. */
    private static CapturedDatagram uds(byte[] bytes, int start, int end, int id, Link link, Stamp time,
                                        boolean cut) {
        if (end - start < 4) return null;
        ByteBuffer header = ByteBuffer.wrap(bytes).order(ByteOrder.BIG_ENDIAN);
        int headerLength = header.getShort(start) & 0xffff;
        int senderLength = header.getShort(start + 2) & 0xffff;
        if (headerLength < 4 + senderLength || headerLength > end - start) return null;
        return new CapturedDatagram(CapturedDatagram.Socket.UDS, id, link.nameText(), time.stamped(),
                Arrays.copyOfRange(bytes, start + headerLength, end), cut,
                Arrays.copyOfRange(bytes, start + 4, start + 4 + senderLength), null, null, time.raw(),
                link.resolution());
    }

    private static CapturedDatagram udp(byte[] bytes, int start, int end, int id, Link link, Stamp time,
                                        boolean cut) {
        IpUdp.Datagram datagram = IpUdp.read(bytes, start, end);
        if (datagram == null) return null;
        return new CapturedDatagram(CapturedDatagram.Socket.UDP, id, link.nameText(), time.stamped(),
                datagram.payload(), cut || datagram.cut(), null, datagram.sender(), datagram.destination(),
                time.raw(), link.resolution());
    }

    /**
     * A time stamp in its interface's units (if_tsresol: 10^-n s, or 2^-n s
     * with the top bit set; the stamp an unsigned 64-bit number), in
     * nanoseconds exactly: a fraction below a nanosecond is kept.
     */
    public static BigDecimal exactNanos(long stamp, int resolution) {
        BigDecimal units = new BigDecimal(new BigInteger(Long.toUnsignedString(stamp)));
        int exponent = resolution & 0x7f;
        if ((resolution & 0x80) != 0) {
            // 2^-n has a finite decimal form: the division is exact.
            return units.multiply(BILLION).divide(new BigDecimal(BigInteger.ONE.shiftLeft(exponent)));
        }
        return units.scaleByPowerOfTen(9 - exponent);
    }

    /** The same, whole nanoseconds (rounded down), Long.MAX_VALUE for a time past that. */
    static long saturatedNanos(long stamp, int resolution) {
        if (resolution == 9 && stamp >= 0) return stamp;
        BigDecimal nanos = exactNanos(stamp, resolution);
        return nanos.compareTo(LONG_MAX) >= 0 ? Long.MAX_VALUE : nanos.longValue();
    }
}
