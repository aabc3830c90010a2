package io.velmora.tolvik.agent.ulp.probe;

/**
 * Ends a command with a message on standard error and an exit status:
 * {@link ExitStatus#BAD_ARGUMENTS} for a command line that cannot be run,
 * {@link ExitStatus#FAILURE} for a system call, the library or the traffic
 * failing.
 */
public final class ProbeException extends Exception {
    private static final long serialVersionUID = 1L;

    private final ExitStatus status;

    private ProbeException(ExitStatus status, String message) {
        super(message);
        this.status = status;
    }

    /** A command line that cannot be run: the message as it is (it names its command). */
    public static ProbeException usage(String message) {
        return new ProbeException(ExitStatus.BAD_ARGUMENTS, message);
    }

    public static ProbeException failed(String message) {
        return new ProbeException(ExitStatus.FAILURE, message);
    }

    public ExitStatus status() {
        return status;
    }
}
