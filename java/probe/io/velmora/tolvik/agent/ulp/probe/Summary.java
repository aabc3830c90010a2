package io.velmora.tolvik.agent.ulp.probe;

import java.util.EnumMap;
import java.util.Map;
import java.util.TreeMap;

/** Records and bytes per kind, errors by errno, and the rate, over one run. */
final class Summary {
    private final long startNanos = System.nanoTime();
    private final Map<Received.Kind, long[]> perKind = new EnumMap<>(Received.Kind.class);
    private final Map<Integer, Long> errors = new TreeMap<>();
    private long datagrams;

    void count(Received received) {
        datagrams++;
        long[] counters = perKind.computeIfAbsent(received.kind, k -> new long[2]);
        counters[0]++;
        if (received.bytes() > 0) counters[1] += received.bytes();
        if (received.kind == Received.Kind.ULP_ERROR || received.kind == Received.Kind.RECEIVE_ERROR) {
            errors.merge(received.errno(), 1L, Long::sum);
        }
    }

    long datagrams() {
        return datagrams;
    }

    long records(Received.Kind kind) {
        long[] counters = perKind.get(kind);
        return counters == null ? 0 : counters[0];
    }

    private double seconds() {
        return (System.nanoTime() - startNanos) / 1e9;
    }

    private double rate(double seconds) {
        return seconds > 0 ? datagrams / seconds : 0;
    }

    String text(String reason) {
        double seconds = seconds();
        StringBuilder out = new StringBuilder();
        out.append(String.format("summary: %d datagrams in %.3f s (%.1f datagrams/s), %s", datagrams, seconds,
                rate(seconds), reason));
        for (Map.Entry<Received.Kind, long[]> entry : perKind.entrySet()) {
            out.append(String.format("%n  %-19s %8d records %10d bytes", entry.getKey().label, entry.getValue()[0],
                    entry.getValue()[1]));
        }
        if (!errors.isEmpty()) {
            out.append(String.format("%n  errors:"));
            for (Map.Entry<Integer, Long> entry : errors.entrySet()) {
                out.append(' ').append(Errno.name(entry.getKey())).append(" (").append(entry.getKey())
                    .append(") x").append(entry.getValue());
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
        return new Json().put("event", "summary").put("reason", reason).put("datagrams", datagrams)
            .put("seconds", Math.round(seconds * 1000) / 1000.0)
            .put("datagramsPerSecond", Math.round(rate(seconds) * 10) / 10.0)
            .putJson("kinds", kinds).putJson("errors", errorsJson);
    }
}
