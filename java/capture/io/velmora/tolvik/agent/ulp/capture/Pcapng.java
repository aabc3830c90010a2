package io.velmora.tolvik.agent.ulp.capture;

/**
 * The numbers of the pcapng format that the writer and the reader share, and
 * the two link types of a dgramlink capture.
 *
 * <p>A capture is one section: a section header block, then an interface
 * description block for each socket (written when the socket is added, before
 * its first packet), then one enhanced packet block per datagram. Blocks are
 * little-endian (the reader takes either byte order).
 *
 * <ul>
 * <li>{@link #LINKTYPE_DGRAMLINK_UDS} (LINKTYPE_USER0, 147): a datagram taken
 *     on a UNIX-domain socket, behind a small header of its own:
 *     <pre>
 *     offset  width  field (big-endian)
 *          0      2  header length H (4 + N)
 *          2      2  sender address length N (0: the sender had no address)
 *          4      N  the sender's address, as the kernel gave it (a path
 *                    without its zero byte, or an abstract name, which starts
 *                    with a zero byte)
 *          H      .  the datagram, every byte of it
 *     </pre>
 * <li>{@link #LINKTYPE_RAW} (101): a datagram taken on a UDP socket, as an
 *     IPv4 or IPv6 packet with a UDP header made from the sender's address
 *     and the listener's (checksums computed), so that Wireshark's own IP and
 *     UDP layers run first.
 * </ul>
 */
public final class Pcapng {
    private Pcapng() {}

    public static final int LINKTYPE_RAW = 101;
    public static final int LINKTYPE_DGRAMLINK_UDS = 147;

    /**
     * The interface description of a UDP socket of a dgramlink capture: the
     * dissector takes every UDP datagram of such an interface as a gpperfmon
     * packet, whatever its port.
     */
    public static final String UDP_DESCRIPTION = "dgramlink UDP socket (gpperfmon packets)";
    public static final String UDS_DESCRIPTION = "dgramlink UNIX-domain datagram socket (ULP datagrams)";

    static final int SECTION_HEADER = 0x0A0D0D0A;
    static final int INTERFACE_DESCRIPTION = 1;
    static final int SIMPLE_PACKET = 3;
    static final int ENHANCED_PACKET = 6;
    static final int BYTE_ORDER_MAGIC = 0x1A2B3C4D;

    static final short OPT_END = 0;
    static final short OPT_COMMENT = 1;
    static final short SHB_HARDWARE = 2;
    static final short SHB_OS = 3;
    static final short SHB_USERAPPL = 4;
    static final short IF_NAME = 2;
    static final short IF_DESCRIPTION = 3;
    static final short IF_TSRESOL = 9;
    static final short EPB_FLAGS = 2;
    static final int EPB_FLAGS_INBOUND = 1;

    /** The largest UDP datagram an IPv4 packet holds (65535 less 20 and 8). */
    static final int MAX_UDP_IPV4 = 65507;
    /** The largest UDP datagram without a jumbogram (65535 less 8). */
    static final int MAX_UDP_IPV6 = 65527;
}
