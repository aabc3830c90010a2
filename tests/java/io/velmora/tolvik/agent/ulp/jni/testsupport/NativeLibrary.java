package io.velmora.tolvik.agent.ulp.jni.testsupport;

/** Loads the library from Java, so that its methods bind to this class loader's classes. */
public final class NativeLibrary {
    private NativeLibrary() {}

    public static void load(String path) {
        System.load(path);
    }
}
