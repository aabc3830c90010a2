package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.StandardProtocolFamily;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.DatagramChannel;
import java.util.function.IntFunction;

import static io.velmora.tolvik.agent.ulp.bench.Case.Role.FLOOR;
import static io.velmora.tolvik.agent.ulp.bench.Case.Role.LIBRARY;
import static io.velmora.tolvik.agent.ulp.bench.Case.Role.LIMIT;
import static io.velmora.tolvik.agent.ulp.bench.Case.Role.PEER;

/** The cases of every scenario: the same datagrams, fed the same way, to each variant. */
final class Scenarios {
    private Scenarios() {}

    /** A UNIX-domain socket bound at a path holds net.unix.max_dgram_qlen + 1 datagrams (11 by default). */
    static final int UNIX_BATCH = 10;
    /** Well inside a loopback UDP socket's default receive buffer, so nothing is dropped. */
    static final int UDP_BATCH = 32;

    // --- what every case that handles datagrams in batches does ---------------

    /**
     * Handles a run's datagrams a batch at a time: {@link #queue} and {@link #verify}
     * are not timed, {@link #batch} (the variant's work) is.
     */
    abstract static class Batched extends Case {
        final Bench bench;
        final int size;
        final int batchSize;

        Batched(Bench bench, String scenario, String variant, Role role, int size, int batchSize) {
            super(scenario, variant, role);
            this.bench = bench;
            this.size = size;
            this.batchSize = batchSize;
        }

        /** Readies up to `wanted` datagrams for the next batch; the number readied. */
        int queue(int wanted) throws Exception {
            return wanted;
        }

        /** The variant handles `count` datagrams (checking each); the number it handled right. */
        abstract int batch(int count) throws Exception;

        /** Throws unless the batch handled all `count` datagrams. */
        abstract void verify(int count, int handled);

        @Override
        Sample run(int units) throws Exception {
            long nanos = 0;
            long calls = 0;
            int done = 0;
            while (done < units) {
                int count = queue(Math.min(batchSize, units - done));
                long t0 = System.nanoTime();
                int handled = batch(count);
                nanos += System.nanoTime() - t0;
                verify(count, handled);
                done += count;
                calls += role == LIMIT ? 1 : count;
            }
            return new Sample(nanos, done, calls);
        }
    }

    // --- receive: ULP on a UNIX-domain socket, gpperfmon on a UDP socket ------

    /** What a receive scenario feeds, and what the records it gives back must be. */
    abstract static class Feed<R> {
        final int size;  // 0 for the idle scenarios: nothing is fed
        final byte[] datagram;
        final int batch;

        Feed(int size, byte[] datagram, int batch) {
            this.size = size;
            this.datagram = datagram;
            this.batch = batch;
        }

        /** Opens the case's receiving socket (through its bind hooks); a client connected to it. */
        abstract int connect(Receive<R> c) throws Exception;

        /** Whether `queued` datagrams, of `wanted` asked for, make a batch. */
        abstract boolean enough(int queued, int wanted);

        /** Everything a receive of {@link #datagram} must have set. */
        abstract boolean matches(R record);

        /** Whether the library's (and the floor's) answer says that nothing was waiting. */
        abstract boolean nothing(R answer);
    }

    /** ULP datagrams of `size` bytes sent to a UNIX-domain socket bound at a path. */
    static final class UlpFeed extends Feed<NimbrelPacket> {
        UlpFeed(int size) {
            super(size, size > 0 ? Datagrams.ulp(size) : null, UNIX_BATCH);
        }

        @Override
        int connect(Receive<NimbrelPacket> c) throws Exception {
            String path = c.bench.socketPath(c.scenario, c.variant);
            c.bindUnix(path);
            int client = BenchNatives.unixClient(path);
            Case.check(client >= 0, "cannot connect to " + path + ": " + client);
            return client;
        }

        /** A bound UNIX-domain socket may take fewer than asked for. */
        @Override
        boolean enough(int queued, int wanted) {
            return queued > 0;
        }

        @Override
        boolean matches(NimbrelPacket p) {
            return Datagrams.matchesUlp(p, size);
        }

        @Override
        boolean nothing(NimbrelPacket p) {
            return p != null && p.ReceiveResult == -1;
        }
    }

    /** Type-4 gpperfmon packets of `size` bytes sent to a UDP socket on 127.0.0.1. */
    static final class GpperfmonFeed extends Feed<NodeMetric> {
        GpperfmonFeed(int size) {
            super(size, size > 0 ? Datagrams.gpperfmon(size) : null, UDP_BATCH);
        }

        @Override
        int connect(Receive<NodeMetric> c) throws Exception {
            int port = c.bindUdp();
            Case.check(port > 0, "no port: " + port);
            int client = BenchNatives.udpClient(port);
            Case.check(client >= 0, "cannot connect to port " + port);
            return client;
        }

        @Override
        boolean enough(int queued, int wanted) {
            return queued == wanted;
        }

        @Override
        boolean matches(NodeMetric m) {
            return Datagrams.matchesGpperfmon(m, size);
        }

        @Override
        boolean nothing(NodeMetric m) {
            return m == null;
        }
    }

    /**
     * Fills the socket a batch at a time (not timed) and times the variant
     * draining it; on an idle socket, times the variant's calls that find nothing.
     */
    abstract static class Receive<R> extends Batched {
        final Feed<R> feed;
        int fd = -1;
        int client = -1;

        Receive(Bench bench, String scenario, String variant, Role role, Feed<R> feed) {
            super(bench, scenario, variant, role, feed.size, feed.batch);
            this.feed = feed;
        }

        /** `calls` calls on an idle socket; the number that reported nothing waiting. */
        abstract int idleCalls(int calls) throws Exception;

        /** The receiving socket of a UNIX-domain feed: the library's, bound at the path. */
        void bindUnix(String path) throws Exception {
            fd = bench.serverSocketUds(path);
        }

        /** The receiving socket of a UDP feed: the library's on 127.0.0.1; its port. */
        int bindUdp() throws Exception {
            fd = bench.serverSocketUdp();
            return BenchNatives.localPort(fd);
        }

        @Override
        boolean idle() {
            return size == 0;
        }

        @Override
        void setUp() throws Exception {
            if (unavailable != null) return;
            client = feed.connect(this);
        }

        @Override
        Sample run(int units) throws Exception {
            if (!idle()) return super.run(units);
            long t0 = System.nanoTime();
            int nothing = idleCalls(units);
            long nanos = System.nanoTime() - t0;
            check(nothing == units, variant + ": " + (units - nothing) + " idle calls reported something");
            return new Sample(nanos, 0, units);
        }

        @Override
        int queue(int wanted) {
            int queued = BenchNatives.fill(client, feed.datagram, feed.datagram.length, wanted);
            check(feed.enough(queued, wanted), scenario + ": queued " + queued + " of " + wanted);
            return queued;
        }

        @Override
        void verify(int queued, int got) {
            check(got == queued, variant + " " + scenario + ": decoded " + got + " of " + queued);
        }

        @Override
        void tearDown() throws Exception {
            if (client >= 0) BenchNatives.closeDescriptor(client);
            if (fd >= 0) BenchNatives.closeDescriptor(fd);
        }
    }

    /** The limit: plain recvfrom loops in one native call, each datagram's length checked. */
    static final class LimitReceive<R> extends Receive<R> {
        LimitReceive(Bench bench, String scenario, Feed<R> feed) {
            super(bench, scenario, "limit", LIMIT, feed);
        }

        @Override
        int batch(int queued) {
            return BenchNatives.limitReceive(fd, queued, size);
        }

        @Override
        int idleCalls(int calls) {
            return BenchNatives.limitIdle(fd, calls);
        }
    }

    /** A variant that makes one call per datagram and checks every record it returns. */
    abstract static class ReceiveEach<R> extends Receive<R> {
        ReceiveEach(Bench bench, String scenario, String variant, Role role, Feed<R> feed) {
            super(bench, scenario, variant, role, feed);
        }

        /** One call of the variant. */
        abstract R receive() throws Exception;

        /** Whether the answer of a call on an idle socket says that nothing was waiting. */
        boolean nothing(R answer) {
            return feed.nothing(answer);
        }

        @Override
        int batch(int queued) throws Exception {
            int good = 0;
            for (int i = 0; i < queued; i++) {
                if (feed.matches(receive())) good++;
            }
            return good;
        }

        @Override
        int idleCalls(int calls) throws Exception {
            int nothing = 0;
            for (int i = 0; i < calls; i++) {
                if (nothing(receive())) nothing++;
            }
            return nothing;
        }
    }

    /** The floor or the library: a native method on the case's socket. */
    static <R> Case receiveNative(Bench bench, String scenario, String variant, Case.Role role, Feed<R> feed,
                                  IntFunction<R> method) {
        return new ReceiveEach<R>(bench, scenario, variant, role, feed) {
            @Override
            R receive() {
                return method.apply(fd);
            }
        };
    }

    /**
     * The four variants of a receive scenario: the limit, the floor's native,
     * the library's native (`libraryMethod`, when this build has it) and a Java peer.
     */
    static <R> Case[] receiveCases(Bench bench, String scenario, Feed<R> feed, IntFunction<R> floorMethod,
                                   String libraryMethod, IntFunction<R> library, Case peer) {
        Case limit = new LimitReceive<>(bench, scenario, feed);
        Case floor = receiveNative(bench, scenario, "floor", FLOOR, feed, floorMethod);
        Case lib = receiveNative(bench, scenario, "library", LIBRARY, feed, library);
        lib.unavailable = bench.missing(libraryMethod);
        return new Case[] {limit, floor, lib, peer};
    }

    static Case[] unixReceive(Bench bench, String scenario, int size) {
        UlpFeed feed = new UlpFeed(size);
        Case jnr = new ReceiveEach<NimbrelPacket>(bench, scenario, "jnr", PEER, feed) {
            UnixDatagramPeer peer;

            {
                unavailable = bench.jnrMissing;
            }

            @Override
            void bindUnix(String path) throws Exception {
                peer = bench.newJnr();
                peer.bind(path);
            }

            @Override
            NimbrelPacket receive() throws IOException {
                return peer.receive();
            }

            /** jnr reports an empty socket with no record at all. */
            @Override
            boolean nothing(NimbrelPacket p) {
                return p == null;
            }

            @Override
            void tearDown() throws Exception {
                super.tearDown();
                try {
                    if (peer != null) peer.close();
                } catch (IOException ignored) {
                    // the run is over
                }
            }
        };
        return receiveCases(bench, scenario, feed, bench.natives::floorReceive, "receive", bench.service::receive, jnr);
    }

    static Case[] udpReceive(Bench bench, String scenario, int size) {
        GpperfmonFeed feed = new GpperfmonFeed(size);
        Case jdk = new ReceiveEach<NodeMetric>(bench, scenario, "JDK", PEER, feed) {
            DatagramChannel channel;
            final ByteBuffer in = ByteBuffer.allocateDirect(Datagrams.MAX_DATAGRAM).order(ByteOrder.nativeOrder());

            @Override
            int bindUdp() throws IOException {
                channel = DatagramChannel.open(StandardProtocolFamily.INET);
                channel.bind(new InetSocketAddress("127.0.0.1", 0));
                channel.configureBlocking(false);
                return ((InetSocketAddress) channel.getLocalAddress()).getPort();
            }

            @Override
            NodeMetric receive() throws IOException {
                in.clear();
                if (channel.receive(in) == null) return null;
                return JavaDecoders.gpperfmon(in, in.position());
            }

            @Override
            void tearDown() throws Exception {
                super.tearDown();
                if (channel != null) channel.close();
            }
        };
        return receiveCases(bench, scenario, feed, bench.natives::floorReceiveGpperfmon, "receiveGpperfmon",
                bench.service::receiveGpperfmon, jdk);
    }

    // --- send and sendto on a connected UNIX-domain socket -------------------

    /** Times the variant sending a batch; the receiver is drained and checked outside the timing. */
    abstract static class UnixSend extends Batched {
        final byte[] bytes;  // null for sendto's 8-byte number datagram (size 0)
        final int length;    // the bytes of each datagram
        int receiver = -1;
        int fd = -1;
        String path;

        UnixSend(Bench bench, String scenario, String variant, Role role, int size) {
            super(bench, scenario, variant, role, size, UNIX_BATCH);
            this.bytes = size > 0 ? Datagrams.ulp(size) : null;
            this.length = size > 0 ? size : 8;
        }

        boolean number() {
            return size == 0;
        }

        void openSender() throws Exception {
            fd = BenchNatives.unixClient(path);
            check(fd >= 0, "cannot connect: " + fd);
        }

        @Override
        void setUp() throws Exception {
            if (unavailable != null) return;
            path = bench.socketPath(scenario, variant);
            receiver = BenchNatives.unixServer(path);
            check(receiver >= 0, "cannot bind " + path);
            openSender();
        }

        @Override
        void verify(int count, int sent) {
            check(sent == count, variant + " " + scenario + ": sent " + sent + " of " + count);
            int arrived = BenchNatives.limitReceive(receiver, count, length);
            check(arrived == count, variant + " " + scenario + ": " + arrived + " of " + count + " arrived whole");
        }

        @Override
        void tearDown() throws Exception {
            if (fd >= 0) BenchNatives.closeDescriptor(fd);
            if (receiver >= 0) BenchNatives.closeDescriptor(receiver);
        }
    }

    /** A variant that makes one send (or sendto) call per datagram. */
    abstract static class SendEach extends UnixSend {
        SendEach(Bench bench, String scenario, String variant, Role role, int size) {
            super(bench, scenario, variant, role, size);
        }

        /** One call of the variant: the bytes it reports sent. */
        abstract int send() throws Exception;

        @Override
        int batch(int count) throws Exception {
            int sent = 0;
            for (int i = 0; i < count; i++) {
                if (send() == length) sent++;
            }
            return sent;
        }
    }

    static final long NUMBER = 1234567;

    static Case[] unixSend(Bench bench, String scenario, int size) {
        Case limit = new UnixSend(bench, scenario, "limit", LIMIT, size) {
            final byte[] text = {'1', '2', '3', '4', '5', '6', '7', 0};

            @Override
            int batch(int count) {
                return number() ? BenchNatives.limitSend(fd, text, 8, count)
                        : BenchNatives.limitSend(fd, bytes, size, count);
            }
        };
        Case floor = new SendEach(bench, scenario, "floor", FLOOR, size) {
            @Override
            int send() {
                return number() ? bench.natives.floorSendto(fd, NUMBER) : bench.natives.floorSend(fd, bytes, size);
            }
        };
        Case library = new SendEach(bench, scenario, "library", LIBRARY, size) {
            {
                unavailable = bench.missing("socket");
                if (unavailable == null) unavailable = bench.missing(number() ? "sendto" : "send");
            }

            @Override
            void openSender() {
                java.io.File file = new java.io.File(path);
                fd = bench.service.socket(file.getParent(), file.getName());
                check(fd > 0, "socket() gave " + fd);
            }

            @Override
            int send() {
                return number() ? bench.service.sendto(fd, NUMBER) : bench.service.send(fd, bytes, size);
            }
        };
        Case jnr = new SendEach(bench, scenario, "jnr", PEER, size) {
            UnixDatagramPeer peer;

            {
                unavailable = bench.jnrMissing;
            }

            @Override
            void openSender() throws Exception {
                peer = bench.newJnr();
                peer.connect(path);
            }

            @Override
            int send() throws IOException {
                return number() ? peer.sendNumber(NUMBER) : peer.send(bytes, size);
            }

            @Override
            void tearDown() throws Exception {
                super.tearDown();
                if (peer != null) peer.close();
            }
        };
        return new Case[] {limit, floor, library, jnr};
    }
}
