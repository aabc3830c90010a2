package io.velmora.tolvik.agent.ulp.jni;

/** A SystemLibraryAnswer that lacks the last field looked up, systemLibraryMsg. */
public class SystemLibraryAnswer {
    public int systemCallAnswer;
    public int errno;

    /** How many have been made: tells whether the library called the constructor before its field lookup failed. */
    public static int made;

    public SystemLibraryAnswer() {
        made++;
    }
}
