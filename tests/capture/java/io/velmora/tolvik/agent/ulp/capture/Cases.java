package io.velmora.tolvik.agent.ulp.capture;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The dissector's table: each datagram, the fields tshark must show for it
 * (every dgramlink-ulp or dgramlink-gpperfmon field, so an absent one is
 * checked too) and its expert infos, by name and message.
 */
public final class Cases {
    private Cases() {}

    public record Expert(String field, String message) {}

    public record Case(String name, boolean ulp, byte[] bytes, Map<String, String> fields, List<Expert> experts) {}

    public static final List<String> ULP_FIELDS = List.of("signature", "signature_bytes", "count", "sequence", "version",
            "type", "length", "payload", "payload_length", "trailing");
    public static final List<String> GPPERFMON_FIELDS = List.of("magic", "version", "type", "tmid", "ssid", "ccnt", "segid",
            "nid", "rowsout");
    public static final List<String> ULP_EXPERTS = List.of("too_short", "signature_unterminated", "signature_not_mutf8",
            "bad_count", "bad_sequence", "no_packet_header", "length_past_end");
    public static final List<String> GPPERFMON_EXPERTS = List.of("short", "bad_magic", "bad_version", "bad_type",
            "not_executor");

    /** Every field name the tests ask tshark for, the experts' own fields included. */
    public static List<String> allFields() {
        List<String> all = new java.util.ArrayList<>();
        for (String f : ULP_FIELDS) all.add("dgramlink-ulp." + f);
        for (String f : ULP_EXPERTS) all.add("dgramlink-ulp." + f);
        for (String f : GPPERFMON_FIELDS) all.add("dgramlink-gpperfmon." + f);
        for (String f : GPPERFMON_EXPERTS) all.add("dgramlink-gpperfmon." + f);
        return all;
    }

    static final int MAGIC = 0x78ab928d;

    public static final List<Case> ULP = List.of(
        ulpCase("one datagram", ulp("probe", 1, 1, 1, 2, 5, text("hello")),
            "signature=probe count=1 sequence=1 version=1 type=2 length=5 payload=68656c6c6f payload_length=5"),
        ulpCase("one datagram, bytes past its length", ulp("probe", 1, 1, 1, 2, 3, text("hello")),
            "signature=probe count=1 sequence=1 version=1 type=2 length=3 payload=68656c payload_length=3"
                + " trailing=6c6f"),
        ulpCase("first of three, length not used", ulp("multi", 3, 1, 7, 9, 1000, text("0123456789")),
            "signature=multi count=3 sequence=1 version=7 type=9 length=1000 payload=30313233343536373839"
                + " payload_length=10"),
        ulpCase("a later datagram", ulp("multi", 3, 2, 0, 0, 0, text("abcdefgh")),
            "signature=multi count=3 sequence=2 payload=6162636465666768 payload_length=8"),
        ulpCase("unsigned count and sequence", ulp("", 0xffffffffL, 0x80000000L, 0, 0, 0, text("z")),
            "signature= count=4294967295 sequence=2147483648 payload=7a payload_length=1"),
        ulpCase("largest version, type and length", ulp("max", 2, 1, 0xffff, 0xffff, 0xffffffffL, new byte[0]),
            "signature=max count=2 sequence=1 version=65535 type=65535 length=4294967295 payload_length=0"),
        ulpCase("empty payload", ulp("empty", 1, 1, 1, 1, 0, new byte[0]),
            "signature=empty count=1 sequence=1 version=1 type=1 length=0 payload_length=0"),
        ulpCase("modified UTF-8 signature", ulp(hex("c3a9eda0bdedb880"), 2, 2, 0, 0, 0, text("!")),
            "signature=\u00e9\ud83d\ude00 count=2 sequence=2 payload=21 payload_length=1"),
        ulpCase("shorter than the ULP header", Arrays.copyOf(ulp("short", 1, 1, 1, 1, 0, new byte[0]), 63), "",
            new Expert("too_short", "Shorter than the 64-byte ULP header: 63 bytes")),
        ulpCase("no bytes", new byte[0], "",
            new Expert("too_short", "Shorter than the 64-byte ULP header: 0 bytes")),
        ulpCase("a signature with no zero byte", header(repeat('a', 56), 1, 1, new byte[8]),
            "signature_bytes=" + HexFormat.of().formatHex(repeat('a', 56)),
            new Expert("signature_unterminated", "The signature has no zero byte in its 56 bytes")),
        ulpCase("a signature that is not modified UTF-8", ulp(hex("61ff"), 1, 1, 1, 1, 0, new byte[0]),
            "signature_bytes=61ff00", new Expert("signature_not_mutf8", "The signature is not modified UTF-8")),
        ulpCase("a four-byte UTF-8 signature", ulp(hex("f09f9880"), 1, 1, 1, 1, 0, new byte[0]),
            "signature_bytes=f09f988000", new Expert("signature_not_mutf8", "The signature is not modified UTF-8")),
        ulpCase("count 0", ulp("c0", 0, 1, 1, 1, 0, new byte[0]), "signature=c0 count=0 sequence=1",
            new Expert("bad_count", "Count 0: a packet has one datagram at least")),
        ulpCase("sequence 0", ulp("s0", 2, 0, 1, 1, 0, new byte[0]), "signature=s0 count=2 sequence=0",
            new Expert("bad_sequence", "Sequence 0: sequences count from 1")),
        ulpCase("count 1, sequence 2", ulp("c1s2", 1, 2, 0, 0, 0, text("x")), "signature=c1s2 count=1 sequence=2",
            new Expert("bad_sequence", "Sequence 2 in a packet of one datagram (count 1), which is sequence 1")),
        ulpCase("count 0, sequence 0", ulp("zero", 0, 0, 0, 0, 0, new byte[0]), "signature=zero count=0 sequence=0",
            new Expert("bad_count", "Count 0: a packet has one datagram at least"),
            new Expert("bad_sequence", "Sequence 0: sequences count from 1")),
        ulpCase("a first datagram without its packet header", header(text("nohdr"), 2, 1, new byte[6]),
            "signature=nohdr count=2 sequence=1",
            new Expert("no_packet_header", "A first datagram of 70 bytes, shorter than its 72 bytes of headers")),
        ulpCase("a length past the end", ulp("long", 1, 1, 3, 4, 10, text("123456789")),
            "signature=long count=1 sequence=1 version=3 type=4 length=10",
            new Expert("length_past_end", "Length 10 runs past the datagram's end: 9 bytes follow the headers")));

    public static final List<Case> GPPERFMON = List.of(
        gpperfmonCase("executor", gpperfmon(MAGIC, 5, 4, 500, 1, 40000, 0, 1, 1000, 352),
            "magic=0x78ab928d version=5 type=4 tmid=500 ssid=1 ccnt=40000 segid=0 nid=1 rowsout=1000"),
        gpperfmonCase("executor, extremes", gpperfmon(MAGIC, 5, 4, -1, Integer.MAX_VALUE, Integer.MIN_VALUE,
                -32768, 32767, Long.MIN_VALUE, 352),
            "magic=0x78ab928d version=5 type=4 tmid=-1 ssid=2147483647 ccnt=-2147483648 segid=-32768 nid=32767"
                + " rowsout=-9223372036854775808"),
        gpperfmonCase("executor, 152 bytes", gpperfmon(MAGIC, 5, 4, 7, 8, 65535, 9, 10, Long.MAX_VALUE, 152),
            "magic=0x78ab928d version=5 type=4 tmid=7 ssid=8 ccnt=65535 segid=9 nid=10"
                + " rowsout=9223372036854775807"),
        gpperfmonCase("executor, 1000 bytes", gpperfmon(MAGIC, 5, 4, 1, 2, 3, 4, 5, 6, 1000),
            "magic=0x78ab928d version=5 type=4 tmid=1 ssid=2 ccnt=3 segid=4 nid=5 rowsout=6"),
        gpperfmonCase("151 bytes", gpperfmon(MAGIC, 5, 4, 1, 2, 3, 4, 5, 6, 151), "magic=0x78ab928d version=5 type=4",
            new Expert("short", "Shorter than 152 bytes: 151 bytes")),
        // (A UDP datagram of no bytes has none for Wireshark's UDP layer to hand on: no row.)
        gpperfmonCase("the other byte order", gpperfmon(Integer.reverseBytes(MAGIC), 5, 4, 1, 2, 3, 4, 5, 6, 352),
            "magic=0x8d92ab78 version=5 type=4", new Expert("bad_magic", "Magic 0x8d92ab78, not 0x78ab928d")),
        gpperfmonCase("version 4", gpperfmon(MAGIC, 4, 4, 1, 2, 3, 4, 5, 6, 352), "magic=0x78ab928d version=4 type=4",
            new Expert("bad_version", "Version 4, not 5")),
        gpperfmonCase("type 0", gpperfmon(MAGIC, 5, 0, 1, 2, 3, 4, 5, 6, 352), "magic=0x78ab928d version=5 type=0",
            new Expert("bad_type", "Type 0, outside 1..10")),
        gpperfmonCase("type 11", gpperfmon(MAGIC, 5, 11, 1, 2, 3, 4, 5, 6, 352), "magic=0x78ab928d version=5 type=11",
            new Expert("bad_type", "Type 11, outside 1..10")),
        gpperfmonCase("type 0xffff", gpperfmon(MAGIC, 5, -1, 1, 2, 3, 4, 5, 6, 352),
            "magic=0x78ab928d version=5 type=-1", new Expert("bad_type", "Type -1, outside 1..10")),
        gpperfmonCase("type 2", gpperfmon(MAGIC, 5, 2, 1, 2, 3, 4, 5, 6, 352), "magic=0x78ab928d version=5 type=2",
            new Expert("not_executor", "Type 2: not an executor packet (type 4), which the library takes and does"
                + " not decode")));

    private static Case ulpCase(String name, byte[] bytes, String fields, Expert... experts) {
        return new Case(name, true, bytes, fields("dgramlink-ulp.", fields, experts), List.of(experts));
    }

    private static Case gpperfmonCase(String name, byte[] bytes, String fields, Expert... experts) {
        return new Case(name, false, bytes, fields("dgramlink-gpperfmon.", fields, experts), List.of(experts));
    }

    /** "name=value name=value" (values have no blanks) and each expert's own field, which tshark shows as 1. */
    private static Map<String, String> fields(String prefix, String text, Expert... experts) {
        Map<String, String> map = new LinkedHashMap<>();
        for (String pair : text.split(" ")) {
            if (pair.isEmpty()) continue;
            int equals = pair.indexOf('=');
            map.put(prefix + pair.substring(0, equals), pair.substring(equals + 1));
        }
        for (Expert expert : experts) map.put(prefix + expert.field(), "1");
        return map;
    }

    public static byte[] text(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    static byte[] hex(String hex) {
        return HexFormat.of().parseHex(hex);
    }

    private static byte[] repeat(char c, int n) {
        byte[] bytes = new byte[n];
        Arrays.fill(bytes, (byte) c);
        return bytes;
    }

    /** The 64-byte ULP header (the signature's bytes, zero-filled to 56), then {@code rest}. */
    public static byte[] header(byte[] signature, long count, long sequence, byte[] rest) {
        ByteBuffer buffer = ByteBuffer.allocate(64 + rest.length).order(ByteOrder.LITTLE_ENDIAN);
        buffer.put(signature).position(56);
        buffer.putInt((int) count).putInt((int) sequence).put(rest);
        return buffer.array();
    }

    public static byte[] ulp(String signature, long count, long sequence, int version, int type, long length, byte[] payload) {
        return ulp(text(signature), count, sequence, version, type, length, payload);
    }

    /** A ULP datagram; the packet header is there when the sequence is 1. */
    static byte[] ulp(byte[] signature, long count, long sequence, int version, int type, long length,
                      byte[] payload) {
        ByteBuffer rest = ByteBuffer.allocate((sequence == 1 ? 8 : 0) + payload.length).order(ByteOrder.LITTLE_ENDIAN);
        if (sequence == 1) rest.putShort((short) version).putShort((short) type).putInt((int) length);
        rest.put(payload);
        return header(signature, count, sequence, rest.array());
    }

    /** A gpperfmon packet of {@code size} bytes, laid out as the sender's 352-byte one. */
    static byte[] gpperfmon(int magic, int version, int type, int tmid, int ssid, int ccnt, int segid, int nid,
                            long rowsout, int size) {
        ByteBuffer buffer = ByteBuffer.allocate(Math.max(size, 352)).order(ByteOrder.LITTLE_ENDIAN);
        buffer.putInt(0, magic).putShort(4, (short) version).putShort(6, (short) type).putInt(8, tmid)
              .putInt(12, ssid).putInt(16, ccnt).putShort(20, (short) segid).putShort(28, (short) nid)
              .putLong(144, rowsout);
        return Arrays.copyOf(buffer.array(), size);
    }
}
