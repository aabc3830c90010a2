package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.HexDump;
import io.velmora.tolvik.agent.ulp.probe.Json;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;

import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * listen's writer: the records and library lines the receivers queue, in
 * batches (a receiver hands its batch over when it reaches {@link #BATCH} or
 * its socket falls idle; a full queue holds the receivers back), formatted
 * and written by one thread in their order, flushed whenever the queue runs
 * empty.
 */
final class RecordWriter {
    private static final int BATCH = 256;
    private static final long WAKE_MILLIS = 250;

    /** A line the library wrote, when, and during a call on which socket (null: none known). */
    record LibraryLine(Instant time, String socket, String text) {}

    private final LineOutput records;
    private final LineOutput messages;
    private final boolean json;
    private final boolean hex;
    private final int preview;
    private final BlockingQueue<List<Object>> queue = new ArrayBlockingQueue<>(1024);
    private final ThreadLocal<List<Object>> batch = ThreadLocal.withInitial(ArrayList::new);
    private volatile boolean receiversDone;
    private Thread thread;

    RecordWriter(LineOutput records, LineOutput messages, boolean json, boolean hex, int preview) {
        this.records = records;
        this.messages = messages;
        this.json = json;
        this.hex = hex;
        this.preview = preview;
    }

    /** Adds an item (a {@link Received} or a {@link LibraryLine}) to the calling thread's batch. */
    void queue(Object item) throws InterruptedException {
        List<Object> items = batch.get();
        items.add(item);
        if (items.size() >= BATCH) handOver();
    }

    /** Gives the calling thread's batch to the writer. */
    void handOver() throws InterruptedException {
        List<Object> items = batch.get();
        if (items.isEmpty()) return;
        queue.put(items);
        batch.set(new ArrayList<>());
    }

    void start() {
        thread = new Thread(this::write, "dgramlink-probe-writer");
        thread.setDaemon(true);
        thread.start();
    }

    /** Once the receivers have handed their last batches over: writes what is left, then returns. */
    void finish() {
        receiversDone = true;
        if (thread == null) return;
        try {
            thread.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void write() {
        try {
            while (true) {
                List<Object> items = queue.poll(WAKE_MILLIS, TimeUnit.MILLISECONDS);
                if (items == null) {
                    if (receiversDone && queue.isEmpty()) return;
                    continue;
                }
                for (Object item : items) {
                    if (item instanceof Received received) {
                        records.line(json ? JsonRecord.of(received, preview).toString()
                                : hex ? TextRecord.of(received, preview) + HexDump.of(received.payload())
                                : TextRecord.of(received, preview));
                    } else if (item instanceof LibraryLine line) {
                        writeLibraryLine(line);
                    }
                }
                if (queue.isEmpty()) records.flush();
            }
        } catch (InterruptedException e) {
            records.flush();
        }
    }

    /** A library line: a record of its own with --json, else a line on standard error. */
    void writeLibraryLine(LibraryLine line) {
        if (json) {
            Json record = new Json().put("time", RecordTime.iso(line.time()));
            if (line.socket() != null) record.put("socket", line.socket());
            records.line(record.put("kind", "library-line").put("line", line.text()).toString());
        } else {
            messages.line(textOf(line));
        }
    }

    /** "12:00:00.000 uds library: errno: 71 Protocol error". */
    static String textOf(LibraryLine line) {
        return RecordTime.clock(line.time()) + " " + (line.socket() == null ? "" : line.socket() + " ") + "library: "
                + line.text();
    }
}
