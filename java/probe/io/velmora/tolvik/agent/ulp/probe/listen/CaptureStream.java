package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.Native;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import java.io.IOException;
import java.io.OutputStream;

/**
 * listen --pcap -: the standard output the probe was started with, kept for
 * the capture alone. Descriptor 1 is pointed at standard error, so that
 * nothing else (the library's lines, the JVM's own output, a stray print)
 * can enter the stream.
 */
final class CaptureStream {
    private final int descriptor;

    private CaptureStream(int descriptor) {
        this.descriptor = descriptor;
    }

    /** Takes the standard output for the capture; from now on descriptor 1 writes to standard error. */
    static CaptureStream takeStandardOutput() throws ProbeException {
        System.out.flush();
        try {
            int kept = Native.duplicate(1);
            Native.duplicateTo(2, 1);
            return new CaptureStream(kept);
        } catch (IOException e) {
            throw ProbeException.failed(Usage.prefix() + "cannot keep standard output for --pcap -: "
                    + Failure.reason(e));
        }
    }

    OutputStream output() {
        return Native.output(descriptor);
    }

    /** True once the reader of the stream went away (Wireshark or tshark quit); it does not wait. */
    boolean readerGone() {
        try {
            return Native.readerGone(descriptor);
        } catch (IOException e) {
            return false;
        }
    }

    void close() {
        try {
            Native.closeDescriptor(descriptor);
        } catch (IOException e) {
            // the process is ending, and the reader has what was written
        }
    }
}
