package io.velmora.tolvik.agent.ulp.jni.testsupport;

/**
 * Arguments of every width, written back as text: the macOS host's tests
 * pass them through the JNIEnv functions that take Apple's va_list.
 */
public final class Arguments {
    public final String text;

    public Arguments(int i, long l, float f, double d, boolean z, String s) {
        text = join(i, l, f, d, z, s);
    }

    public static String join(int i, long l, float f, double d, boolean z, String s) {
        return i + " " + l + " " + f + " " + d + " " + z + " " + s;
    }

    public int sum(byte b, short s, char c, float f) {
        return b + s + c + (int) (f * 4);
    }
}
