package io.velmora.tolvik.agent.ulp.stress;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Pattern;

/** The library loaded into this JVM, and what the kernel says about this process and its sockets. */
final class ThisProcess {
    /**
     * Whether the library is the macOS build, run through the macOS host
     * (which takes the dylib from DGRAMLINK_MACOS_DYLIB, as the JVM tests'
     * harness does): its numbers are macOS's, and its receiveGpperfmon returns
     * a record where the Linux build returns null.
     */
    static final boolean MACOS = !System.getenv().getOrDefault("DGRAMLINK_MACOS_DYLIB", "").isEmpty();

    /** The first line of a mapping in /proc/self/maps and smaps: "start-end perms ...". */
    private static final Pattern MAPPING = Pattern.compile("[0-9a-f]+-[0-9a-f]+ ");

    private ThisProcess() {}

    /** Loads the library named by the system property dgramlink.library, as the agent does. */
    static SocketService loadLibrary() {
        System.load(System.getProperty("dgramlink.library"));
        return new SocketService();
    }

    /** The open descriptors that are sockets (other descriptors come and go with the JVM's own work). */
    static int socketDescriptors() throws IOException {
        int count = 0;
        try (DirectoryStream<Path> fds = Files.newDirectoryStream(Path.of("/proc/self/fd"))) {
            for (Path fd : fds) {
                try {
                    if (Files.readSymbolicLink(fd).toString().startsWith("socket:")) count++;
                } catch (IOException gone) {
                    // closed while we looked: not ours to count
                }
            }
        }
        return count;
    }

    static int descriptors() throws IOException {
        try (var fds = Files.list(Path.of("/proc/self/fd"))) {
            return (int) fds.count() - 1;  // less the one this listing holds
        }
    }

    /** A number from /proc/self/status, such as VmRSS (kB) or Threads. */
    static long status(String key) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(key + ":")) return Long.parseLong(line.substring(key.length() + 1).trim().split("\\s+")[0]);
        }
        throw new IOException("no " + key + " in /proc/self/status");
    }

    /**
     * The resident memory of the program itself under qemu-user, in kB: qemu
     * answers the program's reads of /proc/self/maps with the program's own
     * mappings, and passes reads of /proc/self/smaps through to its own
     * process, where the emulator's translation buffers and their bookkeeping
     * lie beside the program's. Counted is every range of smaps that overlaps
     * a range of maps. Run natively, the two files list the same ranges and
     * this is the whole process's resident memory.
     */
    static long guestResidentKb() throws IOException {
        List<long[]> guest = new ArrayList<>();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) guest.add(range(line));
        long total = 0;
        boolean counting = false;
        for (String line : Files.readAllLines(Path.of("/proc/self/smaps"))) {
            if (MAPPING.matcher(line).lookingAt()) {
                long[] r = range(line);
                counting = guest.stream().anyMatch(g -> g[0] < r[1] && r[0] < g[1]);
            } else if (counting && line.startsWith("Rss:")) {
                total += Long.parseLong(line.substring(4).trim().split("\\s+")[0]);
            }
        }
        return total;
    }

    /** The start and end address of a mapping's line ("start-end perms ..."). */
    private static long[] range(String line) {
        int dash = line.indexOf('-');
        int space = line.indexOf(' ', dash);
        return new long[] {Long.parseUnsignedLong(line.substring(0, dash), 16),
                Long.parseUnsignedLong(line.substring(dash + 1, space), 16)};
    }

    /** The row of /proc/net/udp (or udp6) for the socket behind `descriptor`, split into its columns. */
    private static String[] udpRow(int descriptor) throws IOException {
        String link = Files.readSymbolicLink(Path.of("/proc/self/fd/" + descriptor)).toString();
        if (!link.startsWith("socket:[")) throw new IOException(descriptor + " is no socket: " + link);
        String inode = link.substring(8, link.length() - 1);
        for (String table : List.of("/proc/net/udp", "/proc/net/udp6")) {
            for (String line : Files.readAllLines(Path.of(table))) {
                String[] columns = line.trim().split("\\s+");
                if (columns.length > 12 && columns[9].equals(inode)) return columns;
            }
        }
        throw new IOException("no UDP socket with inode " + inode);
    }

    /** The local port of the UDP socket behind `descriptor`. */
    static int udpPort(int descriptor) throws IOException {
        String local = udpRow(descriptor)[1];
        return Integer.parseInt(local.substring(local.indexOf(':') + 1), 16);
    }

    /** The datagrams the kernel dropped for the UDP socket behind `descriptor` (its receive queue was full). */
    static long udpDrops(int descriptor) throws IOException {
        String[] row = udpRow(descriptor);
        return Long.parseLong(row[row.length - 1]);
    }
}
