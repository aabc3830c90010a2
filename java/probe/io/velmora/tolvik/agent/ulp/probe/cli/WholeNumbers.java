package io.velmora.tolvik.agent.ulp.probe.cli;

import io.velmora.tolvik.agent.ulp.wire.WireFormat;
import picocli.CommandLine.ITypeConverter;

/**
 * Decimal whole numbers (an optional minus sign, then digits) within a range,
 * one converter a range: "--count must lie in 1..N, not 0".
 */
public final class WholeNumbers {
    private WholeNumbers() {}

    /** The number of the text, refused unless it is decimal and within min..max. */
    static long parse(String text, long min, long max) {
        if (!text.matches("-?[0-9]+")) throw new Refused(option -> option + " wants a whole number, not '" + text + "'");
        try {
            long value = Long.parseLong(text);
            if (value >= min && value <= max) return value;
        } catch (NumberFormatException e) {
            // beyond a long: out of range as well
        }
        throw new Refused(option -> option + " must lie in " + min + ".." + max + ", not " + text);
    }

    private abstract static class InRange implements ITypeConverter<Long> {
        private final long min;
        private final long max;

        InRange(long min, long max) {
            this.min = min;
            this.max = max;
        }

        @Override
        public Long convert(String text) {
            return parse(text, min, max);
        }
    }

    /** 1 and more: a count of packets, datagrams, repeats. */
    public static final class Positive extends InRange {
        public Positive() {
            super(1, Long.MAX_VALUE);
        }
    }

    /** 0..65535: a ULP packet header's version and type. */
    public static final class Unsigned16 extends InRange {
        public Unsigned16() {
            super(0, 0xffff);
        }
    }

    /** 0..4294967295: a ULP header's count and sequence. */
    public static final class Unsigned32 extends InRange {
        public Unsigned32() {
            super(0, 0xffffffffL);
        }
    }

    public static final class Signed16 extends InRange {
        public Signed16() {
            super(Short.MIN_VALUE, Short.MAX_VALUE);
        }
    }

    public static final class Signed32 extends InRange {
        public Signed32() {
            super(Integer.MIN_VALUE, Integer.MAX_VALUE);
        }
    }

    public static final class Signed64 extends InRange {
        public Signed64() {
            super(Long.MIN_VALUE, Long.MAX_VALUE);
        }
    }

    /** 0..2147483647: a socket buffer's size in bytes. */
    public static final class BufferBytes extends InRange {
        public BufferBytes() {
            super(0, Integer.MAX_VALUE);
        }
    }

    /** 0..65507: bytes of one datagram. */
    public static final class DatagramBytes extends InRange {
        public DatagramBytes() {
            super(0, WireFormat.MAX_DATAGRAM);
        }
    }

    /** 0..2147483639: a payload's bytes (a Java array's most, less the header's room). */
    public static final class PayloadBytes extends InRange {
        public PayloadBytes() {
            super(0, Integer.MAX_VALUE - 8);
        }
    }

    /** 1..1000000 datagrams a packet. */
    public static final class DatagramsPerPacket extends InRange {
        public DatagramsPerPacket() {
            super(1, 1_000_000);
        }
    }

    /** 0..3600000 milliseconds between two sends (an hour at most). */
    static final class IntervalMillis extends InRange {
        IntervalMillis() {
            super(0, 3_600_000);
        }
    }

    /** -9999999..99999999: a number whose decimal text fits sendto's 8 characters. */
    public static final class SendtoNumber extends InRange {
        public SendtoNumber() {
            super(-9_999_999L, 99_999_999L);
        }
    }
}
