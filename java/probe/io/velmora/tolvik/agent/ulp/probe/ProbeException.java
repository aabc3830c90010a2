package io.velmora.tolvik.agent.ulp.probe;

/**
 * Ends a command with a message on standard error and an exit status:
 * {@link #BAD_ARGUMENTS} for a command line that cannot be run, {@link #FAILED}
 * for a system call, the library or the traffic failing.
 */
final class ProbeException extends Exception {
    private static final long serialVersionUID = 1L;

    static final int FAILED = 1;
    static final int BAD_ARGUMENTS = 2;

    private final int status;

    private ProbeException(int status, String message) {
        super(message);
        this.status = status;
    }

    static ProbeException usage(String message) {
        return new ProbeException(BAD_ARGUMENTS, message);
    }

    static ProbeException failed(String message) {
        return new ProbeException(FAILED, message);
    }

    int status() {
        return status;
    }
}
