package io.velmora.tolvik.agent.ulp.probe;

import java.util.HashMap;
import java.util.Locale;
import java.util.Map;

/** Symbolic names of the errno values a listener meets, for this system's numbering. */
final class Errno {
    private static final Map<Integer, String> NAMES = new HashMap<>();
    static final int EPROTO;
    static final int EAGAIN;

    static {
        boolean mac = System.getProperty("os.name", "").toLowerCase(Locale.ROOT).contains("mac");
        if (mac) {
            EPROTO = 100;
            EAGAIN = 35;
            name(1, "EPERM"); name(2, "ENOENT"); name(9, "EBADF"); name(13, "EACCES");
            name(22, "EINVAL"); name(35, "EAGAIN"); name(38, "ENOTSOCK"); name(40, "EMSGSIZE");
            name(48, "EADDRINUSE"); name(55, "ENOBUFS"); name(57, "ENOTCONN"); name(61, "ECONNREFUSED");
            name(63, "ENAMETOOLONG"); name(84, "EOVERFLOW"); name(100, "EPROTO");
        } else {
            EPROTO = 71;
            EAGAIN = 11;
            name(1, "EPERM"); name(2, "ENOENT"); name(9, "EBADF"); name(11, "EAGAIN");
            name(13, "EACCES"); name(22, "EINVAL"); name(36, "ENAMETOOLONG"); name(71, "EPROTO");
            name(75, "EOVERFLOW"); name(88, "ENOTSOCK"); name(90, "EMSGSIZE"); name(98, "EADDRINUSE");
            name(105, "ENOBUFS"); name(107, "ENOTCONN"); name(111, "ECONNREFUSED");
        }
    }

    private Errno() {}

    private static void name(int number, String name) {
        NAMES.put(number, name);
    }

    /** "EPROTO", or "errno 123" for a number without a name here. */
    static String name(int number) {
        String name = NAMES.get(number);
        return name != null ? name : "errno " + number;
    }
}
