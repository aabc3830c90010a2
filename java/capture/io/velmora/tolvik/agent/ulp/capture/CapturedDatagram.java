package io.velmora.tolvik.agent.ulp.capture;

import java.math.BigDecimal;
import java.net.InetSocketAddress;

/**
 * One datagram of a capture, as {@link PcapngReader} reads it back.
 *
 * @param socket         the kind of socket that received it
 * @param interfaceId    the pcapng interface (one per socket)
 * @param interfaceName  that interface's name (the socket path, or "udp ADDRESS port PORT"), its first
 *                       {@link PcapngReader#OPTION_LIMIT} bytes; null when it has none
 * @param stamped        false for a datagram of a simple packet block, which carries no time
 * @param bytes          the datagram, every byte of it that the capture holds
 * @param cut            true when the capture holds fewer bytes than were received (a snap length, a cut UDP
 *                       datagram): {@code bytes} is then only the start of the datagram
 * @param udsSender      a UNIX-domain sender's address as the kernel gave it (empty: none); null for UDP
 * @param udpSender      a UDP datagram's sender; null for UNIX-domain
 * @param udpDestination a UDP datagram's destination (the listener's address); null for UNIX-domain
 * @param stamp          the time stamp as the capture holds it, an unsigned 64-bit count of {@code resolution}
 * @param resolution     the interface's if_tsresol: units of 10^-n s, or 2^-n s with the top bit set
 */
public record CapturedDatagram(Socket socket, int interfaceId, String interfaceName, boolean stamped, byte[] bytes, boolean cut, byte[] udsSender,
                               InetSocketAddress udpSender, InetSocketAddress udpDestination, long stamp,
                               int resolution) {
    public enum Socket { UDS, UDP }

    /**
     * When it was received, in nanoseconds since 1970 UTC (Long.MAX_VALUE
     * for a time past that); 0 when not {@code stamped}.
     */
    public long epochNanos() {
        return stamped ? PcapngReader.saturatedNanos(stamp, resolution) : 0;
    }

    /**
     * The nanoseconds from {@code earlier}'s stamp to this one's, exactly,
     * whatever the stamps and their resolutions: negative when this one is
     * stamped before it.
     */
    public BigDecimal nanosSince(CapturedDatagram earlier) {
        return PcapngReader.exactNanos(stamp, resolution)
                .subtract(PcapngReader.exactNanos(earlier.stamp, earlier.resolution));
    }
}
