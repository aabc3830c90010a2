package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.LibraryTextConstants;

/**
 * What the probe reads in the library's own lines: the beginnings of the
 * lines it matches on, from {@link LibraryTextConstants}, which the build
 * generates from the library's texts (src/core/texts.h), so that a changed
 * text changes the probe with it.
 */
final class LibraryLineMatcher {
    private LibraryLineMatcher() {}

    /** "Java_SocketService_receiveGpperfmon ERROR: ", before each refusal of a packet. */
    static final String GPPERFMON_ERROR = LibraryTextConstants.GPPERFMON_PREFIX + LibraryTextConstants.GPPERFMON_ERROR;

    /** The errno of the library's "errno: N text" line, 0 for any other line. */
    static int receiveErrno(String line) {
        String form = LibraryTextConstants.ERRNO_FORM;
        if (!line.startsWith(form)) return 0;
        int end = line.indexOf(' ', form.length());
        try {
            return Integer.parseInt(line.substring(form.length(), end < 0 ? line.length() : end));
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    /** The errno line of a receive that got a datagram of no bytes (errno 0). */
    static boolean isEmptyDatagramLine(String line) {
        return line.startsWith(LibraryTextConstants.ERRNO_FORM + "0 ");
    }

    static boolean isShortPacketLine(String line) {
        return line.startsWith(GPPERFMON_ERROR + LibraryTextConstants.SHORT_PACKET_LINE);
    }

    static boolean isBadMagicLine(String line) {
        return line.startsWith(GPPERFMON_ERROR + LibraryTextConstants.BAD_MAGIC_LINE);
    }

    static boolean isBadTypeLine(String line) {
        return line.startsWith(GPPERFMON_ERROR + LibraryTextConstants.BAD_TYPE_LINE);
    }
}
