package io.velmora.tolvik.agent.ulp.stress;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.jni.SystemLibraryAnswer;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.DatagramChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The native methods in a JVM whose heap is full: run with a heap of a few
 * MB, the serial collector, no thread-local allocation buffers and
 * -Xcheck:jni, under {@link ChildJvm}.
 *
 * Each case fills the heap until allocation fails, keeps what it allocated,
 * and leaves a chosen number of bytes free before calling the method. The
 * bytes the call managed to allocate on this thread before it failed tell
 * which of its allocations the JVM refused: the record, a string or the
 * payload array. For every target the free room is raised step by step until
 * the call fails exactly there; every attempt on the way is checked too. The
 * checks: the OutOfMemoryError reaches the caller, no socket descriptor is
 * left behind, nothing is left at a socket path, a datagram stays queued when
 * the record could not be made and is gone once it was taken, and after the
 * heap is released the same call works.
 *
 * A full Java heap cannot reach the rest: GetStringUTFChars and the texts the
 * library composes (socket paths, messages) take memory from the C heap;
 * GetFieldID allocates nothing; receiveGpperfmon allocates nothing after its
 * record. The core's unit tests provoke one C-heap failure (a socket path that
 * cannot be composed) under an address-space limit.
 */
public final class OutOfMemoryTests {
    private static SocketService service;
    private static final com.sun.management.ThreadMXBean THREADS =
            (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();

    private OutOfMemoryTests() {}

    // ---- the full heap ----------------------------------------------------

    private static Object[] filled;
    private static byte[] room;

    /** Fills the heap until allocation fails, keeping everything, and leaves about `bytes` free. */
    private static void fill(int bytes) {
        room = bytes >= 16 ? new byte[bytes - 16] : null;  // an array of `bytes` bytes, its header included
        Object[] head = null;
        for (int n = 1 << 16; n >= 1; n >>>= 4) {
            try {
                while (true) {
                    Object[] block = new Object[n];
                    block[0] = head;
                    head = block;
                }
            } catch (OutOfMemoryError full) {
                // on with a smaller size
            }
        }
        filled = head;
        room = null;
    }

    interface Call {
        Object run();
    }

    /** How far a call under a full heap got. */
    static final class Outcome {
        boolean threw;
        long allocated;
        Object result;
    }

    /** Runs `call` with about `free` bytes of heap left; allocates nothing between the filling and the release. */
    private static Outcome underFullHeap(int free, Call call) {
        Outcome outcome = new Outcome();
        fill(free);
        long before = THREADS.getCurrentThreadAllocatedBytes();
        try {
            outcome.result = call.run();
        } catch (OutOfMemoryError expected) {
            outcome.threw = true;
        }
        outcome.allocated = THREADS.getCurrentThreadAllocatedBytes() - before;
        filled = null;
        return outcome;
    }

    /**
     * The bytes a call allocates on this thread when the heap has room: the
     * third of three calls, so that the JVM's work on a method's first calls
     * (binding a native method, resolving classes) is not counted.
     */
    private static long allocatedBy(Runnable prepare, Call call) {
        long allocated = 0;
        for (int round = 0; round < 3; round++) {
            prepare.run();
            long before = THREADS.getCurrentThreadAllocatedBytes();
            Object result = call.run();
            allocated = THREADS.getCurrentThreadAllocatedBytes() - before;
            if (result instanceof SystemLibraryAnswer) closeAnswer((SystemLibraryAnswer) result);
        }
        return allocated;
    }

    // ---- cases ------------------------------------------------------------

    /**
     * One native call under a full heap. `prepare` runs before the heap is
     * filled; `check` runs after it is released and must also close any
     * descriptor that a successful call returned.
     */
    abstract static class Case {
        final String name;

        Case(String name) {
            this.name = name;
        }

        void prepare() throws IOException {}

        abstract Object call();

        abstract void check(Outcome outcome) throws IOException;
    }

    private static final List<String> failures = new ArrayList<>();

    static void expect(boolean condition, String what) {
        if (!condition) failures.add(what);
    }

    /**
     * Raises the free room until `c` fails with an OutOfMemoryError after
     * allocating at least `from` and less than `to` bytes, that is at the JNI
     * call named by `target`.
     */
    private static void reach(Case c, String target, long from, long to) throws IOException {
        int sockets = ThisProcess.socketDescriptors();
        List<Integer> rooms = new ArrayList<>();
        for (long r = Math.max(0, from - 96); r <= from + 256; r += 8) rooms.add((int) r);
        for (long r = from + 512; r < Math.min(4 * to + 4096, 1 << 20); r *= 2) rooms.add((int) r);
        int attempts = 0;
        for (int free : rooms) {
            attempts++;
            c.prepare();
            Outcome outcome = underFullHeap(free, c::call);
            int before = failures.size();
            c.check(outcome);
            int now = ThisProcess.socketDescriptors();
            expect(now == sockets, c.name + ": " + (now - sockets) + " socket descriptors left behind with "
                    + free + " bytes free (allocated " + outcome.allocated + ")");
            if (failures.size() > before) {
                failures.add(c.name + ": the checks above failed with " + free + " bytes free");
                return;
            }
            if (outcome.threw && outcome.allocated >= from && outcome.allocated < to) {
                System.err.printf("%-58s %-22s reached with %6d bytes free (attempt %d, %d bytes allocated)%n",
                        c.name, target, free, attempts, outcome.allocated);
                return;
            }
        }
        failures.add(c.name + ": " + target + " never failed (allocation between " + from + " and " + to + ")");
    }

    // ---- receive ----------------------------------------------------------

    private static int udsReceiver;
    private static int udsSender;

    private static void sendUds(byte[] bytes) {
        int sent = service.send(udsSender, bytes, bytes.length);
        if (sent != bytes.length) throw new IllegalStateException("send gave " + sent);
    }

    /** receive of one datagram: it stays queued while the record cannot be made, and is gone once taken. */
    static final class ReceiveCase extends Case {
        final UlpDatagram datagram;
        final long recordSize;

        ReceiveCase(String name, UlpDatagram datagram, long recordSize) {
            super(name);
            this.datagram = datagram;
            this.recordSize = recordSize;
        }

        @Override
        void prepare() {
            sendUds(datagram.bytes);
        }

        @Override
        Object call() {
            return service.receive(udsReceiver);
        }

        @Override
        void check(Outcome outcome) {
            if (!outcome.threw) {
                expect(datagram.mismatch((NimbrelPacket) outcome.result) == null,
                        name + ": with room the record is wrong: " + datagram.mismatch((NimbrelPacket) outcome.result));
                if (!datagram.kind.valid) ChildJvm.expectLines(1, UlpDatagram.REFUSAL_LINE);
            } else if (outcome.allocated < recordSize) {
                NimbrelPacket again = service.receive(udsReceiver);
                expect(datagram.mismatch(again) == null,
                        name + ": the datagram did not stay queued: " + datagram.mismatch(again));
                if (!datagram.kind.valid) ChildJvm.expectLines(1, UlpDatagram.REFUSAL_LINE);
            }
            expect(UlpDatagram.idle(service.receive(udsReceiver)), name + ": something is left on the socket");
        }
    }

    // ---- receiveGpperfmon -------------------------------------------------

    private static int udpReceiver;
    private static DatagramChannel udpSender;

    static final class ReceiveGpperfmonCase extends Case {
        final GpperfmonDatagram datagram;
        final long recordSize;

        ReceiveGpperfmonCase(String name, GpperfmonDatagram datagram, long recordSize) {
            super(name);
            this.datagram = datagram;
            this.recordSize = recordSize;
        }

        @Override
        void prepare() throws IOException {
            udpSender.write(ByteBuffer.wrap(datagram.bytes));
        }

        @Override
        Object call() {
            return service.receiveGpperfmon(udpReceiver);
        }

        @Override
        void check(Outcome outcome) {
            long now = System.currentTimeMillis() / 1000;
            if (!outcome.threw) {
                String wrong = datagram.mismatch((NodeMetric) outcome.result, now - 60, now + 1);
                expect(wrong == null, name + ": with room the record is wrong: " + wrong);
            } else if (outcome.allocated < recordSize) {
                String wrong = datagram.mismatch(service.receiveGpperfmon(udpReceiver), now - 60, now + 1);
                expect(wrong == null, name + ": the datagram did not stay queued: " + wrong);
            }
            expect(service.receiveGpperfmon(udpReceiver) == null, name + ": something is left on the socket");
        }
    }

    // ---- serverSocketUds and serverSocketUdp ------------------------------

    /**
     * A method that opens a listening socket: after a failure nothing it made
     * is left, a stale file at the path is left alone, and the same call
     * works once the heap has room again.
     */
    abstract static class ServerCase extends Case {
        final Path path;  // the socket path, or null

        ServerCase(String name, Path path) {
            super(name);
            this.path = path;
        }

        /** After a call that failed: nothing it may have made is left at the path. */
        void checkUntouched() throws IOException {
            if (path != null) expect(!isSocket(path), name + ": a socket file is left at " + path);
        }

        /** Checks a record the call made with room to spare, and closes its descriptor. */
        abstract void checkAnswer(SystemLibraryAnswer answer);

        @Override
        void check(Outcome outcome) throws IOException {
            if (!outcome.threw) {
                checkAnswer((SystemLibraryAnswer) outcome.result);
            } else {
                checkUntouched();
            }
            checkAnswer((SystemLibraryAnswer) call());
        }
    }

    private static boolean isSocket(Path path) throws IOException {
        if (!Files.exists(path, LinkOption.NOFOLLOW_LINKS)) return false;
        return ((Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 0170000) == 0140000;
    }

    static void closeAnswer(SystemLibraryAnswer answer) {
        if (answer != null && answer.systemCallAnswer >= 0) service.close(answer.systemCallAnswer);
    }

    private static ServerCase uds(String name, String directory, String file, String message, Path stale) {
        Path path = directory == null || file == null ? null : Path.of(directory + "/" + file);
        return new ServerCase(name, path) {
            @Override
            void prepare() throws IOException {
                if (stale != null) Files.writeString(stale, "stale");
            }

            @Override
            void checkUntouched() throws IOException {
                if (stale == null) {
                    super.checkUntouched();
                } else {
                    expect(Files.isRegularFile(stale, LinkOption.NOFOLLOW_LINKS) && Files.readString(stale).equals("stale"),
                            name + ": the stale file was touched by a call that failed");
                }
            }

            @Override
            Object call() {
                return service.serverSocketUds(directory, file, 0);
            }

            @Override
            void checkAnswer(SystemLibraryAnswer answer) {
                expect(answer != null && answer.systemLibraryMsg.equals(message),
                        name + ": answer " + answer + ", expected the message \"" + message + "\"");
                closeAnswer(answer);
                if (answer != null && message.isEmpty()) service.unlink(directory, file);
            }
        };
    }

    private static ServerCase udp(String name, String host, String port, String message) {
        return udp(name, host, port, message, message.isEmpty());
    }

    /** serverSocketUdp, which with room gives `message`, and a socket when `binds`. */
    private static ServerCase udp(String name, String host, String port, String message, boolean binds) {
        return new ServerCase(name, null) {
            @Override
            Object call() {
                return service.serverSocketUdp(host, port, 0);
            }

            @Override
            void checkAnswer(SystemLibraryAnswer answer) {
                expect(answer != null && answer.systemLibraryMsg.equals(message)
                                && (answer.systemCallAnswer >= 0) == binds,
                        name + ": answer " + answer + ", expected the message \"" + message + "\"");
                closeAnswer(answer);
            }
        };
    }

    // ---- the run ----------------------------------------------------------

    private static final String TWO_LOOPBACKS = "dgl-two-loopbacks";

    /**
     * A host whose first address cannot be bound (its port is taken there)
     * and whose second can: with room, the record holds the second address's
     * socket and the first failure's text; when that text cannot be made,
     * the bound socket must be closed. Which address the resolver gives
     * first is found out by trying each.
     */
    private static void laterAddressBinds(long from, long to) throws IOException {
        for (InetAddress address : InetAddress.getAllByName(TWO_LOOPBACKS)) {
            try (DatagramSocket taken = new DatagramSocket(new InetSocketAddress(address, 0))) {
                String port = Integer.toString(taken.getLocalPort());
                SystemLibraryAnswer probe = service.serverSocketUdp(TWO_LOOPBACKS, port, 0);
                closeAnswer(probe);
                if (probe.systemLibraryMsg.isEmpty()) continue;  // the taken address came second
                reach(udp("serverSocketUdp, the first of two addresses taken", TWO_LOOPBACKS, port,
                        "Failed to bind a listening UDP socket for the provided network address " + TWO_LOOPBACKS + ":"
                                + port, true), "NewStringUTF (message)", from, to);
                return;
            }
        }
        failures.add(TWO_LOOPBACKS + ": no address of it was bound after the first failed");
    }

    /**
     * OutOfMemoryTests [--private-network]: with the option, only the case
     * that needs a host name with two addresses, which must then resolve
     * from a private hosts file (tests/jvm/in-private-network.sh): anywhere
     * else the name would go to a name server.
     */
    public static void main(String[] args) throws Exception {
        boolean privateNetwork = args.length == 1 && args[0].equals("--private-network");
        if (args.length > (privateNetwork ? 1 : 0)) throw new IllegalArgumentException("usage: [--private-network]");
        service = ThisProcess.loadLibrary();
        Path dir = Files.createTempDirectory("dgramlink-oom-");
        try {
            run(dir, privateNetwork);
        } finally {
            try (var files = Files.walk(dir)) {
                files.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        if (!failures.isEmpty()) {
            failures.forEach(f -> System.err.println("FAILED: " + f));
            System.exit(1);
        }
        System.err.println("OutOfMemoryTests: every target reached, every check passed");
    }

    private static void run(Path dir, boolean privateNetwork) throws Exception {
        final String d = dir.toString();

        // The UNIX-domain pair and the UDP socket, made while the heap has room.
        SystemLibraryAnswer uds = service.serverSocketUds(d, "receiver", 0);
        udsReceiver = uds.systemCallAnswer;
        udsSender = service.socket(d, "receiver");
        ChildJvm.expectLines(1, "UNIX: sockfd = " + udsSender);
        SystemLibraryAnswer udp = service.serverSocketUdp("127.0.0.1", "0", 0);
        udpReceiver = udp.systemCallAnswer;
        udpSender = DatagramChannel.open();
        udpSender.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), ThisProcess.udpPort(udpReceiver)));
        DatagramSocket taken = new DatagramSocket(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
        String takenPort = Integer.toString(taken.getLocalPort());

        UlpDatagram small = new UlpDatagram(UlpDatagram.Kind.SINGLE, 100, "oom-small", 1, 1, 2, 3, 10, 1);
        // The longest signature the header holds (55 bytes and its zero), the
        // same length in both, so that their signature strings are of one size.
        UlpDatagram refused = new UlpDatagram(UlpDatagram.Kind.BAD_COUNTS, 100, "oom-refused-" + "s".repeat(43), 0, 1,
                0, 0, 0, 2);
        UlpDatagram large = new UlpDatagram(UlpDatagram.Kind.SINGLE, 60_072, "oom-payload-" + "s".repeat(43), 1, 1, 4,
                5, 60_000, 3);
        GpperfmonDatagram executor = new GpperfmonDatagram(GpperfmonDatagram.Kind.EXECUTOR, 152, 11, 22,
                70_033, (short) 44, (short) 55, 66L, 5, 4);
        String longDirectory = d + "/" + "l".repeat(3000);
        String longPort = "p".repeat(3000);
        String resolveText = service.serverSocketUdp("127.0.0.1", "no-such-service", 0).systemLibraryMsg;
        String gaiText = resolveText.substring(resolveText.lastIndexOf(": ") + 2);

        // What each call allocates when it succeeds: the boundaries between its allocations.
        Runnable nothing = () -> {};
        long packet = allocatedBy(nothing, () -> service.receive(udsReceiver));
        long packetAndSignature = allocatedBy(() -> sendUds(refused.bytes), () -> service.receive(udsReceiver));
        ChildJvm.expectLines(3, UlpDatagram.REFUSAL_LINE);
        long wholeLarge = allocatedBy(() -> sendUds(large.bytes), () -> service.receive(udsReceiver));
        long metric = allocatedBy(nothing, () -> service.receiveGpperfmon(udpReceiver));
        long answer = allocatedBy(nothing, SystemLibraryAnswer::new);
        long answerAndEmpty = allocatedBy(() -> service.unlink(d, "fresh"), () -> service.serverSocketUds(d, "fresh", 0));
        service.unlink(d, "fresh");
        System.err.printf("allocations: NimbrelPacket %d, with its signature %d, with a 60000-byte payload %d;"
                        + " NodeMetric %d; SystemLibraryAnswer %d, with its empty message %d%n",
                packet, packetAndSignature, wholeLarge, metric, answer, answerAndEmpty);
        final long noLimit = Long.MAX_VALUE / 8;
        if (privateNetwork) {
            laterAddressBinds(answerAndEmpty, noLimit);
            return;
        }

        reach(new ReceiveCase("receive, a small datagram", small, packet), "NewObject", 0, packet);
        reach(new ReceiveCase("receive, a refused datagram with its signature", refused, packet),
                "NewStringUTF", packet, packetAndSignature);
        reach(new ReceiveCase("receive, a 60000-byte payload", large, packet), "NewByteArray",
                packetAndSignature, wholeLarge);

        reach(new ReceiveGpperfmonCase("receiveGpperfmon, an executor packet", executor, metric), "NewObject", 0,
                metric);

        Files.createDirectory(dir.resolve("is-a-directory"));
        Path stale = dir.resolve("stale");
        String bindText = "Failed to bind a UNIX domain socket file ";
        ServerCase udsStale = uds("serverSocketUds, a stale file at the path", d, "stale", "", stale);
        reach(udsStale, "NewObject", 0, answer);
        reach(udsStale, "NewStringUTF (\"\")", answer, answerAndEmpty);
        reach(uds("serverSocketUds, no such directory", d + "/missing", "s", bindText + d + "/missing/s", null),
                "NewStringUTF (message)", answerAndEmpty, noLimit);
        reach(uds("serverSocketUds, a directory at the path", d, "is-a-directory",
                        "Unable to unlink the existing UNIX domain socket file " + d + "/is-a-directory", null),
                "NewStringUTF (message)", answerAndEmpty, noLimit);
        reach(uds("serverSocketUds, a path of 3000 bytes", longDirectory, "s", bindText + longDirectory + "/s", null),
                "NewStringUTF (long message)", answerAndEmpty, noLimit);
        reach(uds("serverSocketUds, a null file name", d, null, "Invalid argument: null directory or file name", null),
                "NewStringUTF (message)", answerAndEmpty, noLimit);

        ServerCase udpFree = udp("serverSocketUdp, a free port", "127.0.0.1", "0", "");
        reach(udpFree, "NewObject", 0, answer);
        reach(udpFree, "NewStringUTF (\"\")", answer, answerAndEmpty);
        reach(udp("serverSocketUdp, a port in use", "127.0.0.1", takenPort,
                        "Failed to bind a listening UDP socket for the provided network address 127.0.0.1:" + takenPort),
                "NewStringUTF (message)", answerAndEmpty, noLimit);
        reach(udp("serverSocketUdp, a service name of 3000 bytes", "127.0.0.1", longPort,
                        "Failed to resolve the provided network address 127.0.0.1:" + longPort + ": " + gaiText),
                "NewStringUTF (long message)", answerAndEmpty, noLimit);
        reach(udp("serverSocketUdp, a null port", "127.0.0.1", null, "Invalid argument: null host or port"),
                "NewStringUTF (message)", answerAndEmpty, noLimit);

        taken.close();
        udpSender.close();
        service.close(udsSender);
        service.close(udsReceiver);
        service.close(udpReceiver);
    }
}
