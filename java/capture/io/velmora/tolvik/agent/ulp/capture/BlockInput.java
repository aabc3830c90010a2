package io.velmora.tolvik.agent.ulp.capture;

import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;

/**
 * The bytes of a capture for {@link PcapngReader}, through one fixed buffer:
 * read in full, or passed over. A regular file is passed over by moving its
 * position, never past its current size (so a block that claims more than
 * the file holds costs nothing to find cut, sparse or not); a stream's bytes
 * are read and dropped.
 */
final class BlockInput implements Closeable {
    private static final int BUFFER = 1 << 16;

    private final FileChannel file;
    private final InputStream stream;
    private final byte[] buffer = new byte[BUFFER];
    private int position;
    private int limit;

    private BlockInput(FileChannel file, InputStream stream) {
        this.file = file;
        this.stream = stream;
    }

    static BlockInput of(FileChannel file) {
        return new BlockInput(file, null);
    }

    static BlockInput of(InputStream stream) {
        return new BlockInput(null, stream);
    }

    /** True for a stream, whose blocks cannot be held against a size. */
    boolean isStream() {
        return stream != null;
    }

    /** Reads {@code length} bytes into {@code into}, fewer only at the end of the input; how many came. */
    int read(byte[] into, int offset, int length) throws IOException {
        int done = 0;
        while (done < length) {
            if (position == limit && !fill()) break;
            int n = Math.min(length - done, limit - position);
            System.arraycopy(buffer, position, into, offset + done, n);
            position += n;
            done += n;
        }
        return done;
    }

    /** Passes over {@code count} bytes, fewer only at the end of the input; how many it passed. */
    long skip(long count) throws IOException {
        long done = Math.min(count, limit - position);
        position += (int) done;
        if (done == count) return done;
        if (file != null) {
            long at = file.position();
            long step = Math.max(0, Math.min(count - done, file.size() - at));
            file.position(at + step);
            return done + step;
        }
        while (done < count) {
            if (!fill()) break;
            int n = (int) Math.min(count - done, limit - position);
            position += n;
            done += n;
        }
        return done;
    }

    private boolean fill() throws IOException {
        position = 0;
        limit = 0;
        int n = file != null ? file.read(ByteBuffer.wrap(buffer)) : stream.read(buffer, 0, buffer.length);
        if (n <= 0) return false;
        limit = n;
        return true;
    }

    @Override
    public void close() throws IOException {
        if (file != null) file.close();
        if (stream != null) stream.close();
    }
}
