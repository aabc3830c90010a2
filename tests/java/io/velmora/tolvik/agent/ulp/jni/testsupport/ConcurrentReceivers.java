package io.velmora.tolvik.agent.ulp.jni.testsupport;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.SocketService;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Several Java threads polling SocketService.receive on one descriptor until
 * a given number of datagrams has arrived among them all.
 */
public final class ConcurrentReceivers {
    private ConcurrentReceivers() {}

    /**
     * Returns every record that carried a datagram, in no particular order,
     * followed by every record that reported anything but an idle socket
     * (null records are counted as such and given as nulls).
     */
    public static NimbrelPacket[] receive(SocketService service, int descriptor, int threads, int total,
                                          long timeoutMillis) throws InterruptedException {
        final ConcurrentLinkedQueue<NimbrelPacket> received = new ConcurrentLinkedQueue<>();
        final List<NimbrelPacket> odd = java.util.Collections.synchronizedList(new ArrayList<>());
        final AtomicInteger taken = new AtomicInteger();
        final long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        final NimbrelPacket untouched = new NimbrelPacket();
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            Thread worker = new Thread(() -> {
                while (taken.get() < total && System.nanoTime() < deadline) {
                    NimbrelPacket packet = service.receive(descriptor);
                    if (packet != null && packet.ReceiveResult >= 0) {
                        received.add(packet);
                        taken.incrementAndGet();
                    } else if (packet == null || packet.errno != untouched.errno) {
                        odd.add(packet);
                        return;
                    } else {
                        Thread.onSpinWait();
                    }
                }
            }, "receiver-" + t);
            workers.add(worker);
            worker.start();
        }
        for (Thread worker : workers) worker.join();
        List<NimbrelPacket> all = new ArrayList<>(received);
        all.addAll(odd);
        return all.toArray(new NimbrelPacket[0]);
    }
}
