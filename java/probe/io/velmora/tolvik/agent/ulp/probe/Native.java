package io.velmora.tolvik.agent.ulp.probe;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

/**
 * The few descriptor-level system calls the tool needs beside the library
 * (wait for a socket, the size of the datagram waiting, its receive buffer,
 * point descriptor 1 at a pipe and read it back), which the JDK does not give
 * a program. They are the probe's own native helper (java/probe/native), a
 * library loaded beside libdgramlink ({@link Library#loadHelper()}); each
 * native method returns -errno on failure.
 */
public final class Native {
    private static final String PROBLEM;
    private static final boolean LINUX = "Linux".equals(System.getProperty("os.name"));

    static {
        String problem = null;
        try {
            Library.loadHelper();
        } catch (ProbeException | UnsatisfiedLinkError | SecurityException e) {
            problem = e.getMessage();
        }
        PROBLEM = problem;
    }

    private Native() {}

    public static boolean available() {
        return PROBLEM == null;
    }

    /** Why {@link #available()} is false. */
    public static String problem() {
        return PROBLEM;
    }

    private static native int poll(int fd, int millis);
    private static native int fionread(int fd);
    private static native int pollHangUp(int fd);
    private static native int drain(int fd, int most);
    private static native int isatty(int fd);
    private static native int peekSender(int fd, byte[] address);
    private static native int enableStamps(int fd);
    private static native int peekDatagram(int fd, java.nio.ByteBuffer buffer, byte[] address, long[] info);
    private static native long pipe();
    private static native int dup(int fd);
    private static native int dup2(int from, int to);
    private static native int close(int fd);
    private static native int read(int fd, byte[] into, int offset, int length);
    private static native int write(int fd, byte[] from, int offset, int length);
    private static native int setReceiveBuffer(int fd, int bytes);
    private static native int receiveBuffer(int fd);
    private static native int shutdownReading(int fd);

    /** The result, or an IOException whose message is the system's text for the errno, as the JDK's are. */
    private static int check(String call, long result) throws IOException {
        if (result < 0) {
            int errno = (int) -result;
            String text = Errno.text(errno);
            throw new IOException(text.isEmpty() ? call + ": " + Errno.describe(errno) : text);
        }
        return (int) result;
    }

    /**
     * Waits up to {@code millis} for the descriptor to be readable; true when
     * it is, or when a receive would not wait for another reason (an error
     * pending on the socket).
     */
    public static boolean waitReadable(int descriptor, long millis) throws IOException {
        return check("poll", poll(descriptor, (int) Math.min(Integer.MAX_VALUE, millis))) != 0;
    }

    /** True when the reader of a pipe (or a socket) the descriptor writes to went away; it does not wait. */
    public static boolean readerGone(int descriptor) throws IOException {
        return check("poll", pollHangUp(descriptor)) != 0;
    }

    /**
     * Takes every datagram queued on the socket (at most {@code most}) off it
     * without decoding them, and says how many there were.
     */
    public static int drainQueue(int descriptor, int most) throws IOException {
        return check("recv", drain(descriptor, most));
    }

    /**
     * The sender of the next datagram on a UDP socket ("127.0.0.1:40000",
     * "[::1]:40000"), which stays queued; null when none is waiting or it
     * has no IP address.
     */
    public static String nextSender(int descriptor) {
        byte[] address = new byte[16];
        int result = peekSender(descriptor, address);
        if (result <= 0) return null;
        try {
            java.net.InetAddress from = java.net.InetAddress.getByAddress(java.util.Arrays.copyOf(address,
                    result >>> 16));
            String host = from.getHostAddress();
            return (host.indexOf(':') >= 0 ? "[" + host + "]" : host) + ":" + (result & 0xffff);
        } catch (java.net.UnknownHostException e) {
            return null;
        }
    }

    /**
     * Asks the kernel to stamp every datagram it queues on the socket from
     * now on; the digits of a second the stamps have (9 on Linux, 6 on
     * macOS).
     */
    public static int stampReceipts(int descriptor) throws IOException {
        return check("setsockopt SO_TIMESTAMPNS", enableStamps(descriptor));
    }

    /**
     * The next datagram on a socket, looked at and left queued (recvmsg with
     * MSG_PEEK): every byte of it, its sender, the kernel's stamp of its
     * receipt, and whether its sender passed descriptors with it (which the
     * helper closed at once) or the kernel cut its control data. {@code
     * buffer} is a direct buffer reused from call to call; a larger one takes
     * its place when a datagram does not fit. Null when nothing is waiting.
     */
    public static Peeked peek(int descriptor, java.nio.ByteBuffer[] buffer) throws IOException {
        byte[] address = new byte[128];
        long[] info = new long[7];
        while (true) {
            int length = peekDatagram(descriptor, buffer[0], address, info);
            if (length == -Errno.EAGAIN) return null;
            check("recvmsg MSG_PEEK", length);
            if (length > buffer[0].capacity()) {
                // Linux says how long it is; elsewhere the length is the capacity + 1: twice the room.
                int room = length > buffer[0].capacity() + 1 ? length
                        : (int) Math.min(Integer.MAX_VALUE - 8, 2L * buffer[0].capacity());
                if (room <= buffer[0].capacity()) throw new IOException("a datagram longer than " + room + " bytes");
                buffer[0] = java.nio.ByteBuffer.allocateDirect(room);
                continue;
            }
            byte[] bytes = new byte[length];
            buffer[0].get(0, bytes);
            long stamp = info[3] < 0 ? -1 : info[3] * 1_000_000_000L + info[4];
            return new Peeked(bytes, (int) info[0], java.util.Arrays.copyOf(address, (int) info[1]), (int) info[2],
                    stamp, (int) info[5], info[6] != 0);
        }
    }

    /**
     * A datagram looked at: its bytes, its sender (family 1 UNIX-domain with
     * its sun_path bytes, 4 or 6 IP with the address's bytes and the port, 0
     * none), the kernel's stamp in nanoseconds since 1970 (-1: none came),
     * how many descriptors the sender passed with it came in with the look
     * (each closed at once; with {@code controlLost}, at least that many were
     * passed) and whether the kernel cut the control data (MSG_CTRUNC).
     */
    public record Peeked(byte[] bytes, int family, byte[] address, int port, long stampNanos, int descriptors,
                  boolean controlLost) {
        /** An IP sender as "127.0.0.1:40000" or "[::1]:40000", as {@link #nextSender} gives it; null for another. */
        public String ipSender() {
            java.net.InetSocketAddress sender = ipSocketAddress();
            if (sender == null) return null;
            String host = sender.getAddress().getHostAddress();
            return (host.indexOf(':') >= 0 ? "[" + host + "]" : host) + ":" + port;
        }

        public java.net.InetSocketAddress ipSocketAddress() {
            if (family != 4 && family != 6) return null;
            try {
                return new java.net.InetSocketAddress(java.net.InetAddress.getByAddress(address), port);
            } catch (java.net.UnknownHostException e) {
                return null;
            }
        }
    }

    /**
     * Stops a socket taking datagrams (shutdown SHUT_RD): on Linux a
     * UNIX-domain sender gets EPIPE from then on, and what is already queued
     * stays there to be taken.
     */
    public static void stopArrivals(int descriptor) throws IOException {
        check("shutdown SHUT_RD", shutdownReading(descriptor));
    }

    /** True when the descriptor is a terminal. */
    public static boolean isTerminal(int descriptor) {
        return isatty(descriptor) == 1;
    }

    /** FIONREAD: for a datagram socket on Linux, the size of the next datagram waiting (0 when none). */
    public static int queuedBytes(int descriptor) throws IOException {
        return check("ioctl FIONREAD", fionread(descriptor));
    }

    /** A pipe, blocking: {read end, write end}. */
    public static int[] makePipe() throws IOException {
        long ends = pipe();
        check("pipe", ends);
        return new int[] {(int) (ends >>> 32), (int) ends};
    }

    public static int duplicate(int descriptor) throws IOException {
        return check("dup", dup(descriptor));
    }

    public static void duplicateTo(int from, int to) throws IOException {
        check("dup2", dup2(from, to));
    }

    public static void closeDescriptor(int descriptor) throws IOException {
        check("close", close(descriptor));
    }

    /** SO_RCVBUF: asks for a receive buffer of this many bytes (the kernel caps it at net.core.rmem_max). */
    public static void askReceiveBuffer(int descriptor, int bytes) throws IOException {
        check("setsockopt SO_RCVBUF", setReceiveBuffer(descriptor, bytes));
    }

    /**
     * SO_RCVBUF: the receive buffer the socket has, in the terms it was asked
     * for. Linux reports twice what it granted (the other half is its own
     * bookkeeping), so the number is halved there, as the JDK's own socket
     * options do.
     */
    public static int receiveBufferSize(int descriptor) throws IOException {
        int bytes = check("getsockopt SO_RCVBUF", receiveBuffer(descriptor));
        return LINUX ? bytes / 2 : bytes;
    }

    /** Reads a descriptor the caller keeps open; available() is FIONREAD. */
    public static InputStream input(int descriptor) {
        return new InputStream() {
            @Override
            public int read() throws IOException {
                byte[] one = new byte[1];
                return read(one, 0, 1) <= 0 ? -1 : one[0] & 0xff;
            }

            @Override
            public int read(byte[] into, int offset, int length) throws IOException {
                java.util.Objects.checkFromIndexSize(offset, length, into.length);
                if (length == 0) return 0;
                int n = check("read", Native.read(descriptor, into, offset, length));
                return n == 0 ? -1 : n;
            }

            @Override
            public int available() throws IOException {
                return queuedBytes(descriptor);
            }
        };
    }

    /** Writes to a descriptor the caller keeps open, each write whole. */
    public static OutputStream output(int descriptor) {
        return new OutputStream() {
            @Override
            public void write(int b) throws IOException {
                write(new byte[] {(byte) b}, 0, 1);
            }

            @Override
            public void write(byte[] from, int offset, int length) throws IOException {
                java.util.Objects.checkFromIndexSize(offset, length, from.length);
                check("write", Native.write(descriptor, from, offset, length));
            }
        };
    }
}
