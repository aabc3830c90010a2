package io.velmora.tolvik.agent.ulp.capture;

import java.net.Inet4Address;
import java.net.Inet6Address;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.UnknownHostException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;

/**
 * IPv4 and IPv6 packets that carry one UDP datagram, made and read back.
 * Addresses are taken as they are (never looked up by name). An IPv4 sender
 * reaching an IPv6 listener (a dual-stack socket) becomes an IPv4-mapped IPv6
 * address, as the kernel sees it.
 */
final class IpUdp {
    private IpUdp() {}

    private static final int IPV4_HEADER = 20;
    private static final int IPV6_HEADER = 40;
    private static final int UDP_HEADER = 8;
    private static final int UDP = 17;
    private static final int TTL = 64;

    /** The datagram from sender to listener, as an IP packet with its UDP header. */
    static byte[] packet(InetSocketAddress sender, InetSocketAddress listener, byte[] datagram) {
        InetAddress from = sender.getAddress();
        InetAddress to = listener.getAddress();
        if (from == null || to == null) throw new IllegalArgumentException("an address that is not numeric: "
                + (from == null ? sender : listener));
        boolean ipv4 = from instanceof Inet4Address && to instanceof Inet4Address;
        int max = ipv4 ? Pcapng.MAX_UDP_IPV4 : Pcapng.MAX_UDP_IPV6;
        if (datagram.length > max) {
            throw new IllegalArgumentException("a UDP datagram of " + datagram.length + " bytes, above " + max);
        }
        byte[] source = ipv4 ? from.getAddress() : ipv6(from);
        byte[] destination = ipv4 ? to.getAddress() : ipv6(to);
        int udpLength = UDP_HEADER + datagram.length;
        int header = ipv4 ? IPV4_HEADER : IPV6_HEADER;
        ByteBuffer out = ByteBuffer.allocate(header + udpLength).order(ByteOrder.BIG_ENDIAN);
        if (ipv4) {
            out.put((byte) 0x45).put((byte) 0).putShort((short) (header + udpLength)).putShort((short) 0)
               .putShort((short) 0x4000).put((byte) TTL).put((byte) UDP).putShort((short) 0)
               .put(source).put(destination);
            out.putShort(10, (short) checksum(0, out.array(), 0, IPV4_HEADER));
        } else {
            out.putInt(0x60000000).putShort((short) udpLength).put((byte) UDP).put((byte) TTL)
               .put(source).put(destination);
        }
        int udp = out.position();
        out.putShort((short) sender.getPort()).putShort((short) listener.getPort()).putShort((short) udpLength)
           .putShort((short) 0).put(datagram);
        // The pseudo-header: both addresses, the protocol and the UDP length.
        long sum = sum(0, source, 0, source.length);
        sum = sum(sum, destination, 0, destination.length);
        sum += UDP + udpLength;
        int check = checksum(sum, out.array(), udp, udpLength);
        out.putShort(udp + 6, (short) (check == 0 ? 0xffff : check));
        return out.array();
    }

    /**
     * What {@link #read} finds in an IP packet; {@code cut} when the UDP
     * length claims more bytes than the packet holds, and then
     * {@code payload} is the bytes it holds.
     */
    record Datagram(InetSocketAddress sender, InetSocketAddress destination, byte[] payload, boolean cut) {}

    /**
     * The UDP datagram of the IPv4 or IPv6 packet in {@code packet[offset, end)};
     * null when it holds none (another protocol, a fragment, a header cut
     * short or out of its rules).
     */
    static Datagram read(byte[] packet, int offset, int end) {
        ByteBuffer in = ByteBuffer.wrap(packet).order(ByteOrder.BIG_ENDIAN);
        int left = end - offset;
        if (left < 1) return null;
        int version = (packet[offset] & 0xff) >> 4;
        int udp;
        byte[] source;
        byte[] destination;
        if (version == 4) {
            int ihl = (packet[offset] & 0x0f) * 4;
            if (left < IPV4_HEADER || ihl < IPV4_HEADER || left < ihl + UDP_HEADER) return null;
            if ((packet[offset + 9] & 0xff) != UDP || (in.getShort(offset + 6) & 0x3fff) != 0) return null;
            source = Arrays.copyOfRange(packet, offset + 12, offset + 16);
            destination = Arrays.copyOfRange(packet, offset + 16, offset + 20);
            udp = offset + ihl;
        } else if (version == 6) {
            if (left < IPV6_HEADER + UDP_HEADER || (packet[offset + 6] & 0xff) != UDP) return null;
            source = Arrays.copyOfRange(packet, offset + 8, offset + 24);
            destination = Arrays.copyOfRange(packet, offset + 24, offset + 40);
            udp = offset + IPV6_HEADER;
        } else {
            return null;
        }
        int length = in.getShort(udp + 4) & 0xffff;
        if (length < UDP_HEADER) return null;
        boolean cut = length > end - udp;
        int payloadEnd = cut ? end : udp + length;
        return new Datagram(new InetSocketAddress(address(source), in.getShort(udp) & 0xffff),
                new InetSocketAddress(address(destination), in.getShort(udp + 2) & 0xffff),
                Arrays.copyOfRange(packet, udp + UDP_HEADER, payloadEnd), cut);
    }

    private static InetAddress address(byte[] bytes) {
        try {
            return InetAddress.getByAddress(bytes); // numeric: no name is looked up
        } catch (UnknownHostException e) {
            throw new IllegalStateException(e);
        }
    }

    private static byte[] ipv6(InetAddress address) {
        if (address instanceof Inet6Address) return address.getAddress();
        byte[] mapped = new byte[16];
        mapped[10] = (byte) 0xff;
        mapped[11] = (byte) 0xff;
        System.arraycopy(address.getAddress(), 0, mapped, 12, 4);
        return mapped;
    }

    private static long sum(long sum, byte[] bytes, int offset, int length) {
        for (int i = 0; i < length; i += 2) {
            int high = bytes[offset + i] & 0xff;
            int low = i + 1 < length ? bytes[offset + i + 1] & 0xff : 0;
            sum += (high << 8) | low;
        }
        return sum;
    }

    /** The Internet checksum (RFC 1071) of the bytes, starting from a partial sum. */
    private static int checksum(long sum, byte[] bytes, int offset, int length) {
        sum = sum(sum, bytes, offset, length);
        while ((sum >> 16) != 0) sum = (sum & 0xffff) + (sum >> 16);
        return (int) (~sum & 0xffff);
    }
}
