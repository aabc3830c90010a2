package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.jni.SystemLibraryAnswer;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/** Opening the library's sockets, with their failures turned into messages, and cleaning up after them. */
final class Endpoints {
    private Endpoints() {}

    /**
     * Binds a UNIX-domain datagram socket at the path and registers its
     * closing and the removal of its file. A failure (any message in the
     * answer record) closes the descriptor it came with and removes nothing.
     */
    static int openUds(SocketService service, SocketAddressUds address, Lifecycle lifecycle) throws ProbeException {
        SystemLibraryAnswer answer = service.serverSocketUds(address.directory(), address.fileName(), 0);
        if (answer == null) throw ProbeException.failed("dgramlink-probe: the library could not make its answer record");
        String message = answer.systemLibraryMsg == null ? "" : answer.systemLibraryMsg;
        if (answer.systemCallAnswer < 0 || !message.isEmpty()) {
            if (answer.systemCallAnswer >= 0) service.close(answer.systemCallAnswer);
            throw ProbeException.failed("dgramlink-probe: cannot listen on " + address.path() + ": " + message
                    + " (errno " + answer.errno + " " + Errno.name(answer.errno) + ")");
        }
        int descriptor = answer.systemCallAnswer;
        lifecycle.onExit(() -> {
            service.close(descriptor);
            service.unlink(address.directory(), address.fileName());
        });
        return descriptor;
    }

    /**
     * Binds a UDP socket at the host and port and registers its closing. The
     * library tells success by the descriptor alone: a message that comes with
     * a descriptor names an address it tried first, and is passed on as a note.
     */
    static int openUdp(SocketService service, String host, String port, Lifecycle lifecycle, List<String> notes)
            throws ProbeException {
        SystemLibraryAnswer answer = service.serverSocketUdp(host, port, 0);
        if (answer == null) throw ProbeException.failed("dgramlink-probe: the library could not make its answer record");
        String message = answer.systemLibraryMsg == null ? "" : answer.systemLibraryMsg;
        if (answer.systemCallAnswer < 0) {
            throw ProbeException.failed("dgramlink-probe: cannot listen on udp " + host + ":" + port + ": " + message);
        }
        if (!message.isEmpty()) notes.add(message);
        int descriptor = answer.systemCallAnswer;
        lifecycle.onExit(() -> service.close(descriptor));
        return descriptor;
    }

    /**
     * The local port a UDP descriptor is bound to, found through /proc (Linux);
     * -1 where that cannot be had.
     */
    static int boundUdpPort(int descriptor) {
        try {
            String target = Files.readSymbolicLink(Paths.get("/proc/self/fd/" + descriptor)).toString();
            if (!target.startsWith("socket:[")) return -1;
            String inode = target.substring("socket:[".length(), target.length() - 1);
            for (String table : new String[] {"/proc/net/udp", "/proc/net/udp6"}) {
                Path path = Paths.get(table);
                if (!Files.isReadable(path)) continue;
                for (String row : Files.readAllLines(path)) {
                    String[] columns = row.trim().split("\\s+");
                    if (columns.length > 9 && columns[9].equals(inode)) {
                        String local = columns[1];
                        return Integer.parseInt(local.substring(local.lastIndexOf(':') + 1), 16);
                    }
                }
            }
        } catch (IOException | UnsupportedOperationException | SecurityException | NumberFormatException e) {
            return -1;
        }
        return -1;
    }
}
