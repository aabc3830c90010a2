package io.velmora.tolvik.agent.ulp.probe.send;

import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/** What send-ulp works out before it sends: the payload of a file, the size of the largest datagram. */
public final class UlpPackets {
    private UlpPackets() {}

    /**
     * The size of the packet's largest datagram, its first (the one with the
     * packet header and the longest slice), counted before any is built: a
     * payload near 2 GiB in one datagram would overflow an array's size. A
     * raw header's sequence (-1 for none) sends one datagram, with the packet
     * header only at sequence 1.
     */
    public static long largestDatagram(long rawSequence, int datagrams, int payloadLength) {
        if (rawSequence >= 0) {
            int headers = rawSequence == 1 ? WireFormat.Ulp.FIRST_HEADERS : WireFormat.Ulp.ULP_HEADER;
            return headers + (long) payloadLength;
        }
        return WireFormat.Ulp.FIRST_HEADERS + (long) WireFormat.Ulp.chunk(payloadLength, datagrams, 0);
    }

    /** The bytes of --file FILE, - for standard input. */
    public static byte[] readFile(Path given) throws ProbeException {
        String file = given.toString();
        // Read to the end, not to the size the file claims: a /proc or /sys file claims 0 or 4096.
        try (InputStream in = file.equals("-") ? System.in : Files.newInputStream(given)) {
            return in.readAllBytes();
        } catch (IOException | OutOfMemoryError e) {
            throw ProbeException.usage(Usage.prefix() + "cannot read --file "
                    + (file.equals("-") ? "- (standard input)" : file) + ": " + Failure.reason(e));
        }
    }
}
