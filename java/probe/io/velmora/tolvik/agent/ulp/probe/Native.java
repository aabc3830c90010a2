package io.velmora.tolvik.agent.ulp.probe;

import java.io.FileDescriptor;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.SocketOption;
import java.net.StandardSocketOptions;

/**
 * The few descriptor-level system calls the tool needs beside the library
 * (wait for a socket, peek at its queue, size its buffer, point descriptor 1
 * at a pipe),
 * taken from the JDK's own native code. They are reached by reflection and
 * need the JVM option that bin/dgramlink-probe passes (--add-opens
 * java.base/sun.nio.ch=ALL-UNNAMED); without it {@link #available()} is false.
 */
final class Native {
    private static final Method NEW_FD;
    private static final Method POLL;
    private static final Method QUEUED;
    private static final Method MAKE_PIPE;
    private static final Method DUP;
    private static final Method DUP2;
    private static final Method CLOSE;
    private static final Method SET_OPTION;
    private static final Method GET_OPTION;
    private static final short POLLIN;
    private static final String PROBLEM;

    static {
        Method newFd = null, poll = null, queued = null, makePipe = null, dup = null, dup2 = null, close = null,
                setOption = null, getOption = null;
        short pollin = 0;
        String problem = null;
        try {
            Class<?> ioUtil = Class.forName("sun.nio.ch.IOUtil");
            Class<?> net = Class.forName("sun.nio.ch.Net");
            Class<?> inherited = Class.forName("sun.nio.ch.InheritedChannel");
            newFd = open(ioUtil.getDeclaredMethod("newFD", int.class));
            makePipe = open(ioUtil.getDeclaredMethod("makePipe", boolean.class));
            poll = open(net.getDeclaredMethod("poll", FileDescriptor.class, int.class, long.class));
            queued = open(net.getDeclaredMethod("available", FileDescriptor.class));
            dup = open(inherited.getDeclaredMethod("dup", int.class));
            dup2 = open(inherited.getDeclaredMethod("dup2", int.class, int.class));
            close = open(inherited.getDeclaredMethod("close0", int.class));
            setOption = open(net.getDeclaredMethod("setSocketOption", FileDescriptor.class, SocketOption.class,
                    Object.class));
            getOption = open(net.getDeclaredMethod("getSocketOption", FileDescriptor.class, SocketOption.class));
            var field = net.getDeclaredField("POLLIN");
            field.setAccessible(true);
            pollin = field.getShort(null);
        } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
            problem = e.toString();
        }
        NEW_FD = newFd;
        POLL = poll;
        QUEUED = queued;
        MAKE_PIPE = makePipe;
        DUP = dup;
        DUP2 = dup2;
        CLOSE = close;
        SET_OPTION = setOption;
        GET_OPTION = getOption;
        POLLIN = pollin;
        PROBLEM = problem;
    }

    private Native() {}

    private static Method open(Method method) {
        method.setAccessible(true);
        return method;
    }

    static boolean available() {
        return PROBLEM == null;
    }

    /** Why {@link #available()} is false. */
    static String problem() {
        return PROBLEM;
    }

    private static Object call(Method method, Object... arguments) throws IOException {
        try {
            return method.invoke(null, arguments);
        } catch (InvocationTargetException e) {
            if (e.getCause() instanceof IOException io) throw io;
            if (e.getCause() instanceof RuntimeException runtime) throw runtime;
            throw new IOException(e.getCause());
        } catch (IllegalAccessException e) {
            throw new IOException(e);
        }
    }

    /** A FileDescriptor object for a descriptor number; it closes nothing by itself. */
    static FileDescriptor descriptor(int number) throws IOException {
        return (FileDescriptor) call(NEW_FD, number);
    }

    /**
     * Waits up to {@code millis} for the descriptor to be readable; true when
     * it is, or when a receive would not wait for another reason (an error
     * pending on the socket).
     */
    static boolean waitReadable(FileDescriptor descriptor, long millis) throws IOException {
        return ((Integer) call(POLL, descriptor, (int) POLLIN, millis)) != 0;
    }

    /** FIONREAD: for a datagram socket on Linux, the size of the next datagram waiting (0 when none). */
    static int queuedBytes(FileDescriptor descriptor) throws IOException {
        return (Integer) call(QUEUED, descriptor);
    }

    /** A pipe, blocking: {read end, write end}. */
    static int[] pipe() throws IOException {
        long ends = (Long) call(MAKE_PIPE, true);
        return new int[] {(int) (ends >>> 32), (int) ends};
    }

    static int dup(int descriptor) throws IOException {
        return (Integer) call(DUP, descriptor);
    }

    static void dup2(int from, int to) throws IOException {
        call(DUP2, from, to);
    }

    static void close(int descriptor) throws IOException {
        call(CLOSE, descriptor);
    }

    /** SO_RCVBUF: asks for a receive buffer of this many bytes (the kernel caps it at net.core.rmem_max). */
    static void setReceiveBuffer(FileDescriptor descriptor, int bytes) throws IOException {
        call(SET_OPTION, descriptor, StandardSocketOptions.SO_RCVBUF, bytes);
    }

    /** SO_RCVBUF: the receive buffer the socket has (on Linux twice what was asked, for the kernel's overhead). */
    static int receiveBuffer(FileDescriptor descriptor) throws IOException {
        return (Integer) call(GET_OPTION, descriptor, StandardSocketOptions.SO_RCVBUF);
    }
}
