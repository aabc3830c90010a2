package io.velmora.tolvik.agent.ulp.jni;

/** A SystemLibraryAnswer without a constructor that takes no arguments. */
public class SystemLibraryAnswer {
    public int systemCallAnswer;
    public int errno;
    public String systemLibraryMsg;

    public SystemLibraryAnswer(int systemCallAnswer) {
        this.systemCallAnswer = systemCallAnswer;
    }
}
