package io.velmora.tolvik.agent.ulp.probe.tests;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Objects;

final class Checks {
    private Checks() {}

    static void equal(String what, Object expected, Object actual) {
        if (!Objects.equals(normal(expected), normal(actual))) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    private static Object normal(Object value) {
        return value instanceof Integer || value instanceof Short ? Long.valueOf(((Number) value).longValue()) : value;
    }

    static void isTrue(String what, boolean condition) {
        if (!condition) throw new AssertionError(what);
    }

    /** The records of one kind, in the order they were printed. */
    static List<Map<String, Object>> ofKind(List<Map<String, Object>> lines, String kind) {
        List<Map<String, Object>> records = new ArrayList<>();
        for (Map<String, Object> line : lines) if (kind.equals(line.get("kind"))) records.add(line);
        return records;
    }

    static Map<String, Object> event(List<Map<String, Object>> lines, String event) {
        for (Map<String, Object> line : lines) if (event.equals(line.get("event"))) return line;
        throw new AssertionError("no " + event + " event in " + lines);
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> object(Map<String, Object> parent, String key) {
        Object value = parent.get(key);
        if (!(value instanceof Map)) throw new AssertionError(key + " is not an object in " + parent);
        return (Map<String, Object>) value;
    }

    /** Checks each key/value pair of {@code expected} against the record. */
    static void fields(String what, Map<String, Object> record, Object... expected) {
        for (int i = 0; i < expected.length; i += 2) {
            equal(what + " " + expected[i], expected[i + 1], record.get((String) expected[i]));
        }
    }

    static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) out.append(String.format("%02x", b & 0xff));
        return out.toString();
    }

    static long count(List<String> lines, String prefix) {
        return lines.stream().filter(line -> line.startsWith(prefix)).count();
    }
}
