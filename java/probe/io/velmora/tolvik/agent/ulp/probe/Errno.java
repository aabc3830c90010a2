package io.velmora.tolvik.agent.ulp.probe;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;

/**
 * Errno values by name and text, for the system the library was built for.
 * They come from the build: it reads the target's errno.h and writes
 * "NAME NUMBER TEXT" lines (TEXT is strerror's, where the build could run it)
 * into the resource {@value #RESOURCE}; the runnable jar holds one for each
 * of its targets, named {@value #RESOURCE}-TARGET, each read from that
 * target's own headers when the release was built.
 */
public final class Errno {
    static final String RESOURCE = "/dgramlink-probe/errno-names";
    private static final Map<Integer, String> NAMES = new HashMap<>();
    private static final Map<String, Integer> NUMBERS = new HashMap<>();
    private static final Map<Integer, String> TEXTS = new HashMap<>();
    public static final int EPROTO;
    public static final int EAGAIN;

    static {
        // The jar carries every target's table; a build tree its own one.
        String target = Platform.target();
        InputStream perTarget = target == null ? null : Errno.class.getResourceAsStream(RESOURCE + "-" + target);
        try (InputStream stream = perTarget != null ? perTarget : Errno.class.getResourceAsStream(RESOURCE)) {
            if (stream != null) {
                BufferedReader reader = new BufferedReader(new InputStreamReader(stream, StandardCharsets.US_ASCII));
                for (String line; (line = reader.readLine()) != null; ) {
                    String[] words = line.split(" ", 3);
                    if (words.length < 2) continue;
                    int number = Integer.parseInt(words[1]);
                    NAMES.putIfAbsent(number, words[0]); // two names of one number: the first in order
                    NUMBERS.putIfAbsent(words[0], number);
                    if (words.length == 3) TEXTS.putIfAbsent(number, words[2]);
                }
            }
        } catch (IOException | NumberFormatException e) {
            NAMES.clear();
            NUMBERS.clear();
            TEXTS.clear();
        }
        boolean mac = System.getProperty("os.name", "").toLowerCase(Locale.ROOT).contains("mac");
        EPROTO = NUMBERS.getOrDefault("EPROTO", mac ? 100 : 71);
        EAGAIN = NUMBERS.getOrDefault("EAGAIN", mac ? 35 : 11);
    }

    private Errno() {}

    /** "EPROTO", or "errno 123" for a number without a name. */
    public static String name(int number) {
        String name = NAMES.get(number);
        return name != null ? name : "errno " + number;
    }

    /** The system's text for the number ("Protocol error"), or "" where it cannot be had. */
    public static String text(int number) {
        return TEXTS.getOrDefault(number, "");
    }

    /** "EPROTO (71, Protocol error)". */
    public static String describe(int number) {
        String text = text(number);
        return name(number) + " (" + number + (text.isEmpty() ? "" : ", " + text) + ")";
    }
}
