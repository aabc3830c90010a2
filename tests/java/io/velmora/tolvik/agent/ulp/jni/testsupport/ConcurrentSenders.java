package io.velmora.tolvik.agent.ulp.jni.testsupport;

import io.velmora.tolvik.agent.ulp.jni.SocketService;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Several Java threads calling {@code send} on one descriptor at the same
 * time. Each datagram is filled by {@link #fill}, so the receiver can tell
 * whose bytes it got and whether any of them came from another datagram.
 */
public final class ConcurrentSenders {
    private ConcurrentSenders() {}

    /** Byte i of datagram (thread, sequence): a pattern no other datagram shares at every offset. */
    public static byte[] fill(int thread, int sequence, int length) {
        byte[] bytes = new byte[length];
        bytes[0] = (byte) thread;
        bytes[1] = (byte) sequence;
        bytes[2] = (byte) (sequence >>> 8);
        for (int i = 3; i < length; i++) {
            bytes[i] = (byte) (i * 31 + thread * 101 + sequence * 7);
        }
        return bytes;
    }

    /**
     * Starts {@code threads} threads that each send {@code perThread}
     * datagrams of {@code length} bytes on {@code descriptor}, all released
     * at once; waits for them. Returns the number of sends that did not
     * report {@code length}.
     */
    public static int run(SocketService service, int descriptor, int threads, int perThread, int length)
            throws InterruptedException {
        final CountDownLatch start = new CountDownLatch(1);
        final AtomicInteger failures = new AtomicInteger();
        Thread[] workers = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final int thread = t;
            workers[t] = new Thread(() -> {
                byte[][] datagrams = new byte[perThread][];
                for (int s = 0; s < perThread; s++) datagrams[s] = fill(thread, s, length);
                try {
                    start.await();
                } catch (InterruptedException e) {
                    failures.incrementAndGet();
                    return;
                }
                for (int s = 0; s < perThread; s++) {
                    if (service.send(descriptor, datagrams[s], length) != length) failures.incrementAndGet();
                }
            });
            workers[t].start();
        }
        start.countDown();
        for (Thread worker : workers) worker.join();
        return failures.get();
    }
}
