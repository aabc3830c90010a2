package io.velmora.tolvik.agent.ulp.jni;

/** A SystemLibraryAnswer that cannot be instantiated. */
public abstract class SystemLibraryAnswer {
    public int systemCallAnswer;
    public int errno;
    public String systemLibraryMsg;

    public SystemLibraryAnswer() {}
}
