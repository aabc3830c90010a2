package io.velmora.tolvik.agent.ulp.probe.tests;

import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.equal;
import static io.velmora.tolvik.agent.ulp.probe.tests.Checks.isTrue;

import org.junit.jupiter.api.Test;

import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The probe's native helper, loaded in this JVM as the tool loads it
 * (beside DGRAMLINK_LIBRARY) and called through Native's own private native
 * methods: a null or short array is refused with -EINVAL before the helper
 * touches it, with no Java exception, and a pipe's ends are close-on-exec.
 */
final class NativeHelperTests {
    private static final int EINVAL = 22;

    private static Object call(String name, Class<?>[] types, Object... arguments) throws Exception {
        Class<?> nativeClass = Class.forName("io.velmora.tolvik.agent.ulp.probe.Native");
        Method method = nativeClass.getDeclaredMethod(name, types);
        method.setAccessible(true);
        return method.invoke(null, arguments); // a Java exception would come out as InvocationTargetException
    }

    @Test
    void nullOrShortArraysAreRefused() throws Exception {
        Class<?>[] read = {int.class, byte[].class, int.class, int.class};
        Class<?>[] peekSender = {int.class, byte[].class};
        Class<?>[] peekDatagram = {int.class, ByteBuffer.class, byte[].class, long[].class};
        long ends = (Long) call("pipe", new Class<?>[0]);
        int readEnd = (int) (ends >>> 32);
        int writeEnd = (int) ends;
        try {
            // Bytes waiting, so that a read the helper wrongly made would not wait; descriptors that are
            // not sockets for the peeks.
            equal("write", 0, call("write", new Class<?>[] {int.class, byte[].class, int.class, int.class}, writeEnd,
                    new byte[64], 0, 64));
            ByteBuffer direct = ByteBuffer.allocateDirect(16);
            Object[][] refused = {
                {"read", read, new Object[] {readEnd, null, 0, 1}},
                {"read", read, new Object[] {readEnd, new byte[4], 2, 3}},
                {"read", read, new Object[] {readEnd, new byte[4], -1, 1}},
                {"peekSender", peekSender, new Object[] {readEnd, null}},
                {"peekSender", peekSender, new Object[] {readEnd, new byte[4]}},
                {"peekDatagram", peekDatagram, new Object[] {readEnd, null, new byte[128], new long[7]}},
                {"peekDatagram", peekDatagram, new Object[] {readEnd, ByteBuffer.allocate(16), new byte[128], new long[7]}},
                {"peekDatagram", peekDatagram, new Object[] {readEnd, direct, null, new long[7]}},
                {"peekDatagram", peekDatagram, new Object[] {readEnd, direct, new byte[128], null}},
                {"peekDatagram", peekDatagram, new Object[] {readEnd, direct, new byte[128], new long[5]}},
            };
            for (Object[] row : refused) {
                equal(row[0] + " " + java.util.Arrays.deepToString((Object[]) row[2]), -EINVAL,
                        call((String) row[0], (Class<?>[]) row[1], (Object[]) row[2]));
            }
            for (int end : new int[] {readEnd, writeEnd}) {
                // /proc's flags field is octal; O_CLOEXEC is 02000000.
                String info = Files.readString(Path.of("/proc/self/fdinfo/" + end));
                String flags = info.lines().filter(line -> line.startsWith("flags:")).findFirst().orElseThrow();
                isTrue("pipe end " + end + " close-on-exec: " + flags,
                        (Long.parseLong(flags.substring(6).trim(), 8) & 02000000) != 0);
            }
        } finally {
            call("close", new Class<?>[] {int.class}, readEnd);
            call("close", new Class<?>[] {int.class}, writeEnd);
        }
    }
}
