package io.velmora.tolvik.agent.ulp.probe.cli;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * A path argument the JVM could not decode. The JVM turns the bytes of each
 * argument into text with the locale's character set before main starts; a
 * byte it cannot read becomes U+FFFD, and a socket bound at that text would
 * be bound at another name. Such a path is refused, naming the byte where the
 * process's own command line can be read (/proc/self/cmdline on Linux).
 */
final class ArgumentBytes {
    private ArgumentBytes() {}

    /**
     * Why the value of the option (a path) cannot be taken: the JVM decoded it
     * with a replacement character, so it would name another file. Null when
     * it can be taken.
     */
    static String refusal(String option, String value) {
        if (value.indexOf('\uFFFD') < 0) return null;
        Charset charset = jvmCharset();
        byte[] raw = rawArgument(value, charset);
        String nothing = "; nothing was created";
        if (raw == null) {
            return option + " holds a byte this JVM could not read in its character set (" + charset
                    + "), so it would name another file" + nothing;
        }
        int bad = firstNonUtf8(raw);
        if (bad < 0 && charset.equals(StandardCharsets.UTF_8)) return null; // U+FFFD typed as such
        if (bad >= 0) {
            return String.format("%s holds the byte 0x%02x (byte %d of it), which is not UTF-8: the JVM reads it as"
                    + " U+FFFD, so the path would name another file%s; give the path in UTF-8", option,
                    raw[bad] & 0xff, bad + 1, nothing);
        }
        return option + " is UTF-8, which this JVM's character set (" + charset + ", from the locale) cannot read,"
                + " so it would name another file" + nothing + "; run it with LC_ALL=C.UTF-8";
    }

    private static Charset jvmCharset() {
        try {
            return Charset.forName(System.getProperty("sun.jnu.encoding", "UTF-8"));
        } catch (IllegalArgumentException e) { // an unsupported or illegal name
            return StandardCharsets.UTF_8;
        }
    }

    /** The argument's bytes as the process got them, or null where they cannot be read. */
    private static byte[] rawArgument(String value, Charset charset) {
        byte[] line;
        try {
            line = Files.readAllBytes(Path.of("/proc/self/cmdline"));
        } catch (IOException | RuntimeException e) {
            return null;
        }
        int start = 0;
        for (int i = 0; i <= line.length; i++) {
            if (i < line.length && line[i] != 0) continue;
            byte[] word = Arrays.copyOfRange(line, start, i);
            if (new String(word, charset).equals(value)) return word;
            start = i + 1;
        }
        return null;
    }

    /** The index of the first byte that does not belong to UTF-8, or -1. */
    private static int firstNonUtf8(byte[] bytes) {
        ByteBuffer buffer = ByteBuffer.wrap(bytes);
        try {
            StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT).decode(buffer);
            return -1;
        } catch (CharacterCodingException e) {
            return buffer.position();
        }
    }
}
