package io.velmora.tolvik.agent.ulp.probe;

/** Payload bytes shown as hex and as text: a preview in a record, or a whole dump (--hex). */
public final class HexDump {
    private HexDump() {}

    /**
     * A payload as a hex dump, one line of 16 bytes each after a newline:
     * "  0000  61 62 ... 70  abcdefghijklmnop"; "" for no payload.
     */
    public static String of(byte[] payload) {
        StringBuilder dump = new StringBuilder();
        for (int at = 0; at < payload.length; at += 16) {
            dump.append(String.format("%n  %04x ", at));
            StringBuilder text = new StringBuilder();
            for (int i = at; i < at + 16; i++) {
                if (i < payload.length) {
                    int b = payload[i] & 0xff;
                    dump.append(String.format(" %02x", b));
                    text.append(b >= 0x20 && b < 0x7f ? (char) b : '.');
                } else {
                    dump.append("   ");
                }
            }
            dump.append("  ").append(text);
        }
        return dump.toString();
    }

    /** The first bytes in hex. */
    public static String hex(byte[] bytes, int limit) {
        StringBuilder out = new StringBuilder();
        int n = Math.min(bytes.length, limit);
        for (int i = 0; i < n; i++) {
            out.append(Character.forDigit((bytes[i] >> 4) & 0xf, 16)).append(Character.forDigit(bytes[i] & 0xf, 16));
        }
        return out.toString();
    }

    /** The first bytes as text, every byte that is not printable ASCII shown as '.'. */
    public static String printable(byte[] bytes, int limit) {
        StringBuilder out = new StringBuilder();
        int n = Math.min(bytes.length, limit);
        for (int i = 0; i < n; i++) {
            int b = bytes[i] & 0xff;
            out.append(b >= 0x20 && b < 0x7f ? (char) b : '.');
        }
        return out.toString();
    }
}
