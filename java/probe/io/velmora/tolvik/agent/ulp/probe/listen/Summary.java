package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Errno;
import io.velmora.tolvik.agent.ulp.probe.Json;

import java.util.EnumMap;
import java.util.Map;
import java.util.TreeMap;

/**
 * Over one run: records and bytes per kind, errors by errno, the rate, the
 * library's own lines, and the datagrams the kernel dropped before anything
 * could take them. Every datagram taken from a socket counts once, under the
 * kind of the record made for it; a failed receive is no datagram.
 */
public final class Summary {
    /** The kernel's count of dropped datagrams is not known (no UDP socket, or no table to read it from). */
    static final long UNKNOWN = -1;

    private final long startNanos = System.nanoTime();
    private final Map<Received.Kind, long[]> perKind = new EnumMap<>(Received.Kind.class);
    private final Map<Integer, Long> errors = new TreeMap<>();
    private long datagrams;
    private long libraryLines;
    private long kernelDrops = UNKNOWN;
    private boolean udp;

    void libraryLine() {
        libraryLines++;
    }

    private long leftUds;
    private long leftUdp;
    /** Why the socket file stayed when the listener stopped ("PATH now belongs to another socket; left in place"). */
    private String leftInPlace;

    void leftInPlace(String text) {
        leftInPlace = text;
    }

    /** The datagrams still queued on each socket when reading stopped (-1: not known). */
    void leftUnread(long uds, long udp) {
        leftUds = uds;
        leftUdp = udp;
    }

    /** The drops the kernel counted on the UDP socket while the tool was reading, or UNKNOWN. */
    void kernelDrops(long drops) {
        udp = true;
        kernelDrops = drops;
    }

    /** Datagrams per UDP sender, in the order they first came. */
    private final Map<String, Long> senders = new java.util.LinkedHashMap<>();

    /** Datagrams whose senders passed descriptors, how many in all, and datagrams whose control data was cut. */
    private long descriptorDatagrams;
    private long passedDescriptors;
    private long controlLost;

    public void count(Received received) {
        if (received.sender != null) senders.merge(received.sender, 1L, Long::sum);
        if (received.passedDescriptors > 0) {
            descriptorDatagrams++;
            passedDescriptors += received.passedDescriptors;
        }
        if (received.controlLost) controlLost++;
        if (received.kind != Received.Kind.RECEIVE_ERROR) datagrams++;
        long[] counters = perKind.computeIfAbsent(received.kind, k -> new long[2]);
        counters[0]++;
        if (received.bytes() > 0) counters[1] += received.bytes();
        if (received.kind == Received.Kind.ULP_ERROR || received.kind == Received.Kind.RECEIVE_ERROR) {
            errors.merge(received.errno(), 1L, Long::sum);
        }
    }

    /** The counts at one moment, for --stats. */
    record Snapshot(long nanos, long startNanos, Map<Received.Kind, Long> records, long bytes) {
        /** "stats: 2.0 s: ulp 10.0/s, gpperfmon 5.0/s; 3,000 B/s; kernel drops 0" since the last snapshot (or the start). */
        String statsLine(Snapshot last, long drops) {
            long since = last == null ? startNanos : last.nanos;
            double seconds = Math.max(1e-9, (nanos - since) / 1e9);
            StringBuilder line = new StringBuilder(String.format("stats: %.1f s:", seconds));
            if (records.isEmpty()) line.append(" nothing");
            String separator = " ";
            for (Map.Entry<Received.Kind, Long> entry : records.entrySet()) {
                long before = last == null ? 0 : last.records.getOrDefault(entry.getKey(), 0L);
                line.append(separator).append(entry.getKey().label)
                    .append(String.format(" %.1f/s", (entry.getValue() - before) / seconds));
                separator = ", ";
            }
            line.append(String.format("; %.0f B/s", (bytes - (last == null ? 0 : last.bytes)) / seconds));
            if (drops != UNKNOWN) line.append("; kernel drops so far ").append(drops);
            return line.toString();
        }
    }

    Snapshot snapshot() {
        Map<Received.Kind, Long> records = new java.util.EnumMap<>(Received.Kind.class);
        long bytes = 0;
        for (Map.Entry<Received.Kind, long[]> entry : perKind.entrySet()) {
            records.put(entry.getKey(), entry.getValue()[0]);
            bytes += entry.getValue()[1];
        }
        return new Snapshot(System.nanoTime(), startNanos, records, bytes);
    }

    long datagrams() {
        return datagrams;
    }

    private double seconds() {
        return (System.nanoTime() - startNanos) / 1e9;
    }

    private double rate(double seconds) {
        return seconds > 0 ? datagrams / seconds : 0;
    }

    public String text(String reason) {
        double seconds = seconds();
        StringBuilder out = new StringBuilder();
        out.append(String.format("summary: %d %s in %.3f s (%.1f datagrams/s), %s", datagrams,
                datagrams == 1 ? "datagram" : "datagrams", seconds, rate(seconds), reason));
        for (Map.Entry<Received.Kind, long[]> entry : perKind.entrySet()) {
            long records = entry.getValue()[0];
            out.append(String.format("%n  %-19s %8d %-7s %10d bytes", entry.getKey().label, records,
                    records == 1 ? "record" : "records", entry.getValue()[1]));
        }
        if (!errors.isEmpty()) {
            out.append(String.format("%n  errors:"));
            for (Map.Entry<Integer, Long> entry : errors.entrySet()) {
                out.append(' ').append(Errno.describe(entry.getKey())).append(" x").append(entry.getValue());
            }
        }
        if (libraryLines > 0) out.append(String.format("%n  the library wrote %d line(s) of its own", libraryLines));
        if (descriptorDatagrams > 0) {
            out.append(String.format("%n  WARNING: %d datagram(s) came with descriptors their senders passed (%d in all),"
                    + " each closed at once", descriptorDatagrams, passedDescriptors));
        }
        if (controlLost > 0) {
            out.append(String.format("%n  control data lost: %d datagram(s) (the kernel cut what came with them)",
                    controlLost));
        }
        if (!senders.isEmpty()) {
            out.append(String.format("%n  UDP senders:"));
            senders.forEach((sender, n) -> out.append(' ').append(sender).append(" x").append(n));
        }
        if (leftUds > 0 || leftUdp > 0) {
            out.append(String.format("%n  left unread when it stopped reading: %d datagram(s) (uds %d, udp %d),"
                    + " taken off the sockets without decoding", Math.max(0, leftUds) + Math.max(0, leftUdp),
                    Math.max(0, leftUds), Math.max(0, leftUdp)));
        }
        if (leftInPlace != null) out.append(System.lineSeparator()).append("  ").append(leftInPlace);
        if (udp) {
            if (kernelDrops == UNKNOWN) {
                out.append(String.format("%n  kernel drops on the UDP socket: not known on this system"));
            } else if (kernelDrops == 0) {
                out.append(String.format("%n  kernel drops on the UDP socket: 0"));
            } else {
                out.append(String.format("%n  WARNING: the kernel dropped %d datagram(s) on the UDP socket"
                        + " (its receive buffer was full); they never reached the library", kernelDrops));
            }
        }
        return out.toString();
    }

    Json json(String reason) {
        double seconds = seconds();
        Json kinds = new Json();
        for (Map.Entry<Received.Kind, long[]> entry : perKind.entrySet()) {
            kinds.putJson(entry.getKey().label,
                    new Json().put("records", entry.getValue()[0]).put("bytes", entry.getValue()[1]));
        }
        Json errorsJson = new Json();
        for (Map.Entry<Integer, Long> entry : errors.entrySet()) {
            errorsJson.put(Integer.toString(entry.getKey()), entry.getValue());
        }
        Json json = new Json().put("event", "summary").put("reason", reason).put("datagrams", datagrams)
            .put("seconds", Math.round(seconds * 1000) / 1000.0)
            .put("datagramsPerSecond", Math.round(rate(seconds) * 10) / 10.0)
            .putJson("kinds", kinds).putJson("errors", errorsJson).put("libraryLines", libraryLines)
            .put("descriptorDatagrams", descriptorDatagrams).put("passedDescriptors", passedDescriptors)
            .put("controlLost", controlLost);
        Json sendersJson = new Json();
        senders.forEach(sendersJson::put);
        json.putJson("senders", sendersJson);
        if (udp && kernelDrops != UNKNOWN) json.put("kernelDrops", kernelDrops);
        if (leftInPlace != null) json.put("leftInPlace", leftInPlace);
        if (leftUds >= 0 && leftUdp >= 0) {
            json.put("leftUnread", leftUds + leftUdp).putJson("leftUnreadBySocket",
                    new Json().put("uds", leftUds).put("udp", leftUdp));
        }
        return json;
    }
}
