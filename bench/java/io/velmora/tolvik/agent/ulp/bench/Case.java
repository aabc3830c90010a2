package io.velmora.tolvik.agent.ulp.bench;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * One variant of one scenario ("receive ULP 100 B" by the floor, say). A case
 * sets its sockets up once, then runs once per pass; every run checks every
 * result it produced and throws when one is wrong, so a run that decoded
 * nothing can never pass for a fast one.
 */
abstract class Case {
    enum Role { LIMIT, FLOOR, LIBRARY, PEER }

    /** What one run did: time spent inside the timed regions only. */
    record Sample(long nanos, long datagrams, long calls) {}

    final String scenario;
    final String variant;
    final Role role;
    /** Why the case cannot run in this build, or null. */
    String unavailable;
    final List<Sample> samples = new ArrayList<>();

    Case(String scenario, String variant, Role role) {
        this.scenario = scenario;
        this.variant = variant;
        this.role = role;
    }

    /** Opens what the case needs; sets {@link #unavailable} instead when it cannot run. */
    abstract void setUp() throws Exception;

    /** Handles `units` datagrams (or calls, for the idle scenarios). */
    abstract Sample run(int units) throws Exception;

    void tearDown() throws Exception {}

    boolean idle() {
        return false;
    }

    /** ns per datagram (per call for the idle scenarios) of each measured run. */
    double[] perUnit() {
        return samples.stream()
                .mapToDouble(s -> (double) s.nanos() / Math.max(1, idle() ? s.calls() : s.datagrams()))
                .toArray();
    }

    double[] perCall() {
        return samples.stream().mapToDouble(s -> (double) s.nanos() / Math.max(1, s.calls())).toArray();
    }

    static double median(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        int n = v.length;
        if (n == 0) return Double.NaN;
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    static double min(double[] values) {
        return Arrays.stream(values).min().orElse(Double.NaN);
    }

    static double max(double[] values) {
        return Arrays.stream(values).max().orElse(Double.NaN);
    }

    static void check(boolean ok, String what) {
        if (!ok) throw new IllegalStateException(what);
    }
}
