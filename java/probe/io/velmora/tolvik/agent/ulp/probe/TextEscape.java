package io.velmora.tolvik.agent.ulp.probe;

import java.nio.charset.StandardCharsets;

/**
 * The rule for a text from outside (a sender's signature, a payload's
 * preview, a file's name) in a line the tool prints, so that no byte reaches
 * a terminal as a command and no value can end its quotes early: line
 * breaks and tabs as {@code \n}, {@code \r}, {@code \t}; every other C0
 * control, DEL, C1 control (U+0080-U+009F) and bidi control (U+202A-U+202E,
 * U+2066-U+2069) as its UTF-8 bytes, {@code \xHH} each (a lone surrogate as
 * the three bytes modified UTF-8 gives it); a backslash as {@code \\}, and
 * inside quotes a {@code "} as {@code \"}. JSON lines escape the same
 * characters their own way ({@link Json}).
 */
public final class TextEscape {
    private TextEscape() {}

    /** The text escaped, for a place without quotes. */
    public static String text(String text) {
        StringBuilder out = new StringBuilder(text.length());
        append(out, text, false);
        return out.toString();
    }

    /** The text escaped and between double quotes. */
    public static void quoted(StringBuilder out, String text) {
        out.append('"');
        append(out, text, true);
        out.append('"');
    }

    /** True for a character the rule escapes (besides the backslash and, in quotes, the quote). */
    static boolean isControl(char c) {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    }

    private static void append(StringBuilder out, String text, boolean inQuotes) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\\') {
                out.append("\\\\");
            } else if (c == '"' && inQuotes) {
                out.append("\\\"");
            } else if (c == '\n') {
                out.append("\\n");
            } else if (c == '\r') {
                out.append("\\r");
            } else if (c == '\t') {
                out.append("\\t");
            } else if (isControl(c)) {
                bytes(out, String.valueOf(c).getBytes(StandardCharsets.UTF_8));
            } else if (Character.isHighSurrogate(c) && i + 1 < text.length()
                    && Character.isLowSurrogate(text.charAt(i + 1))) {
                out.append(c).append(text.charAt(++i));
            } else if (Character.isSurrogate(c)) {
                bytes(out, new byte[] {(byte) (0xe0 | (c >> 12)), (byte) (0x80 | ((c >> 6) & 0x3f)),
                        (byte) (0x80 | (c & 0x3f))});
            } else {
                out.append(c);
            }
        }
    }

    private static void bytes(StringBuilder out, byte[] bytes) {
        for (byte b : bytes) out.append(String.format("\\x%02x", b & 0xff));
    }
}
