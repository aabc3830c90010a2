package io.velmora.tolvik.agent.ulp.probe;

import java.util.concurrent.locks.LockSupport;
import java.util.function.BooleanSupplier;

/** The probe's pauses: between sends, between polls of an idle socket, until a datagram is due. */
public final class Pacing {
    private Pacing() {}

    /** Sleeps, keeping an interrupt for the caller to see. */
    public static void sleep(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /**
     * Sleeps until {@code due} nanoseconds after System.nanoTime()'s
     * {@code start} (kept apart, so that no sum of them can overflow), looking
     * at least every 250 ms whether to stop; false when told to stop (or
     * interrupted) meanwhile.
     */
    public static boolean untilAfter(long start, long due, BooleanSupplier stop) {
        while (true) {
            if (stop.getAsBoolean()) return false;
            long left = due - (System.nanoTime() - start);
            if (left <= 0) return true;
            long millis = Math.min(250, left / 1_000_000);
            if (millis > 0) {
                sleep(millis);
            } else {
                LockSupport.parkNanos(left);
            }
            if (Thread.currentThread().isInterrupted()) return false;
        }
    }

    /** The pause between polls of an idle socket: 1 ms after the first empty poll, doubling up to 20 ms. */
    public static final class Backoff {
        private long millis = 1;

        public void pause() {
            sleep(millis);
            millis = Math.min(millis * 2, 20);
        }
    }
}
