package io.velmora.tolvik.agent.ulp.bench;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/** The tables, in Markdown, so that a run can be pasted into the README as it stands. */
final class Report {
    private final PrintStream out;
    private final List<String> notes = new ArrayList<>();

    Report(PrintStream out) {
        this.out = out;
    }

    void header(boolean quick, int warmups, int passes, int rounds, int units, String udpSource) {
        out.println("# dgramlink benchmark" + (quick ? " (quick mode: a smoke run, numbers not meaningful)" : ""));
        out.println();
        out.printf(Locale.ROOT, "- machine: %s, %d CPUs, %s %s %s%n", cpuModel(),
                Runtime.getRuntime().availableProcessors(), System.getProperty("os.name"),
                System.getProperty("os.version"), System.getProperty("os.arch"));
        out.println("- JVM: " + Bench.jvmDescription());
        out.printf(Locale.ROOT, "- %d warm-up and %d measured passes of %,d datagrams (or calls) per variant, each"
                + " pass cut into %d rounds that run every variant in turn; median [min-max] over the measured"
                + " passes%n", warmups, passes, units, rounds);
        if (udpSource != null) out.println("- the UDP socket came from " + udpSource);
        out.println();
    }

    /** Each variant's median and range, and on the library's row its ratios (medians of per-pass ratios). */
    void mainTable(Map<String, List<Case>> scenarios, List<String> names) {
        out.println("| scenario | variant | ns/datagram | ns/call | lib/limit | lib/floor | lib/jnr | lib/JDK |");
        out.println("|---|---|---:|---:|---:|---:|---:|---:|");
        for (String name : names) {
            List<Case> cases = scenarios.get(name);
            Case library = find(cases, Case.Role.LIBRARY);
            boolean first = true;
            for (Case c : cases) {
                String perDatagram = c.idle() ? "-" : cell(c, c.perUnit());
                String perCall = cell(c, c.perCall());
                String[] ratios = {"", "", "", ""};
                if (c == library && c.unavailable == null) {
                    ratios[0] = ratio(library, find(cases, Case.Role.LIMIT));
                    ratios[1] = ratio(library, find(cases, Case.Role.FLOOR));
                    Case peer = find(cases, Case.Role.PEER);
                    ratios["jnr".equals(peer.variant) ? 2 : 3] = ratio(library, peer);
                }
                out.printf("| %s | %s | %s | %s | %s | %s | %s | %s |%n", first ? name : "", c.variant, perDatagram,
                        perCall, ratios[0], ratios[1], ratios[2], ratios[3]);
                first = false;
            }
        }
        out.println();
        out.println("lib/limit compares ns per datagram (per call on an idle socket); the limit drains a batch in one"
                + " native call. The ratios are medians of the per-pass ratios.");
        out.println();
    }

    /** The library's cost by payload size, against the floor's, and what each grows by from 64 B. */
    void growthTable(Map<String, List<Case>> scenarios, List<String> names) {
        out.println("| payload (count 1, sequence 1) | limit ns | floor ns | library ns | jnr ns | lib/floor"
                + " | floor +ns over 64 B | library +ns over 64 B |");
        out.println("|---|---:|---:|---:|---:|---:|---:|---:|");
        double floorBase = Double.NaN;
        double libraryBase = Double.NaN;
        for (String name : names) {
            List<Case> cases = scenarios.get(name);
            Case floor = find(cases, Case.Role.FLOOR);
            Case library = find(cases, Case.Role.LIBRARY);
            double f = median(floor);
            double l = median(library);
            if (Double.isNaN(floorBase)) {
                floorBase = f;
                libraryBase = l;
            }
            out.printf(Locale.ROOT, "| %s | %s | %s | %s | %s | %s | %s | %s |%n", name.replace("payload ", ""),
                    number(median(find(cases, Case.Role.LIMIT))), number(f), number(l),
                    number(median(find(cases, Case.Role.PEER))), ratio(library, floor), number(f - floorBase),
                    number(l - libraryBase));
        }
        out.println();
    }

    void threadTable(Map<Integer, Map<String, List<ThreadScaling.Result>>> threads, int units) {
        out.printf(Locale.ROOT, "Receiving threads polling one UNIX-domain socket (100 B datagrams, one feeder"
                + " thread keeping it full, %,d datagrams per run); total rate in thousands of datagrams per second,"
                + " median [min-max]:%n%n", units);
        out.println("| threads | limit k/s | floor k/s | library k/s | library/floor rate | library idle polls per datagram |");
        out.println("|---:|---:|---:|---:|---:|---:|");
        for (var entry : threads.entrySet()) {
            List<ThreadScaling.Result> limit = entry.getValue().get("limit");
            List<ThreadScaling.Result> floor = entry.getValue().get("floor");
            List<ThreadScaling.Result> library = entry.getValue().get("library");
            String libraryRate = library == null ? "n/a" : rateCell(library);
            String relative = library == null ? "" : String.format(Locale.ROOT, "%.2f", medianRate(library) / medianRate(floor));
            String idle = library == null ? "" : String.format(Locale.ROOT, "%.2f", Case.median(
                    library.stream().mapToDouble(r -> (double) r.idleCalls() / r.datagrams()).toArray()));
            out.printf("| %d | %s | %s | %s | %s | %s |%n", entry.getKey(), rateCell(limit), rateCell(floor),
                    libraryRate, relative, idle);
        }
        out.println();
    }

    /** What the mandatory calls of one receive cost, against the floor and the limit measured above. */
    void jniTable(List<JniCosts.Call> calls, List<Case> receive100) {
        out.println("What one receive of a 100 B datagram must spend, call by call (each measured alone, median"
                + " over the passes):");
        out.println();
        out.println("| call | ns per call | calls per receive | ns per receive |");
        out.println("|---|---:|---:|---:|");
        double sum = 0;
        for (JniCosts.Call c : calls) {
            double each = Case.median(c.nanos().stream().mapToDouble(Double::doubleValue).toArray());
            sum += each * c.perReceive();
            out.printf(Locale.ROOT, "| %s | %s | %s | %s |%n", c.name(), number(each),
                    c.perReceive() == 0 ? "(8,000 B datagram)" : Integer.toString(c.perReceive()),
                    c.perReceive() == 0 ? "" : number(each * c.perReceive()));
        }
        double limit = median(find(receive100, Case.Role.LIMIT));
        out.printf(Locale.ROOT, "| recvfrom (the limit's ns per datagram) | %s | 1 | %s |%n", number(limit), number(limit));
        out.printf(Locale.ROOT, "| **sum** | | | **%s** |%n", number(sum + limit));
        out.printf(Locale.ROOT, "| floor, measured (with the Java call and the checks) | | | %s |%n",
                number(median(find(receive100, Case.Role.FLOOR))));
        out.println();
    }

    void note(String text) {
        notes.add(text);
        out.println("- " + text);
    }

    // --- cells -----------------------------------------------------------------

    private static Case find(List<Case> cases, Case.Role role) {
        return cases.stream().filter(c -> c.role == role).findFirst().orElseThrow();
    }

    private static String cell(Case c, double[] values) {
        if (c.unavailable != null) return "n/a";
        return String.format(Locale.ROOT, "%s [%s-%s]", number(Case.median(values)), number(Case.min(values)),
                number(Case.max(values)));
    }

    private static double median(Case c) {
        return c.unavailable != null ? Double.NaN : Case.median(c.perUnit());
    }

    private static String ratio(Case library, Case other) {
        if (library.unavailable != null || other.unavailable != null) return "n/a";
        double[] a = library.perUnit();
        double[] b = other.perUnit();
        double[] r = new double[Math.min(a.length, b.length)];
        for (int i = 0; i < r.length; i++) r[i] = a[i] / b[i];
        return String.format(Locale.ROOT, "%.2f", Case.median(r));
    }

    private static String number(double value) {
        if (Double.isNaN(value)) return "n/a";
        return value >= 100 || value <= -100 ? String.format(Locale.ROOT, "%,.0f", value)
                : String.format(Locale.ROOT, "%.1f", value);
    }

    private static double medianRate(List<ThreadScaling.Result> results) {
        return Case.median(results.stream().mapToDouble(ThreadScaling.Result::rate).toArray());
    }

    private static String rateCell(List<ThreadScaling.Result> results) {
        double[] rates = results.stream().mapToDouble(r -> r.rate() / 1000).toArray();
        return String.format(Locale.ROOT, "%,.0f [%,.0f-%,.0f]", Case.median(rates), Case.min(rates), Case.max(rates));
    }

    private static String cpuModel() {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/cpuinfo"))) {
                if (line.startsWith("model name")) return line.substring(line.indexOf(':') + 1).trim();
            }
        } catch (IOException | RuntimeException e) {
            // not Linux
        }
        return System.getProperty("os.arch");
    }
}
