package io.velmora.tolvik.agent.ulp.capture;

import java.io.ByteArrayInputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * A bounded, seeded fuzz loop over the reader: byte flips, cuts and
 * rewritten lengths over a capture the writer made, each file read as a
 * regular file and as a stream. Every outcome must be datagrams (the file
 * may end inside a block) or the reader's own PcapngFormatException;
 * anything else fails, and so does one file taking over 5 s. A failing file
 * is kept and its seed printed; FUZZ_SEED=N reads that one case again.
 *   CaptureFuzz SECONDS KEEP_DIR      (FUZZ_SECONDS overrides SECONDS)
 */
public final class CaptureFuzz {
    private CaptureFuzz() {}

    private static final long LIMIT_SECONDS = 5;
    /** Lengths that broke readers: zero, tiny, around 2^31 and 2^32, around the stream cap. */
    private static final long[] LENGTHS = {0, 1, 4, 11, 12, 16, 20, 24, 28, 31, 32, 0x7ffffff0L, 0x7ffffffcL,
        0x7fffffffL, 0x80000000L, 0xfffffffcL, 0xffffffffL, (16 << 20) - 4, 16 << 20, (16 << 20) + 4};

    public static void main(String[] args) throws Exception {
        String fromEnvironment = System.getenv("FUZZ_SECONDS");
        long seconds = Long.parseLong(fromEnvironment != null && !fromEnvironment.isEmpty() ? fromEnvironment : args[0]);
        Path keep = Files.createDirectories(Path.of(args[1]));
        byte[] base = capture();
        List<Integer> blocks = blockOffsets(base);
        String only = System.getenv("FUZZ_SEED");
        long first = only != null && !only.isEmpty() ? Long.parseLong(only) : System.nanoTime() & 0xffffffffL;
        ExecutorService reader = Executors.newSingleThreadExecutor(r -> {
            Thread thread = new Thread(r, "fuzz-reader");
            thread.setDaemon(true);
            return thread;
        });
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        long cases = 0;
        long datagrams = 0;
        long refused = 0;
        long cut = 0;
        for (long seed = first; ; seed++) {
            byte[] file = mutate(base, blocks, new Random(seed));
            for (boolean stream : new boolean[] {false, true}) {
                Path path = keep.resolve("case.pcapng");
                Files.write(path, file);
                Future<Outcome> outcome = reader.submit(() -> read(path, file, stream));
                String failure;
                try {
                    Outcome o = outcome.get(LIMIT_SECONDS, TimeUnit.SECONDS);
                    datagrams += o.datagrams();
                    if (o.refused()) refused++;
                    if (o.cut()) cut++;
                    failure = null;
                } catch (TimeoutException e) {
                    failure = "took over " + LIMIT_SECONDS + " s";
                } catch (java.util.concurrent.ExecutionException e) {
                    failure = "threw " + e.getCause();
                    e.getCause().printStackTrace(System.out);
                }
                if (failure != null) {
                    Path kept = keep.resolve("seed-" + seed + ".pcapng");
                    Files.move(path, kept, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
                    System.out.println("FAILED: seed " + seed + (stream ? " (as a stream)" : " (as a file)") + ": "
                            + failure + "; the file is kept as " + kept + " (FUZZ_SEED=" + seed + " reads it again)");
                    System.out.flush();
                    Runtime.getRuntime().halt(1); // a reader stuck in a loop cannot be stopped otherwise
                }
                Files.delete(path);
            }
            cases++;
            if (only != null && !only.isEmpty() || System.nanoTime() > deadline) break;
        }
        System.out.println("passed: " + cases + " mutated captures from seed " + first + ", each read as a file and"
                + " as a stream: " + datagrams + " datagrams, " + refused + " refused with the reader's exception, "
                + cut + " ending inside a block");
    }

    private record Outcome(long datagrams, boolean refused, boolean cut) {}

    /** Reads every datagram; the reader's own exception is an outcome, anything else escapes. */
    private static Outcome read(Path path, byte[] file, boolean stream) throws Exception {
        long datagrams = 0;
        PcapngReader reader;
        try {
            reader = stream ? PcapngReader.stream(new ByteArrayInputStream(file)) : PcapngReader.open(path);
        } catch (PcapngFormatException e) {
            return new Outcome(0, true, false);
        }
        try (reader) {
            while (reader.next() != null) datagrams++;
            return new Outcome(datagrams, false, reader.cutShort());
        } catch (PcapngFormatException e) {
            return new Outcome(datagrams, true, false);
        }
    }

    /**
     * One to four mutations: bit flips, a cut, a block's length (alone, or
     * with its closing copy), a packet's lengths, a frame header's lengths.
     */
    private static byte[] mutate(byte[] base, List<Integer> blocks, Random random) {
        byte[] file = base.clone();
        int mutations = 1 + random.nextInt(4);
        for (int m = 0; m < mutations; m++) {
            ByteBuffer le = ByteBuffer.wrap(file).order(ByteOrder.LITTLE_ENDIAN);
            int block = blocks.get(random.nextInt(blocks.size()));
            switch (random.nextInt(7)) {
                case 0, 1 -> {
                    for (int flips = 1 + random.nextInt(8); flips > 0; flips--) {
                        file[random.nextInt(file.length)] ^= (byte) (1 << random.nextInt(8));
                    }
                }
                case 2 -> file = Arrays.copyOf(file, random.nextInt(file.length + 1));
                case 3 -> putIfThere(le, block + 4, length(random));
                case 4 -> {
                    // A block made shorter or longer with both of its lengths agreeing, so its fields are read.
                    long length = random.nextBoolean() ? LENGTHS[random.nextInt(10)] : 4L * random.nextInt(64);
                    putIfThere(le, block + 4, length);
                    if (length >= 8) putIfThere(le, block + (int) length - 4, length);
                }
                case 5 -> putIfThere(le, block + 20 + 4 * random.nextInt(2), length(random)); // captured, original
                default -> {
                    int at = block + 28 + 2 * random.nextInt(2); // a UNIX-domain frame's header lengths
                    if (at + 2 <= file.length) ByteBuffer.wrap(file).putShort(at, (short) random.nextInt(1 << 16));
                }
            }
            if (file.length == 0) break;
        }
        return file;
    }

    private static long length(Random random) {
        return random.nextInt(3) == 0 ? random.nextInt() & 0xffffffffL : LENGTHS[random.nextInt(LENGTHS.length)];
    }

    private static void putIfThere(ByteBuffer file, int at, long value) {
        if (at + 4 <= file.capacity()) file.putInt(at, (int) value);
    }

    /** A capture of the writer's: both kinds of interface, datagrams of the dissector's table, a long one. */
    private static byte[] capture() throws Exception {
        Path file = Files.createTempFile("dgramlink-fuzz-base-", ".pcapng");
        Files.delete(file);
        try {
            try (PcapngWriter writer = PcapngWriter.create(file, "dgramlink fuzz")) {
                PcapngWriter.Interface uds = writer.udsInterface("/run/agent/agent.sock");
                PcapngWriter.Interface udp = writer.udpInterface(new InetSocketAddress(
                        InetAddress.getByName("127.0.0.1"), 8888));
                InetSocketAddress sender = new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 40000);
                long t = 1_765_000_000_000_000_000L;
                for (Cases.Case c : Cases.ULP.subList(0, Math.min(6, Cases.ULP.size()))) {
                    uds.writeUds(t += 1_000_000, c.bytes(), "\0abstract".getBytes());
                }
                for (Cases.Case c : Cases.GPPERFMON.subList(0, Math.min(3, Cases.GPPERFMON.size()))) {
                    udp.writeUdp(t += 1_000_000, c.bytes(), sender);
                }
                uds.writeUds(t + 1, new byte[3000], null);
            }
            return Files.readAllBytes(file);
        } finally {
            Files.deleteIfExists(file);
        }
    }

    private static List<Integer> blockOffsets(byte[] capture) {
        List<Integer> offsets = new ArrayList<>();
        ByteBuffer le = ByteBuffer.wrap(capture).order(ByteOrder.LITTLE_ENDIAN);
        for (int at = 0; at + 8 <= capture.length; at += le.getInt(at + 4)) offsets.add(at);
        return offsets;
    }
}
