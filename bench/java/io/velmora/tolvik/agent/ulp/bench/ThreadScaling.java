package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Several threads polling one UNIX-domain socket while a feeder thread keeps
 * it full: the total rate of decoded datagrams, and how many polls found the
 * socket empty. The feeder is the socket's connected peer, so its datagrams
 * are not capped at the eleven a bound socket queues from anyone else.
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

    /** `receiver` null: the limit, plain recvfrom loops. */
    static Result run(Bench bench, String variant, Receiver receiver, int threads, int total) throws Exception {
        String path = bench.socketPath("threads-" + threads, variant);
        int fd = bench.serverSocketUds(path);
        int feeder = BenchNatives.peerFeeder(fd, path, path + "-feeder");
        byte[] datagram = Datagrams.ulp(SIZE);
        AtomicLong received = new AtomicLong();
        AtomicLong idle = new AtomicLong();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> receivers = new ArrayList<>();
        try {
            Case.check(feeder >= 0, "feeder: " + feeder);
            Thread feeding = new Thread(() -> {
                await(start);
                int sent = BenchNatives.feed(feeder, datagram, datagram.length, total);
                if (sent != total) failure.compareAndSet(null, new IllegalStateException("feeder sent " + sent));
            }, "feeder");
            feeding.setDaemon(true);
            BenchNatives.limitPollReset();
            for (int r = 0; r < threads; r++) {
                Thread t = new Thread(() -> {
                    await(start);
                    if (receiver == null) {
                        long nothing = BenchNatives.limitPoll(fd, total, SIZE);
                        if (nothing < 0) failure.compareAndSet(null, new IllegalStateException("limit: wrong length"));
                        idle.addAndGet(Math.max(0, nothing));
                        return;
                    }
                    long nothing = 0;
                    long mine = 0;
                    while (received.get() < total && failure.get() == null) {
                        NimbrelPacket p = receiver.receive(fd);
                        if (p != null && p.ReceiveResult == -1 && p.ULPHeaderSeq == 0x4E500003) {
                            nothing++;
                        } else if (Datagrams.matchesUlp(p, SIZE)) {
                            received.incrementAndGet();
                            mine++;
                        } else {
                            failure.compareAndSet(null, new IllegalStateException(variant + ": a datagram came back wrong"));
                        }
                    }
                    idle.addAndGet(nothing);
                }, "receiver-" + r);
                t.setDaemon(true);
                receivers.add(t);
            }
            feeding.start();
            for (Thread t : receivers) t.start();
            long t0 = System.nanoTime();
            start.countDown();
            for (Thread t : receivers) t.join();
            long nanos = System.nanoTime() - t0;
            feeding.join();
            if (failure.get() != null) throw new IllegalStateException(failure.get());
            long got = receiver == null ? total : received.get();
            Case.check(got == total, variant + ": " + got + " of " + total);
            Case.check(BenchNatives.drain(fd) == 0, "datagrams left over");
            return new Result(nanos, got, idle.get());
        } finally {
            if (feeder >= 0) BenchNatives.closeDescriptor(feeder);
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
