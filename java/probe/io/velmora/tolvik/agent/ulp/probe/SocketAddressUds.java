package io.velmora.tolvik.agent.ulp.probe;

/** A socket path as the library takes it: a directory and a file name, joined by one slash. */
public record SocketAddressUds(String directory, String fileName) {
    public String path() {
        return directory + "/" + fileName;
    }
}
