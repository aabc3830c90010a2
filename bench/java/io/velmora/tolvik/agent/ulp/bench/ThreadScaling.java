package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Several threads polling one UNIX-domain socket while feeder threads keep it
 * full: the total rate of decoded datagrams, and how many polls found the
 * socket empty.
 */
final class ThreadScaling {
    private ThreadScaling() {}

    static final int SIZE = 100;

    record Result(long nanos, long datagrams, long idleCalls) {
        double rate() {
            return datagrams * 1e9 / nanos;
        }
    }

    interface Receiver {
        NimbrelPacket receive(int descriptor);
    }

    static Result run(Bench bench, String variant, Receiver receiver, int threads, int feeders, int total)
            throws Exception {
        String path = bench.socketPath("threads-" + threads, variant);
        int fd = bench.serverSocketUds(path);
        byte[] datagram = Datagrams.ulp(SIZE);
        AtomicLong received = new AtomicLong();
        AtomicLong idle = new AtomicLong();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> all = new ArrayList<>();
        int[] clients = new int[feeders];
        try {
            for (int f = 0; f < feeders; f++) {
                clients[f] = BenchNatives.unixClient(path);
                Case.check(clients[f] >= 0, "feeder cannot connect");
                final int client = clients[f];
                final int share = total / feeders + (f < total % feeders ? 1 : 0);
                Thread t = new Thread(() -> {
                    await(start);
                    int sent = BenchNatives.feed(client, datagram, datagram.length, share);
                    if (sent != share) failure.compareAndSet(null, new IllegalStateException("feeder sent " + sent));
                }, "feeder-" + f);
                t.setDaemon(true);
                all.add(t);
            }
            List<Thread> receivers = new ArrayList<>();
            for (int r = 0; r < threads; r++) {
                Thread t = new Thread(() -> {
                    await(start);
                    long nothing = 0;
                    while (received.get() < total && failure.get() == null) {
                        NimbrelPacket p = receiver.receive(fd);
                        if (p != null && p.ReceiveResult == -1 && p.ULPHeaderSeq == 0x4E500003) {
                            nothing++;
                        } else if (Datagrams.matchesUlp(p, SIZE)) {
                            received.incrementAndGet();
                        } else {
                            failure.compareAndSet(null, new IllegalStateException(variant + ": a datagram came back wrong"));
                        }
                    }
                    idle.addAndGet(nothing);
                }, "receiver-" + r);
                t.setDaemon(true);
                receivers.add(t);
                all.add(t);
            }
            for (Thread t : all) t.start();
            long t0 = System.nanoTime();
            start.countDown();
            for (Thread t : receivers) t.join();
            long nanos = System.nanoTime() - t0;
            if (failure.get() != null) throw new IllegalStateException(failure.get());
            Case.check(received.get() == total, variant + ": " + received.get() + " of " + total);
            for (Thread t : all) t.join();
            Case.check(BenchNatives.drain(fd) == 0, "datagrams left over");
            return new Result(nanos, received.get(), idle.get());
        } finally {
            for (int c : clients) if (c > 0) BenchNatives.closeDescriptor(c);
            BenchNatives.closeDescriptor(fd);
        }
    }

    private static void await(CountDownLatch latch) {
        try {
            latch.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
