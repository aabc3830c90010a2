package io.velmora.tolvik.agent.ulp.stress;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.DatagramChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The soak, run under {@link ChildJvm}:
 * <pre>Soak [--datagrams N] [--warm-up PERCENT] [--resident-tolerance-kb KB] [--emulated]</pre>
 * N datagrams (default 200,000) of mixed sizes and validity go through
 * `receive` on a UNIX-domain socket, and as many through `receiveGpperfmon`
 * on UDP loopback, each pair of sender and receiver on threads of its own.
 * Every datagram is a function of its index, so the receiver checks each
 * record against the datagram it must be: every field decoded right, or
 * refused, in the order sent, none missing, none twice. The lines of the
 * refusals are declared to ChildJvm, which counts what the library wrote.
 * A sender keeps at most WINDOW datagrams ahead of its receiver, so the UDP
 * socket's queue never overflows; the kernel's drop counter must stay 0.
 *
 * Resident memory, threads and descriptors are sampled once both channels
 * are PERCENT (default 10) of the way through, and again at the end (see
 * {@link Sample}). Under qemu-user (--emulated) the resident memory judged is
 * the program's own, without the emulator's translation buffers, which grow
 * with every block of code translated again; the caller states when the first
 * sample is taken and the tolerance.
 */
public final class Soak {
    private static final String USAGE =
            "usage: Soak [--datagrams N] [--warm-up PERCENT] [--resident-tolerance-kb KB] [--emulated]";
    private static final int WINDOW = 32;
    private static SocketService service;
    /** Held by the channels' threads until the last sample is taken, so that they are counted in it too. */
    private static final CountDownLatch SAMPLED = new CountDownLatch(1);

    private Soak() {}

    /** A well-mixed 64-bit function of an index (splitmix64's finaliser). */
    static long mix(long i) {
        long z = i * 0x9E3779B97F4A7C15L + 0x632BE59BD9B4E019L;
        z = (z ^ (z >>> 30)) * 0xBF58476D1CE4E5B9L;
        z = (z ^ (z >>> 27)) * 0x94D049BB133111EBL;
        return z ^ (z >>> 31);
    }

    /** A size drawn from `h`: mostly small, one in 32 up to `max`. */
    static int size(long h, int min, int typical, int max) {
        int span = ((h >>> 40) & 31) == 0 ? max - min : typical - min;
        return min + (int) Long.remainderUnsigned(h >>> 8, span + 1);
    }

    // ---- the datagrams ----------------------------------------------------

    static UlpDatagram ulp(long index) {
        long h = mix(index);
        int pick = (int) Long.remainderUnsigned(h, 100);
        String signature = "soak-" + index;
        int salt = (int) index & 0xff;
        int version = (int) (h >>> 16) & 0xffff;
        int type = (int) (h >>> 32) & 0xffff;
        if (pick < 40) {
            int size = size(h, 72, 1500, 65507);
            int length = size - 72 - (int) Long.remainderUnsigned(h >>> 48, Math.min(size - 71, 16));
            return new UlpDatagram(UlpDatagram.Kind.SINGLE, size, signature, 1, 1, version, type, length, salt);
        }
        if (pick < 55) {
            int size = size(h, 72, 1500, 65507);
            return new UlpDatagram(UlpDatagram.Kind.FIRST, size, signature, 2 + (pick & 7), 1, version, type,
                    (int) (h >>> 20), salt);
        }
        if (pick < 70) {
            int size = size(h, 64, 1500, 65507);
            int sequence = (pick & 1) == 0 ? 2 + (pick & 6) : 0x80000000 | (int) (h >>> 33);
            return new UlpDatagram(UlpDatagram.Kind.LATER, size, signature, 3, sequence, 0, 0, 0, salt);
        }
        if (pick < 80) {
            int[][] counts = {{0, 1}, {2, 0}, {1, 2}};
            int[] c = counts[pick % 3];
            return new UlpDatagram(UlpDatagram.Kind.BAD_COUNTS, size(h, 72, 400, 4000), signature, c[0], c[1], 0, 0,
                    0, salt);
        }
        if (pick < 87) {
            int size = size(h, 72, 400, 4000);
            return new UlpDatagram(UlpDatagram.Kind.LENGTH_PAST_END, size, signature, 1, 1, version, type,
                    size - 71 + (pick & 3), salt);
        }
        if (pick < 94) {
            return new UlpDatagram(UlpDatagram.Kind.SHORT, (int) Long.remainderUnsigned(h >>> 8, 64), "s", 1, 1, 0,
                    0, 0, salt);
        }
        return new UlpDatagram(UlpDatagram.Kind.NO_ZERO, size(h, 64, 400, 4000), signature, 1, 1, 0, 0, 0, salt);
    }

    static GpperfmonDatagram gpperfmon(long index, long total) {
        long h = mix(index ^ 0x5A5A5A5AL);
        int pick = (int) Long.remainderUnsigned(h, 100);
        // Every eighth and the last are decoded, so that the receiver's
        // progress is always in sight of the sender.
        if (index % 8 == 7 || index == total - 1) pick = 0;
        int size = size(h, 152, 1400, 4000);
        int tmid = (int) index;
        int ssid = (int) (h >>> 32);
        int ccnt = (int) (h >>> 16);
        short segid = (short) (h >>> 24);
        short nid = (short) (h >>> 40);
        long rowsout = mix(h);
        GpperfmonDatagram.Kind kind;
        int version = 5;
        int type = 4;
        if (pick < 60) {
            kind = GpperfmonDatagram.Kind.EXECUTOR;
        } else if (pick < 68) {
            kind = GpperfmonDatagram.Kind.BAD_VERSION;
            version = (pick & 1) == 0 ? 4 : -1;
        } else if (pick < 76) {
            kind = GpperfmonDatagram.Kind.SHORT;
            size = 1 + (int) Long.remainderUnsigned(h >>> 8, 151);
        } else if (pick < 84) {
            kind = GpperfmonDatagram.Kind.BAD_MAGIC;
        } else if (pick < 92) {
            kind = GpperfmonDatagram.Kind.BAD_TYPE;
            type = new int[] {0, 11, -1, 0x7fff}[pick & 3];
        } else {
            kind = GpperfmonDatagram.Kind.OTHER_TYPE;
            type = new int[] {1, 2, 3, 5, 6, 7, 8, 9, 10}[pick % 9];
        }
        return new GpperfmonDatagram(kind, size, tmid, ssid, ccnt, segid, nid, rowsout, version, type);
    }

    // ---- one channel ------------------------------------------------------

    /** A sender and a receiver thread over one socket, and what the receiver found. */
    abstract static class Channel {
        final String name;
        final long total;
        final AtomicLong consumed = new AtomicLong();  // datagrams the receiver has accounted for
        final Map<String, Long> lines = new TreeMap<>();
        volatile String failure;
        long decoded;
        long refused;
        long idlePolls;

        Channel(String name, long total) {
            this.name = name;
            this.total = total;
        }

        abstract void send(long index) throws IOException;

        /** One poll; false when nothing was waiting. */
        abstract boolean receiveOne();

        void fail(String what) {
            if (failure == null) failure = name + ": " + what;
        }

        void line(String text) {
            if (text != null) lines.merge(text, 1L, Long::sum);
        }

        boolean done() {
            return consumed.get() == total || failure != null;
        }

        Thread[] start() {
            Thread sender = new Thread(() -> {
                try {
                    for (long i = 0; i < total && failure == null; i++) {
                        while (i - consumed.get() >= WINDOW && failure == null) Thread.onSpinWait();
                        send(i);
                    }
                    SAMPLED.await();
                } catch (Throwable t) {
                    fail("sender: " + t);
                }
            }, name + "-sender");
            Thread receiver = new Thread(() -> {
                try {
                    int idle = 0;
                    while (consumed.get() < total && failure == null) {
                        if (receiveOne()) {
                            idle = 0;
                        } else if (++idle > 100) {
                            Thread.yield();
                        }
                    }
                    SAMPLED.await();
                } catch (Throwable t) {
                    fail("receiver: " + t);
                }
            }, name + "-receiver");
            sender.start();
            receiver.start();
            return new Thread[] {sender, receiver};
        }
    }

    static final class UlpChannel extends Channel {
        final int receiver;
        final int sender;

        UlpChannel(long total, int receiver, int sender) {
            super("receive over a UNIX-domain socket", total);
            this.receiver = receiver;
            this.sender = sender;
        }

        @Override
        void send(long index) {
            byte[] bytes = ulp(index).bytes;
            int sent = service.send(sender, bytes, bytes.length);
            if (sent != bytes.length) fail("send of datagram " + index + " gave " + sent);
        }

        @Override
        boolean receiveOne() {
            NimbrelPacket p = service.receive(receiver);
            if (UlpDatagram.idle(p)) {
                idlePolls++;
                return false;
            }
            long index = consumed.get();
            UlpDatagram expected = ulp(index);
            String wrong = expected.mismatch(p);
            if (wrong != null) fail("datagram " + index + " (" + expected.kind + ", " + expected.bytes.length
                    + " bytes): " + wrong);
            if (expected.kind.valid) {
                decoded++;
            } else {
                refused++;
                line(UlpDatagram.REFUSAL_LINE);
            }
            consumed.incrementAndGet();
            return true;
        }
    }

    static final class GpperfmonChannel extends Channel {
        final int receiver;
        final DatagramChannel sender;
        final long startSecond = System.currentTimeMillis() / 1000;
        long recordsWithNothingDecoded;

        GpperfmonChannel(long total, int receiver, DatagramChannel sender) {
            super("receiveGpperfmon over UDP", total);
            this.receiver = receiver;
            this.sender = sender;
        }

        @Override
        void send(long index) throws IOException {
            sender.write(ByteBuffer.wrap(gpperfmon(index, total).bytes));
        }

        /**
         * A null result cannot tell an idle socket from a datagram taken and
         * refused, so a record accounts for the refused datagrams sent before
         * it: in order, the next datagram that returns a record must be this one.
         * (The macOS build returns a record for every datagram, and for an idle
         * socket one whose ReceiveResult is -1.)
         */
        @Override
        boolean receiveOne() {
            NodeMetric m = service.receiveGpperfmon(receiver);
            if (ThisProcess.MACOS ? m != null && m.ReceiveResult == -1 : m == null) {
                idlePolls++;
                return false;
            }
            long index = consumed.get();
            GpperfmonDatagram expected = gpperfmon(index, total);
            while (!expected.returnsRecord() && index < total - 1) {
                refused++;
                line(expected.line());
                expected = gpperfmon(++index, total);
            }
            String wrong = expected.mismatch(m, startSecond, System.currentTimeMillis() / 1000 + 1);
            if (wrong != null) fail("datagram " + index + " (" + expected.kind + ", " + expected.bytes.length
                    + " bytes): " + wrong);
            if (expected.kind == GpperfmonDatagram.Kind.EXECUTOR) {
                decoded++;
            } else {
                recordsWithNothingDecoded++;
                refused++;
            }
            line(expected.line());
            consumed.set(index + 1);
            return true;
        }
    }

    // ---- resources --------------------------------------------------------

    /**
     * What the process holds. Threads and socket descriptors must not change
     * at all from the first sample to the end: the library makes no thread,
     * and every socket is the test's own. The heap is committed and touched
     * in full at start-up (-Xms = -Xmx, AlwaysPreTouch), so resident memory
     * grows only with native memory: the JIT's code and arenas, which settle
     * early, and any leak. Its tolerance, DEFAULT_RSS_TOLERANCE_KB, is 8 MB: a leak
     * of 40 bytes per datagram over the default run's 400,000 (and of a few
     * bytes over the long run's millions) exceeds it. Live heap after a full
     * collection may grow by HEAP_TOLERANCE_KB (1 MB): a record kept per
     * datagram would outgrow it within 20,000 datagrams.
     */
    static final class Sample {
        static final long DEFAULT_RSS_TOLERANCE_KB = 8 * 1024;
        static final long HEAP_TOLERANCE_KB = 1024;
        final long rssKb;
        final long guestRssKb;
        final long threads;
        final int sockets;
        final int descriptors;
        final long liveHeapKb;

        Sample() throws IOException {
            System.gc();
            Runtime r = Runtime.getRuntime();
            liveHeapKb = (r.totalMemory() - r.freeMemory()) / 1024;
            rssKb = ThisProcess.status("VmRSS");
            guestRssKb = ThisProcess.guestResidentKb();
            threads = ThisProcess.status("Threads");
            sockets = ThisProcess.socketDescriptors();
            descriptors = ThisProcess.descriptors();
        }

        @Override
        public String toString() {
            return String.format("resident %,d kB (the program's own %,d kB), live heap %,d kB, %d threads, %d sockets, "
                    + "%d descriptors", rssKb, guestRssKb, liveHeapKb, threads, sockets, descriptors);
        }
    }

    // ---- the run ----------------------------------------------------------

    public static void main(String[] args) throws Exception {
        long total = 200_000;
        long warmUpPercent = 10;
        long rssToleranceKb = Sample.DEFAULT_RSS_TOLERANCE_KB;
        boolean emulated = false;
        for (int i = 0; i < args.length; i++) {
            String option = args[i];
            if (option.equals("--emulated")) {
                emulated = true;
                continue;
            }
            if (i + 1 >= args.length) throw new IllegalArgumentException(USAGE);
            long value = Long.parseLong(args[++i].replace("_", ""));
            switch (option) {
                case "--datagrams": total = value; break;
                case "--warm-up": warmUpPercent = value; break;
                case "--resident-tolerance-kb": rssToleranceKb = value; break;
                default: throw new IllegalArgumentException(USAGE);
            }
        }
        if (total < 1 || warmUpPercent < 0 || warmUpPercent >= 100) throw new IllegalArgumentException(USAGE);
        service = ThisProcess.loadLibrary();
        Path dir = Files.createTempDirectory("dgramlink-soak-");
        String d = dir.toString();
        int udsReceiver = service.serverSocketUds(d, "soak.sock", 0).systemCallAnswer;
        int udsSender = service.socket(d, "soak.sock");
        ChildJvm.expectLines(1, "UNIX: sockfd = " + udsSender);
        int udpReceiver = service.serverSocketUdp("127.0.0.1", "0", 0).systemCallAnswer;
        DatagramChannel udpSender = DatagramChannel.open();
        udpSender.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), ThisProcess.udpPort(udpReceiver)));

        Channel[] channels = {new UlpChannel(total, udsReceiver, udsSender),
                new GpperfmonChannel(total, udpReceiver, udpSender)};
        long started = System.nanoTime();
        Thread[] threads = new Thread[2 * channels.length];
        for (int c = 0; c < channels.length; c++) System.arraycopy(channels[c].start(), 0, threads, 2 * c, 2);

        Sample first = null;
        while (!channels[0].done() || !channels[1].done()) {
            long slowest = Math.min(channels[0].consumed.get(), channels[1].consumed.get());
            if (first == null && slowest >= total * warmUpPercent / 100) first = new Sample();
            Thread.sleep(5);
        }
        double seconds = (System.nanoTime() - started) / 1e9;
        Sample last = new Sample();
        SAMPLED.countDown();
        for (Thread t : threads) t.join();
        long drops = ThisProcess.udpDrops(udpReceiver);

        boolean ok = true;
        for (Channel c : channels) {
            System.err.printf("%s: %,d datagrams, %,d decoded, %,d refused, %,d idle polls%n", c.name, c.consumed.get(),
                    c.decoded, c.refused, c.idlePolls);
            if (c.failure != null) {
                System.err.println("FAILED: " + c.failure);
                ok = false;
            } else if (c.consumed.get() != total) {
                System.err.println("FAILED: " + c.name + ": " + c.consumed.get() + " of " + total + " accounted for");
                ok = false;
            }
            c.lines.forEach((line, count) -> ChildJvm.expectLines(count, line));
        }
        System.err.printf("%,d datagrams in %.1f s (%,.0f a second); the kernel dropped %d%n", 2 * total, seconds,
                2 * total / seconds, drops);
        System.err.println("after " + warmUpPercent + "%: " + first);
        System.err.println("at the end: " + last);
        if (drops != 0) {
            System.err.println("FAILED: the kernel dropped " + drops + " UDP datagrams");
            ok = false;
        }
        if (first == null) {
            ok = false;
        } else {
            ok &= flat("threads", first.threads, last.threads, 0);
            ok &= flat("socket descriptors", first.sockets, last.sockets, 0);
            if (emulated) {
                ok &= flat("the program's own resident memory (kB)", first.guestRssKb, last.guestRssKb, rssToleranceKb);
            } else {
                ok &= flat("resident memory (kB)", first.rssKb, last.rssKb, rssToleranceKb);
            }
            ok &= flat("live heap (kB)", first.liveHeapKb, last.liveHeapKb, Sample.HEAP_TOLERANCE_KB);
        }

        udpSender.close();
        service.close(udsSender);
        service.close(udsReceiver);
        service.close(udpReceiver);
        service.unlink(d, "soak.sock");
        Files.delete(dir);
        System.exit(ok ? 0 : 1);
    }

    private static boolean flat(String what, long first, long last, long tolerance) {
        if (last - first <= tolerance) return true;
        System.err.printf("FAILED: %s grew from %,d to %,d (tolerance %,d)%n", what, first, last, tolerance);
        return false;
    }
}
