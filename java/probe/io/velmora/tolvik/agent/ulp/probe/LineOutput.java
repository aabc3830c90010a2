package io.velmora.tolvik.agent.ulp.probe;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Where the tool writes its lines. Each line, newline included, goes out with
 * one write on the descriptor and nothing stays buffered, so the tool's lines
 * and the library's own diagnostic lines (which it writes straight to
 * descriptor 1) follow each other whole, in the order they were made.
 */
final class LineOutput implements AutoCloseable {
    private final OutputStream stream;
    private final boolean ownsStream;
    private boolean broken;

    private LineOutput(OutputStream stream, boolean ownsStream) {
        this.stream = stream;
        this.ownsStream = ownsStream;
    }

    static LineOutput standardOutput() {
        return new LineOutput(new FileOutputStream(FileDescriptor.out), false);
    }

    static LineOutput file(Path path) throws ProbeException {
        try {
            return new LineOutput(Files.newOutputStream(path), true);
        } catch (IOException e) {
            throw ProbeException.failed("dgramlink-probe: cannot write " + path + ": " + e.getMessage());
        }
    }

    synchronized void line(String text) {
        if (broken) return;
        byte[] bytes = (text + "\n").getBytes(StandardCharsets.UTF_8);
        try {
            stream.write(bytes);
            stream.flush();
        } catch (IOException e) {
            broken = true; // a reader that went away (a closed pipe) ends the output, not the tool
        }
    }

    /** True once a write failed; a listener stops then. */
    synchronized boolean broken() {
        return broken;
    }

    @Override
    public synchronized void close() {
        if (!ownsStream) return;
        try {
            stream.close();
        } catch (IOException e) {
            broken = true;
        }
    }
}
