package io.velmora.tolvik.agent.ulp.capture;

import java.io.IOException;

/**
 * A capture that {@link PcapngReader} cannot take as it is: where it went
 * wrong (the offset of the block, counted from the start of the file) and
 * what is wrong there. {@link #notPcapng()} tells a file that is no pcapng
 * capture at all (its first block is not a section header, or it has no
 * byte-order magic) from a capture damaged further on.
 */
public final class PcapngFormatException extends IOException {
    private static final long serialVersionUID = 1L;

    private final long offset;
    private final String problem;
    private final boolean notPcapng;

    PcapngFormatException(long offset, String problem, boolean notPcapng) {
        super(notPcapng ? "not a pcapng capture: " + problem : "offset " + offset + ": " + problem);
        this.offset = offset;
        this.problem = problem;
        this.notPcapng = notPcapng;
    }

    /** The offset of the block that is wrong, in bytes from the start of the file. */
    public long offset() {
        return offset;
    }

    /** What is wrong, without the offset. */
    public String problem() {
        return problem;
    }

    /** True when the file is no pcapng capture at all, rather than a damaged one. */
    public boolean notPcapng() {
        return notPcapng;
    }
}
