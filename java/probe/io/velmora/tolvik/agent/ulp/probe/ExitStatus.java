package io.velmora.tolvik.agent.ulp.probe;

/**
 * Every status the probe exits with. Each command returns one of the first
 * three; the last two are the JVM's own, 128 plus the signal's number, which
 * it exits with once the shutdown hooks have run after SIGINT or SIGTERM: the
 * probe's hook ({@link Lifecycle}) lets the command end with its summary and
 * never calls exit itself, so the status stays the one a shell expects.
 */
public enum ExitStatus {
    /** The command did what it was asked. */
    SUCCESS(0, "success", null),
    /** A system call, the library or the traffic failed. */
    FAILURE(1, "a system call, the library or the traffic failed", null),
    /** The command line cannot be run; nothing was touched. */
    BAD_ARGUMENTS(2, "bad arguments", null),
    /** Ended by SIGINT (Ctrl-C): 128 + 2, the JVM's status after its shutdown hooks. */
    INTERRUPTED(130, "stopped by SIGINT", "Ctrl-C"),
    /** Ended by SIGTERM (kill PID): 128 + 15, the JVM's status after its shutdown hooks. */
    TERMINATED(143, "stopped by SIGTERM", "SIGTERM");

    private final int code;
    private final String meaning;
    private final String signal;

    ExitStatus(int code, String meaning, String signal) {
        this.code = code;
        this.meaning = meaning;
        this.signal = signal;
    }

    /** The number the process exits with. */
    public int code() {
        return code;
    }

    /** What it means, in the words of the tool's own help ("0 success, 1 a system call, ..."). */
    public String meaning() {
        return meaning;
    }

    /** The signal that ends a command with this status, as a help names it ("130 by Ctrl-C"); null for none. */
    public String signal() {
        return signal;
    }
}
