package io.velmora.tolvik.agent.ulp.jni;

/**
 * The native methods of libdgramlink, declared as the agent declares them.
 * Loading the library is the caller's business (System.load or
 * System.loadLibrary); this class only names the entry points.
 */
public class SocketService {
    public native int multiply(int a, int b);

    public native int socket(String directory, String fileName);

    public native int sendto(int descriptor, long value);

    public native int send(int descriptor, byte[] bytes, int length);

    public native SystemLibraryAnswer serverSocketUdp(String host, String port, int unused);

    public native SystemLibraryAnswer serverSocketUds(String directory, String fileName, int unused);

    public native int close(int descriptor);

    public native NimbrelPacket receive(int descriptor);

    public native NodeMetric receiveGpperfmon(int descriptor);

    public native int unlink(String directory, String fileName);
}
