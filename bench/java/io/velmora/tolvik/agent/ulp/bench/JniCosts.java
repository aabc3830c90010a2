package io.velmora.tolvik.agent.ulp.bench;

import java.util.ArrayList;
import java.util.List;

/** The price of each JNI call a receive of a 100-byte ULP datagram must make, measured one by one. */
final class JniCosts {
    private JniCosts() {}

    /** One measured call: its op number for the native, and how often one receive makes it. */
    record Call(String name, int op, int perReceive, List<Double> nanos) {}

    static List<Call> calls() {
        List<Call> calls = new ArrayList<>();
        calls.add(new Call("FindClass", 1, 1, new ArrayList<>()));
        calls.add(new Call("GetMethodID (the constructor)", 2, 1, new ArrayList<>()));
        calls.add(new Call("NewObject", 3, 1, new ArrayList<>()));
        calls.add(new Call("GetFieldID", 4, 9, new ArrayList<>()));
        calls.add(new Call("SetIntField / SetObjectField", 5, 8, new ArrayList<>()));
        calls.add(new Call("NewStringUTF (the signature)", 6, 1, new ArrayList<>()));
        calls.add(new Call("NewByteArray + SetByteArrayRegion, 28 B", 7, 1, new ArrayList<>()));
        calls.add(new Call("NewByteArray + SetByteArrayRegion, 7,928 B", 8, 0, new ArrayList<>()));
        return calls;
    }

    /** One pass: every call `count` times, less the loop's own cost. */
    static void measure(List<Call> calls, int count, boolean record) {
        long base = time(0, count);
        for (Call c : calls) {
            long t = time(c.op(), count);
            if (record) c.nanos().add(Math.max(0, (double) (t - base) / count));
        }
    }

    private static long time(int op, int count) {
        long t0 = System.nanoTime();
        int done = BenchNatives.jniCost(op, count);
        long nanos = System.nanoTime() - t0;
        Case.check(done == count, "jniCost(" + op + ") made " + done + " of " + count);
        return nanos;
    }
}
