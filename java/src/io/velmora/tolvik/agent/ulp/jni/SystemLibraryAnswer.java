package io.velmora.tolvik.agent.ulp.jni;

/** Result of opening a listening socket. */
public class SystemLibraryAnswer {
    /** The descriptor made, or a negative value. */
    public int systemCallAnswer;
    /** The errno value that goes with {@link #systemLibraryMsg}, or 0. */
    public int errno;
    /** The first failure of the call; empty when there was none. */
    public String systemLibraryMsg;

    /**
     * The library writes its own start values over these; they are chosen so
     * that a field it failed to write stands out.
     */
    public SystemLibraryAnswer() {
        systemCallAnswer = 0x5A5A0001;
        errno = 0x5A5A0002;
        systemLibraryMsg = "unset by the library";
    }

    @Override
    public String toString() {
        return "SystemLibraryAnswer{systemCallAnswer=" + systemCallAnswer + ", errno=" + errno
                + ", systemLibraryMsg=" + systemLibraryMsg + "}";
    }
}
