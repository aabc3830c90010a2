package io.velmora.tolvik.agent.ulp.bench;

import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.jni.SystemLibraryAnswer;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The benchmark: every variant of every scenario in one JVM, interleaved pass
 * by pass (warm-up passes first, then measured passes), medians and ranges
 * over the measured passes, ratios of the library against the limit, the
 * floor and the Java peers, then growth by payload size and by the number of
 * receiving threads.
 *
 * <pre>
 * java -Ddgramlink.library=libdgramlink.so -Ddgramlink.bench.library=libdgramlink_bench.so \
 *      io.velmora.tolvik.agent.ulp.bench.Bench [--quick] [--passes N] [--warmup N] [--units N]
 *      [--rounds N] [--thread-units N]
 * </pre>
 */
public final class Bench {
    final SocketService service = new SocketService();
    final BenchNatives natives = new BenchNatives();
    private final Path directory;
    private final Map<String, String> missingNatives = new LinkedHashMap<>();
    String jnrMissing;
    private String udpSource;

    private Bench(Path directory) {
        this.directory = directory;
    }

    // --- what the cases share ------------------------------------------------

    String socketPath(String scenario, String variant) {
        String name = (scenario + "-" + variant).replaceAll("[^A-Za-z0-9]+", "-");
        if (name.length() > 40) name = name.substring(0, 40);
        return directory.resolve(name + "-" + Integer.toHexString(System.identityHashCode(new Object()))).toString();
    }

    /** A socket bound at the path by the library's serverSocketUds. */
    int serverSocketUds(String path) {
        File file = new File(path);
        SystemLibraryAnswer answer = service.serverSocketUds(file.getParent(), file.getName(), 0);
        Case.check(answer != null && answer.systemCallAnswer >= 0, "serverSocketUds: " + answer);
        return answer.systemCallAnswer;
    }

    /** A UDP socket on 127.0.0.1 from serverSocketUdp, or made here while the library lacks it. */
    int serverSocketUdp() {
        if (missing("serverSocketUdp") == null) {
            SystemLibraryAnswer answer = service.serverSocketUdp("127.0.0.1", "0", 0);
            Case.check(answer != null && answer.systemCallAnswer >= 0, "serverSocketUdp: " + answer);
            udpSource = "serverSocketUdp";
            return answer.systemCallAnswer;
        }
        udpSource = "the harness (serverSocketUdp is not in this build)";
        int fd = BenchNatives.udpServer();
        Case.check(fd >= 0, "udp socket: " + fd);
        return fd;
    }

    UnixDatagramPeer newJnr() throws ReflectiveOperationException {
        return (UnixDatagramPeer) Class.forName("io.velmora.tolvik.agent.ulp.bench.JnrPeer")
                .getConstructor().newInstance();
    }

    /** Null when the library has the native method, else why it cannot be measured. */
    String missing(String method) {
        String reason = missingNatives.computeIfAbsent(method, this::probe);
        return reason.isEmpty() ? null : reason;
    }

    private String probe(String method) {
        try {
            switch (method) {
                case "receive" -> service.receive(-1);
                case "receiveGpperfmon" -> service.receiveGpperfmon(-1);
                case "serverSocketUdp" -> {
                    SystemLibraryAnswer a = service.serverSocketUdp("127.0.0.1", "0", 0);
                    if (a != null && a.systemCallAnswer >= 0) BenchNatives.closeDescriptor(a.systemCallAnswer);
                }
                case "socket" -> service.socket(directory.toString(), "nothing-here");
                case "send" -> service.send(-1, new byte[1], 1);
                case "sendto" -> service.sendto(-1, 1);
                default -> throw new IllegalArgumentException(method);
            }
            return "";
        } catch (UnsatisfiedLinkError e) {
            return method + " is not in this build of the library";
        }
    }

    // --- options ---------------------------------------------------------------

    private static final class Options {
        boolean quick;
        int passes = 5;
        int warmups = 1;
        int units = 60_000;
        int rounds = 20;
        int threadUnits = 200_000;
        int[] threads = {1, 2, 4, 8};

        static Options parse(String[] args) {
            Options o = new Options();
            for (int i = 0; i < args.length; i++) {
                switch (args[i]) {
                    case "--quick" -> {
                        o.quick = true;
                        o.passes = 3;
                        o.units = 500;
                        o.rounds = 2;
                        o.threadUnits = 2_000;
                    }
                    case "--passes" -> o.passes = Math.max(3, Integer.parseInt(args[++i]));
                    case "--warmup" -> o.warmups = Math.max(1, Integer.parseInt(args[++i]));
                    case "--units" -> o.units = Integer.parseInt(args[++i]);
                    case "--rounds" -> o.rounds = Math.max(1, Integer.parseInt(args[++i]));
                    case "--thread-units" -> o.threadUnits = Integer.parseInt(args[++i]);
                    default -> throw new IllegalArgumentException("unknown option " + args[i]);
                }
            }
            return o;
        }
    }

    // --- the run -----------------------------------------------------------------

    static final String RECEIVE_100 = "receive ULP 100 B";
    static final String RECEIVE_8000 = "receive ULP 8,000 B";
    static final String RECEIVE_IDLE = "receive, idle socket";
    static final String GPPERFMON_300 = "receiveGpperfmon 300 B";
    static final String GPPERFMON_IDLE = "receiveGpperfmon, idle";
    static final String SEND_100 = "send 100 B";
    static final String SEND_8000 = "send 8,000 B";
    static final String SENDTO = "sendto (8 B number)";
    static final int[] PAYLOADS = {64, 1024, 8192, Datagrams.MAX_DATAGRAM - 72};

    public static void main(String[] args) throws Exception {
        Options options = Options.parse(args);
        System.load(required("dgramlink.library"));
        System.load(required("dgramlink.bench.library"));
        // The library writes a line on every sendto: descriptor 1 goes to
        // /dev/null for the whole run, and the report to a copy of it.
        int saved = BenchNatives.muteStdout();
        Case.check(saved >= 0, "cannot redirect standard output");
        // Written through that descriptor itself: a file opened anew would
        // have an offset of its own, and the caller's later output would
        // overwrite the report (or the report the caller's earlier output).
        PrintStream report = new PrintStream(new DescriptorStream(saved), true, "UTF-8");
        Path directory = Files.createTempDirectory("dgramlink-bench");
        Bench bench = new Bench(directory);
        int status;
        try {
            status = bench.run(options, report);
        } finally {
            deleteTree(directory);
        }
        // Not inside the try: System.exit would skip the clean-up.
        System.exit(status);
    }

    private int run(Options options, PrintStream report) throws Exception {
        long started = System.nanoTime();
        try {
            newJnr();
        } catch (Throwable e) {
            jnrMissing = "jnr-unixsocket is not on the class path (" + e + ")";
        }
        Map<String, List<Case>> scenarios = new LinkedHashMap<>();
        add(scenarios, Scenarios.unixReceive(this, RECEIVE_100, 100));
        add(scenarios, Scenarios.unixReceive(this, RECEIVE_8000, 8000));
        add(scenarios, Scenarios.unixReceive(this, RECEIVE_IDLE, 0));
        add(scenarios, Scenarios.udpReceive(this, GPPERFMON_300, 300));
        add(scenarios, Scenarios.udpReceive(this, GPPERFMON_IDLE, 0));
        add(scenarios, Scenarios.unixSend(this, SEND_100, 100));
        add(scenarios, Scenarios.unixSend(this, SEND_8000, 8000));
        add(scenarios, Scenarios.unixSend(this, SENDTO, 0));
        for (int payload : PAYLOADS) add(scenarios, Scenarios.unixReceive(this, payloadName(payload), 72 + payload));

        List<Case> cases = new ArrayList<>();
        scenarios.values().forEach(cases::addAll);
        for (Case c : cases) c.setUp();
        List<Case> runnable = cases.stream().filter(c -> c.unavailable == null).toList();

        int totalPasses = options.warmups + options.passes;
        for (int pass = 0; pass < totalPasses; pass++) {
            boolean measured = pass >= options.warmups;
            System.err.printf("pass %d of %d%s%n", pass + 1, totalPasses, measured ? "" : " (warm-up)");
            // Each pass is cut into rounds, and every round runs every variant
            // a slice of the pass, in an order that rotates from round to
            // round: variants compared with each other run milliseconds
            // apart, under the same load of the machine.
            Map<Case, long[]> totals = new LinkedHashMap<>();
            for (int round = 0; round < options.rounds; round++) {
                for (int i = 0; i < runnable.size(); i++) {
                    Case c = runnable.get((i + round * 7 + pass * 3) % runnable.size());
                    Case.Sample s = c.run(Math.max(1, unitsFor(c, options.units) / options.rounds));
                    long[] t = totals.computeIfAbsent(c, k -> new long[3]);
                    t[0] += s.nanos();
                    t[1] += s.datagrams();
                    t[2] += s.calls();
                }
            }
            if (measured) totals.forEach((c, t) -> c.samples.add(new Case.Sample(t[0], t[1], t[2])));
        }
        for (Case c : cases) c.tearDown();

        Map<Integer, Map<String, List<ThreadScaling.Result>>> threads = new LinkedHashMap<>();
        Map<String, ThreadScaling.Receiver> receivers = new LinkedHashMap<>();
        receivers.put("limit", null);
        receivers.put("floor", natives::floorReceive);
        if (missing("receive") == null) receivers.put("library", service::receive);
        for (int rep = 0; rep < options.warmups + options.passes; rep++) {
            System.err.printf("threads, round %d of %d%n", rep + 1, options.warmups + options.passes);
            for (int n : options.threads) {
                var byVariant = threads.computeIfAbsent(n, k -> new LinkedHashMap<>());
                for (var r : receivers.entrySet()) {
                    ThreadScaling.Result result = ThreadScaling.run(this, r.getKey(), r.getValue(), n,
                            options.threadUnits);
                    if (rep >= options.warmups) byVariant.computeIfAbsent(r.getKey(), k -> new ArrayList<>()).add(result);
                }
            }
        }

        List<JniCosts.Call> jni = JniCosts.calls();
        for (int rep = 0; rep < options.warmups + options.passes; rep++) {
            JniCosts.measure(jni, options.units, rep >= options.warmups);
        }

        Report out = new Report(report);
        out.header(options.quick, options.warmups, options.passes, options.rounds, options.units, udpSource);
        out.mainTable(scenarios, List.of(RECEIVE_100, RECEIVE_8000, RECEIVE_IDLE, GPPERFMON_300, GPPERFMON_IDLE,
                SEND_100, SEND_8000, SENDTO));
        List<String> growth = new ArrayList<>();
        for (int payload : PAYLOADS) growth.add(payloadName(payload));
        out.growthTable(scenarios, growth);
        out.threadTable(threads, options.threadUnits);
        out.jniTable(jni, scenarios.get(RECEIVE_100));
        for (Case c : cases) {
            if (c.unavailable != null) out.note(c.scenario + " / " + c.variant + ": " + c.unavailable);
        }
        long checked = cases.stream().flatMap(c -> c.samples.stream()).mapToLong(Case.Sample::datagrams).sum();
        out.note(String.format(Locale.ROOT, "every result checked: %,d datagrams decoded or sent in the measured passes;"
                + " run took %.1f s", checked, (System.nanoTime() - started) / 1e9));
        return 0;
    }

    /** Fewer datagrams for the large payloads, so that each case costs about the same time. */
    private static int unitsFor(Case c, int units) {
        if (c instanceof Scenarios.Receive<?> r && r.size > 8192 + 72) return Math.max(100, units / 8);
        return units;
    }

    static String payloadName(int payload) {
        if (payload == 1024) return "payload 1 KiB";
        if (payload == 8192) return "payload 8 KiB";
        return String.format(Locale.ROOT, "payload %,d B", payload);
    }

    private static void add(Map<String, List<Case>> scenarios, Case[] cases) {
        scenarios.put(cases[0].scenario, List.of(cases));
    }

    private static String required(String property) {
        String value = System.getProperty(property);
        if (value == null) throw new IllegalArgumentException("set -D" + property);
        return value;
    }

    private static void deleteTree(Path root) throws IOException {
        try (var paths = Files.walk(root)) {
            for (Path p : paths.sorted(Comparator.reverseOrder()).toList()) Files.deleteIfExists(p);
        }
    }

    static String jvmDescription() {
        return System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version") + ", flags "
                + String.join(" ", ManagementFactory.getRuntimeMXBean().getInputArguments().stream()
                        .filter(a -> a.startsWith("-X")).toList());
    }

    /** An output stream over a descriptor the JVM does not know. */
    private static final class DescriptorStream extends OutputStream {
        private final int descriptor;

        DescriptorStream(int descriptor) {
            this.descriptor = descriptor;
        }

        @Override
        public void write(int b) throws IOException {
            write(new byte[] {(byte) b}, 0, 1);
        }

        @Override
        public void write(byte[] bytes, int offset, int length) throws IOException {
            int result = BenchNatives.writeAll(descriptor, bytes, offset, length);
            if (result < 0) throw new IOException("cannot write the report: errno " + -result);
        }
    }
}
