package io.velmora.tolvik.agent.ulp.probe;

import java.io.ByteArrayOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Where the tool writes its lines. Each line, newline included, goes out with
 * one write on the descriptor and nothing stays buffered, so the tool's lines
 * and the library's own diagnostic lines (which it writes straight to
 * descriptor 1 while nothing takes them off it) follow each other whole, in
 * the order they were made. A batched output ({@link #batched()}) gathers
 * whole lines instead and writes them together on {@link #flush()} or when
 * 64 KB have gathered: a listener taking a burst makes one write for many
 * records, and flushes whenever its sockets fall idle.
 */
public final class LineOutput implements AutoCloseable {
    private static final int BATCH_BYTES = 65536;

    private final OutputStream stream;
    private final boolean ownsStream;
    private ByteArrayOutputStream pending;
    private boolean broken;
    /** The failed write, unless the output is a pipe or a socket, whose reader may go away (| head). */
    private IOException failure;
    private boolean toPipe;

    private LineOutput(OutputStream stream, boolean ownsStream) {
        this.stream = stream;
        this.ownsStream = ownsStream;
    }

    /** True when the path (/dev/fd/N for a descriptor) is a pipe or a socket. */
    public static boolean isPipe(Path path) {
        try {
            int type = (Integer) Files.getAttribute(path, "unix:mode") & 0170000;
            return type == 0010000 || type == 0140000;
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            return false;
        }
    }

    /** Says whether a failed write means the reader went away (a pipe's, a socket's) rather than a fault. */
    public synchronized LineOutput toPipe(boolean pipe) {
        toPipe = pipe;
        return this;
    }

    public static LineOutput standardOutput() {
        return new LineOutput(new FileOutputStream(FileDescriptor.out), false);
    }

    public static LineOutput standardError() {
        return new LineOutput(new FileOutputStream(FileDescriptor.err), false);
    }

    /** Lines to a descriptor the caller keeps open (a copy of standard output). */
    public static LineOutput descriptor(OutputStream descriptor) {
        return new LineOutput(descriptor, false);
    }

    /** How --output treats a file that is already there. */
    public enum Existing { REFUSE, APPEND, OVERWRITE }

    /**
     * Lines to a file. An existing file is refused (a bad argument) unless
     * appending or overwriting is asked for; a file that cannot be opened is a
     * bad argument too.
     */
    public static LineOutput file(String option, Path path, Existing existing) throws ProbeException {
        OpenOption[] options = switch (existing) {
            case REFUSE -> new OpenOption[] {StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE};
            case APPEND -> new OpenOption[] {StandardOpenOption.CREATE, StandardOpenOption.APPEND};
            case OVERWRITE -> new OpenOption[] {StandardOpenOption.CREATE, StandardOpenOption.TRUNCATE_EXISTING,
                StandardOpenOption.WRITE};
        };
        try {
            return new LineOutput(Files.newOutputStream(path, options), true).toPipe(isPipe(path));
        } catch (FileAlreadyExistsException e) {
            throw exists(option, path);
        } catch (IOException e) {
            throw Usage.refused("cannot write " + option + " " + path + ": " + Failure.reason(e));
        }
    }

    /** The refusal of an --output FILE that is there already, without --append or --force. */
    public static ProbeException exists(String option, Path path) {
        return Usage.refused(option + " " + path + " exists; nothing was written (give --append to"
                + " add to it, or --force to overwrite it)");
    }

    /** Gathers lines from now on until {@link #flush()}. */
    public synchronized LineOutput batched() {
        if (pending == null) pending = new ByteArrayOutputStream(BATCH_BYTES + 4096);
        return this;
    }

    public synchronized void line(String text) {
        if (broken) return;
        byte[] bytes = (text + "\n").getBytes(StandardCharsets.UTF_8);
        if (pending != null) {
            pending.write(bytes, 0, bytes.length);
            if (pending.size() >= BATCH_BYTES) flush();
            return;
        }
        write(bytes);
    }

    /** Writes the lines gathered so far, with one write. */
    public synchronized void flush() {
        if (pending == null || pending.size() == 0) return;
        byte[] bytes = pending.toByteArray();
        pending.reset();
        if (!broken) write(bytes);
    }

    private void write(byte[] bytes) {
        try {
            stream.write(bytes);
            stream.flush();
        } catch (IOException e) {
            // A reader that went away (a closed pipe) ends the output, not the tool; anything else is a fault.
            broken = true;
            if (!toPipe) failure = e;
        }
    }

    /** Why a write failed (a full disk), or null: none did, or the pipe's reader went away. */
    public synchronized String failure() {
        return failure == null ? null : Failure.reason(failure);
    }

    /** True once a write failed; a listener stops then. */
    public synchronized boolean broken() {
        return broken;
    }

    @Override
    public synchronized void close() {
        flush();
        if (!ownsStream) return;
        try {
            stream.close();
        } catch (IOException e) {
            broken = true;
            if (failure == null) failure = e;
        }
    }
}
