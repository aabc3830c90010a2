package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Native;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * The library's diagnostic lines, taken off descriptor 1 so that the tool
 * decides where they go. The library writes each line with one write() to
 * descriptor 1; while a capture is on, descriptor 1 is the write end of a
 * pipe and the tool's own standard output is a copy of the descriptor 1 it
 * was started with ({@link #standardOutput()}). Lines are read back with
 * {@link #take()} right after each library call, on the calling thread, so
 * each one is known to belong to the call just made and keeps its place in
 * the order of events. {@link #close()} puts descriptor 1 back.
 */
final class StandardOutputDiversion implements AutoCloseable {
    private final int savedOutput;
    private final int readEnd;
    private final InputStream reader;
    private final byte[] buffer = new byte[65536];
    private final ByteArrayOutputStream partial = new ByteArrayOutputStream();
    private boolean closed;

    private StandardOutputDiversion(int savedOutput, int readEnd) throws IOException {
        this.savedOutput = savedOutput;
        this.reader = Native.input(readEnd);
        this.readEnd = readEnd;
    }

    /** Points descriptor 1 at a pipe of the tool's own; throws where the JVM does not give the calls for it. */
    static StandardOutputDiversion capture() throws IOException {
        if (!Native.available()) throw new IOException("the probe's native helper is not loaded: " + Native.problem());
        System.out.flush();
        int saved = Native.duplicate(1);
        int[] pipe = Native.makePipe();
        try {
            Native.duplicateTo(pipe[1], 1);
        } catch (IOException e) {
            Native.closeDescriptor(pipe[0]);
            Native.closeDescriptor(pipe[1]);
            Native.closeDescriptor(saved);
            throw e;
        }
        Native.closeDescriptor(pipe[1]);
        return new StandardOutputDiversion(saved, pipe[0]);
    }

    /**
     * True when the reader of the standard output the tool was started with
     * went away (listen ... | head): told without writing to it.
     */
    boolean standardOutputReaderGone() {
        try {
            return !closed && Native.readerGone(savedOutput);
        } catch (IOException e) {
            return false;
        }
    }

    /** The descriptor 1 the tool was started with, for its own output. */
    OutputStream standardOutput() {
        return Native.output(savedOutput);
    }

    /**
     * Every whole line written to descriptor 1 since the last call, without its
     * newline. It reads what the pipe holds when asked (one FIONREAD): the
     * library writes only during a call, and the callers take the lines of a
     * call before making the next, so nothing comes in meanwhile.
     */
    synchronized List<String> take() {
        if (closed) return List.of();
        try {
            int ready = reader.available();
            while (ready > 0) {
                int n = reader.read(buffer, 0, Math.min(ready, buffer.length));
                if (n <= 0) break;
                partial.write(buffer, 0, n);
                ready -= n;
            }
        } catch (IOException e) {
            return List.of();
        }
        if (partial.size() == 0) return List.of(); // nothing written: no copy, no list
        List<String> lines = new ArrayList<>();
        // Cut into lines as bytes, so a character is decoded whole.
        byte[] bytes = partial.toByteArray();
        int start = 0;
        for (int i = 0; i < bytes.length; i++) {
            if (bytes[i] != '\n') continue;
            lines.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
            start = i + 1;
        }
        partial.reset();
        partial.write(bytes, start, bytes.length - start);
        return lines;
    }

    /** Puts descriptor 1 back. */
    @Override
    public synchronized void close() {
        if (closed) return;
        try {
            Native.duplicateTo(savedOutput, 1);
            Native.closeDescriptor(savedOutput);
            Native.closeDescriptor(readEnd);
        } catch (IOException e) {
            // the process is ending: nothing better to do with descriptor 1
        }
        closed = true;
    }
}
