package io.velmora.tolvik.agent.ulp.probe;

import java.util.ArrayDeque;
import java.util.Deque;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * What a command must give back however it ends: descriptors to close,
 * socket files to remove. Releases run once, newest first, either when the
 * command finishes or from the shutdown hook (Ctrl-C, SIGTERM). The hook
 * first asks the command to stop and gives it a moment to finish on its own
 * (so it prints its summary), then releases whatever is left. The hook
 * never exits itself: the JVM then exits with its own status after a signal,
 * {@link ExitStatus#INTERRUPTED} (130) or {@link ExitStatus#TERMINATED} (143),
 * which the helps promise.
 */
public final class Lifecycle {
    private final Deque<Runnable> releases = new ArrayDeque<>();
    private final CountDownLatch finished = new CountDownLatch(1);
    private volatile boolean stopRequested;

    public Lifecycle() {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            stopRequested = true;
            try {
                finished.await(3, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            releaseAll();
        }, "dgramlink-probe-exit"));
    }

    public synchronized void onExit(Runnable release) {
        releases.push(release);
    }

    public boolean stopRequested() {
        return stopRequested;
    }

    synchronized void releaseAll() {
        while (!releases.isEmpty()) releases.pop().run();
    }

    /** The command is done: release everything and let a waiting hook go on. */
    public void finish() {
        releaseAll();
        finished.countDown();
    }
}
