package io.velmora.tolvik.agent.ulp.capture;

import java.net.InetSocketAddress;

/**
 * One datagram of a capture, as {@link PcapngReader} reads it back.
 *
 * @param socket         the kind of socket that received it
 * @param interfaceId    the pcapng interface (one per socket)
 * @param interfaceName  that interface's name (the socket path, or "udp ADDRESS port PORT"); null when it has none
 * @param epochNanos     when it was received, in nanoseconds since 1970 UTC; 0 when not {@code stamped}
 * @param stamped        false for a datagram of a simple packet block, which carries no time
 * @param bytes          the datagram, every byte of it that the capture holds
 * @param cut            true when the capture holds fewer bytes than were received (a snap length, a cut UDP
 *                       datagram): {@code bytes} is then only the start of the datagram
 * @param udsSender      a UNIX-domain sender's address as the kernel gave it (empty: none); null for UDP
 * @param udpSender      a UDP datagram's sender; null for UNIX-domain
 * @param udpDestination a UDP datagram's destination (the listener's address); null for UNIX-domain
 */
public record CapturedDatagram(Socket socket, int interfaceId, String interfaceName, long epochNanos,
                               boolean stamped, byte[] bytes, boolean cut, byte[] udsSender,
                               InetSocketAddress udpSender, InetSocketAddress udpDestination) {
    public enum Socket { UDS, UDP }
}
