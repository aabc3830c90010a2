package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.StandardProtocolFamily;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.DatagramChannel;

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

    // --- receive on a UNIX-domain socket -------------------------------------

    /** Fills the socket a batch at a time (not timed) and times the variant draining it. */
    abstract static class UnixReceive extends Case {
        final Bench bench;
        final int size;
        final byte[] datagram;
        int fd = -1;
        int client = -1;
        String path;

        UnixReceive(Bench bench, String scenario, String variant, Role role, int size) {
            super(scenario, variant, role);
            this.bench = bench;
            this.size = size;
            this.datagram = size > 0 ? Datagrams.ulp(size) : null;
        }

        /** Receives `queued` datagrams (checking each); the number received. */
        abstract int batch(int queued) throws Exception;

        /** One call on an idle socket; true when it reported nothing waiting. */
        abstract boolean idleCall() throws Exception;

        @Override
        boolean idle() {
            return size == 0;
        }

        void openServer() throws Exception {
            path = bench.socketPath(scenario, variant);
            fd = bench.serverSocketUds(path);
        }

        @Override
        void setUp() throws Exception {
            if (unavailable != null) return;
            openServer();
            if (unavailable != null) return;
            client = BenchNatives.unixClient(path);
            check(client >= 0, "cannot connect to " + path + ": " + client);
        }

        @Override
        Sample run(int units) throws Exception {
            if (idle()) {
                long t0 = System.nanoTime();
                int nothing = 0;
                for (int i = 0; i < units; i++) {
                    if (idleCall()) nothing++;
                }
                long nanos = System.nanoTime() - t0;
                check(nothing == units, variant + ": " + (units - nothing) + " idle calls reported something");
                return new Sample(nanos, 0, units);
            }
            long nanos = 0;
            long calls = 0;
            int done = 0;
            while (done < units) {
                int queued = BenchNatives.fill(client, datagram, datagram.length, Math.min(UNIX_BATCH, units - done));
                check(queued > 0, scenario + ": could not queue a datagram (" + queued + ")");
                long t0 = System.nanoTime();
                int got = batch(queued);
                nanos += System.nanoTime() - t0;
                check(got == queued, variant + " " + scenario + ": received " + got + " of " + queued);
                done += queued;
                calls += role == LIMIT ? 1 : queued;
            }
            return new Sample(nanos, done, calls);
        }

        @Override
        void tearDown() {
            if (client >= 0) BenchNatives.closeDescriptor(client);
            if (fd >= 0) BenchNatives.closeDescriptor(fd);
        }
    }

    static Case[] unixReceive(Bench bench, String scenario, int size) {
        Case limit = new UnixReceive(bench, scenario, "limit", LIMIT, size) {
            @Override
            int batch(int queued) {
                return BenchNatives.limitReceive(fd, queued, size);
            }

            @Override
            boolean idleCall() {
                return BenchNatives.limitIdle(fd, 1) == 1;
            }

            @Override
            Sample run(int units) throws Exception {
                if (!idle()) return super.run(units);
                long t0 = System.nanoTime();
                int nothing = BenchNatives.limitIdle(fd, units);
                long nanos = System.nanoTime() - t0;
                check(nothing == units, "limit: idle socket gave data");
                return new Sample(nanos, 0, units);
            }
        };
        Case floor = new UnixReceive(bench, scenario, "floor", FLOOR, size) {
            @Override
            int batch(int queued) {
                int good = 0;
                for (int i = 0; i < queued; i++) {
                    if (Datagrams.matchesUlp(bench.natives.floorReceive(fd), size)) good++;
                }
                return good;
            }

            @Override
            boolean idleCall() {
                NimbrelPacket p = bench.natives.floorReceive(fd);
                return p != null && p.ReceiveResult == -1;
            }
        };
        Case library = new UnixReceive(bench, scenario, "library", LIBRARY, size) {
            {
                unavailable = bench.missing("receive");
            }

            @Override
            int batch(int queued) {
                int good = 0;
                for (int i = 0; i < queued; i++) {
                    if (Datagrams.matchesUlp(bench.service.receive(fd), size)) good++;
                }
                return good;
            }

            @Override
            boolean idleCall() {
                NimbrelPacket p = bench.service.receive(fd);
                return p != null && p.ReceiveResult == -1;
            }
        };
        Case jnr = new UnixReceive(bench, scenario, "jnr", PEER, size) {
            UnixDatagramPeer peer;

            {
                unavailable = bench.jnrMissing;
            }

            @Override
            void openServer() throws Exception {
                path = bench.socketPath(scenario, variant);
                peer = bench.newJnr();
                peer.bind(path);
            }

            @Override
            int batch(int queued) throws IOException {
                int good = 0;
                for (int i = 0; i < queued; i++) {
                    if (Datagrams.matchesUlp(peer.receive(), size)) good++;
                }
                return good;
            }

            @Override
            boolean idleCall() throws IOException {
                return peer.receive() == null;
            }

            @Override
            void tearDown() {
                super.tearDown();
                try {
                    if (peer != null) peer.close();
                } catch (IOException ignored) {
                    // the run is over
                }
            }
        };
        return new Case[] {limit, floor, library, jnr};
    }

    // --- receiveGpperfmon on a UDP socket ------------------------------------

    abstract static class UdpReceive extends Case {
        final Bench bench;
        final int size;
        final byte[] packet;
        int fd = -1;
        int client = -1;

        UdpReceive(Bench bench, String scenario, String variant, Role role, int size) {
            super(scenario, variant, role);
            this.bench = bench;
            this.size = size;
            this.packet = size > 0 ? Datagrams.gpperfmon(size) : null;
        }

        abstract int batch(int queued) throws Exception;

        abstract boolean idleCall() throws Exception;

        @Override
        boolean idle() {
            return size == 0;
        }

        /** The bound socket; its port. */
        int openServer() throws Exception {
            fd = bench.serverSocketUdp();
            return BenchNatives.localPort(fd);
        }

        @Override
        void setUp() throws Exception {
            if (unavailable != null) return;
            int port = openServer();
            check(port > 0, "no port: " + port);
            client = BenchNatives.udpClient(port);
            check(client >= 0, "cannot connect to port " + port);
        }

        @Override
        Sample run(int units) throws Exception {
            if (idle()) {
                long t0 = System.nanoTime();
                int nothing = 0;
                for (int i = 0; i < units; i++) {
                    if (idleCall()) nothing++;
                }
                long nanos = System.nanoTime() - t0;
                check(nothing == units, variant + ": idle socket gave data");
                return new Sample(nanos, 0, units);
            }
            long nanos = 0;
            long calls = 0;
            int done = 0;
            while (done < units) {
                int want = Math.min(UDP_BATCH, units - done);
                int queued = BenchNatives.fill(client, packet, packet.length, want);
                check(queued == want, scenario + ": queued " + queued + " of " + want);
                long t0 = System.nanoTime();
                int got = batch(queued);
                nanos += System.nanoTime() - t0;
                check(got == queued, variant + " " + scenario + ": decoded " + got + " of " + queued);
                done += queued;
                calls += role == LIMIT ? 1 : queued;
            }
            return new Sample(nanos, done, calls);
        }

        @Override
        void tearDown() throws Exception {
            if (client >= 0) BenchNatives.closeDescriptor(client);
            if (fd >= 0) BenchNatives.closeDescriptor(fd);
        }
    }

    static Case[] udpReceive(Bench bench, String scenario, int size) {
        Case limit = new UdpReceive(bench, scenario, "limit", LIMIT, size) {
            @Override
            int batch(int queued) {
                return BenchNatives.limitReceive(fd, queued, size);
            }

            @Override
            boolean idleCall() {
                return BenchNatives.limitIdle(fd, 1) == 1;
            }

            @Override
            Sample run(int units) throws Exception {
                if (!idle()) return super.run(units);
                long t0 = System.nanoTime();
                int nothing = BenchNatives.limitIdle(fd, units);
                long nanos = System.nanoTime() - t0;
                check(nothing == units, "limit: idle socket gave data");
                return new Sample(nanos, 0, units);
            }
        };
        Case floor = new UdpReceive(bench, scenario, "floor", FLOOR, size) {
            @Override
            int batch(int queued) {
                int good = 0;
                for (int i = 0; i < queued; i++) {
                    if (Datagrams.matchesGpperfmon(bench.natives.floorReceiveGpperfmon(fd), size)) good++;
                }
                return good;
            }

            @Override
            boolean idleCall() {
                return bench.natives.floorReceiveGpperfmon(fd) == null;
            }
        };
        Case library = new UdpReceive(bench, scenario, "library", LIBRARY, size) {
            {
                unavailable = bench.missing("receiveGpperfmon");
            }

            @Override
            int batch(int queued) {
                int good = 0;
                for (int i = 0; i < queued; i++) {
                    if (Datagrams.matchesGpperfmon(bench.service.receiveGpperfmon(fd), size)) good++;
                }
                return good;
            }

            @Override
            boolean idleCall() {
                return bench.service.receiveGpperfmon(fd) == null;
            }
        };
        Case jdk = new UdpReceive(bench, scenario, "JDK", PEER, size) {
            DatagramChannel channel;
            final ByteBuffer in = ByteBuffer.allocateDirect(Datagrams.MAX_DATAGRAM).order(ByteOrder.nativeOrder());

            @Override
            int openServer() throws IOException {
                channel = DatagramChannel.open(StandardProtocolFamily.INET);
                channel.bind(new InetSocketAddress("127.0.0.1", 0));
                channel.configureBlocking(false);
                return ((InetSocketAddress) channel.getLocalAddress()).getPort();
            }

            NodeMetric receive() throws IOException {
                in.clear();
                if (channel.receive(in) == null) return null;
                return JavaDecoders.gpperfmon(in, in.position());
            }

            @Override
            int batch(int queued) throws IOException {
                int good = 0;
                for (int i = 0; i < queued; i++) {
                    if (Datagrams.matchesGpperfmon(receive(), size)) good++;
                }
                return good;
            }

            @Override
            boolean idleCall() throws IOException {
                in.clear();
                return channel.receive(in) == null;
            }

            @Override
            void tearDown() throws Exception {
                super.tearDown();
                if (channel != null) channel.close();
            }
        };
        return new Case[] {limit, floor, library, jdk};
    }

    // --- send and sendto on a connected UNIX-domain socket -------------------

    /** Times the variant sending a batch; the receiver is drained and checked outside the timing. */
    abstract static class UnixSend extends Case {
        final Bench bench;
        final int size;  // 0 for sendto's 8-byte number datagram
        final byte[] bytes;
        int receiver = -1;
        int fd = -1;
        String path;

        UnixSend(Bench bench, String scenario, String variant, Role role, int size) {
            super(scenario, variant, role);
            this.bench = bench;
            this.size = size;
            this.bytes = size > 0 ? Datagrams.ulp(size) : null;
        }

        abstract int batch(int count) throws Exception;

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
        Sample run(int units) throws Exception {
            int length = size > 0 ? size : 8;
            long nanos = 0;
            long calls = 0;
            int done = 0;
            while (done < units) {
                int count = Math.min(UNIX_BATCH, units - done);
                long t0 = System.nanoTime();
                int sent = batch(count);
                nanos += System.nanoTime() - t0;
                check(sent == count, variant + " " + scenario + ": sent " + sent + " of " + count);
                int arrived = BenchNatives.limitReceive(receiver, count, length);
                check(arrived == count, variant + " " + scenario + ": " + arrived + " of " + count + " arrived whole");
                done += count;
                calls += role == LIMIT ? 1 : count;
            }
            return new Sample(nanos, done, calls);
        }

        @Override
        void tearDown() throws Exception {
            if (fd >= 0) BenchNatives.closeDescriptor(fd);
            if (receiver >= 0) BenchNatives.closeDescriptor(receiver);
        }
    }

    static final long NUMBER = 1234567;

    static Case[] unixSend(Bench bench, String scenario, int size) {
        final boolean number = size == 0;
        Case limit = new UnixSend(bench, scenario, "limit", LIMIT, size) {
            final byte[] text = {'1', '2', '3', '4', '5', '6', '7', 0};

            @Override
            int batch(int count) {
                return number ? BenchNatives.limitSend(fd, text, 8, count)
                        : BenchNatives.limitSend(fd, bytes, size, count);
            }
        };
        Case floor = new UnixSend(bench, scenario, "floor", FLOOR, size) {
            @Override
            int batch(int count) {
                int sent = 0;
                for (int i = 0; i < count; i++) {
                    int n = number ? bench.natives.floorSendto(fd, NUMBER) : bench.natives.floorSend(fd, bytes, size);
                    if (n == (number ? 8 : size)) sent++;
                }
                return sent;
            }
        };
        Case library = new UnixSend(bench, scenario, "library", LIBRARY, size) {
            {
                unavailable = bench.missing("socket");
                if (unavailable == null) unavailable = bench.missing(number ? "sendto" : "send");
            }

            @Override
            void openSender() {
                java.io.File file = new java.io.File(path);
                fd = bench.service.socket(file.getParent(), file.getName());
                check(fd > 0, "socket() gave " + fd);
            }

            @Override
            int batch(int count) {
                int sent = 0;
                for (int i = 0; i < count; i++) {
                    int n = number ? bench.service.sendto(fd, NUMBER) : bench.service.send(fd, bytes, size);
                    if (n == (number ? 8 : size)) sent++;
                }
                return sent;
            }
        };
        Case jnr = new UnixSend(bench, scenario, "jnr", PEER, size) {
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
            int batch(int count) throws IOException {
                int sent = 0;
                for (int i = 0; i < count; i++) {
                    int n = number ? peer.sendNumber(NUMBER) : peer.send(bytes, size);
                    if (n == (number ? 8 : size)) sent++;
                }
                return sent;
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
