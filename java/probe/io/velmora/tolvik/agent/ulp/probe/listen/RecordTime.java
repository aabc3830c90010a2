package io.velmora.tolvik.agent.ulp.probe.listen;

import java.time.Instant;
import java.time.LocalTime;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;

/** The times records show: the clock of a text line, ISO 8601 in JSON (one formatting a second), a packet's stamp. */
final class RecordTime {
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss.SSS");

    private RecordTime() {}

    /** The local time of day to the millisecond ("03:04:05.123"), as text lines show it. */
    static String clock(Instant time) {
        return LocalTime.ofInstant(time, ZoneId.systemDefault()).format(CLOCK);
    }

    /**
     * The library's clock stamp of a gpperfmon record (seconds and
     * microseconds since 1970) in UTC, ISO 8601 ("2026-01-02T03:04:05.123456Z").
     */
    static String stamp(long sec, long usec) {
        try {
            String whole = Instant.ofEpochSecond(sec).toString();
            return whole.substring(0, whole.length() - 1) + String.format(".%06dZ", usec);
        } catch (java.time.DateTimeException e) {
            return "out of range";
        }
    }

    private static long cachedSecond = Long.MIN_VALUE;
    private static String cachedPrefix;

    /** The time in UTC, ISO 8601 to the microsecond ("2026-01-02T03:04:05.123456Z"); one formatting a second. */
    static synchronized String iso(Instant time) {
        if (time.getEpochSecond() != cachedSecond) {
            cachedSecond = time.getEpochSecond();
            String whole = Instant.ofEpochSecond(cachedSecond).toString(); // "...T03:04:05Z"
            cachedPrefix = whole.substring(0, whole.length() - 1);
        }
        int micros = time.getNano() / 1000;
        StringBuilder out = new StringBuilder(cachedPrefix.length() + 8).append(cachedPrefix).append('.');
        for (int scale = 100_000; scale > 0; scale /= 10) out.append((char) ('0' + micros / scale % 10));
        return out.append('Z').toString();
    }

}
