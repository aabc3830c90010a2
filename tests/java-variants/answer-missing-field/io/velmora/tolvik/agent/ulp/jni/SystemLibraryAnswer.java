package io.velmora.tolvik.agent.ulp.jni;

/** A SystemLibraryAnswer that lacks the last field looked up, systemLibraryMsg. */
public class SystemLibraryAnswer {
    public int systemCallAnswer;
    public int errno;

    public SystemLibraryAnswer() {}
}
