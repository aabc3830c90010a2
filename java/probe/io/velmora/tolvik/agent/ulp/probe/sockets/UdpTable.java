package io.velmora.tolvik.agent.ulp.probe.sockets;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * The kernel's table of UDP sockets (Linux: /proc/net/udp and /proc/net/udp6,
 * one row per socket: local address and port in hex at column 1, the socket's
 * inode at column 9, the datagrams it dropped at column 12). Everything here
 * gives "not known" (-1, false) where the table cannot be read.
 */
public final class UdpTable {
    private static final String[] TABLES = {"/proc/net/udp", "/proc/net/udp6"};
    private static final int LOCAL = 1;
    private static final int INODE = 9;
    private static final int DROPS = 12;

    private UdpTable() {}

    /** The socket inode behind a descriptor of this process, or null. */
    public static String inode(int descriptor) {
        try {
            String target = Files.readSymbolicLink(Paths.get("/proc/self/fd/" + descriptor)).toString();
            if (!target.startsWith("socket:[") || !target.endsWith("]")) return null;
            return target.substring("socket:[".length(), target.length() - 1);
        } catch (IOException | UnsupportedOperationException | SecurityException e) {
            return null;
        }
    }

    private static String[] row(String inode) {
        if (inode == null) return null;
        for (String[] columns : rows()) {
            if (columns.length > DROPS && columns[INODE].equals(inode)) return columns;
        }
        return null;
    }

    private static List<String[]> rows() {
        List<String[]> rows = new java.util.ArrayList<>();
        for (String table : TABLES) {
            Path path = Paths.get(table);
            try {
                for (String line : Files.readAllLines(path)) rows.add(line.trim().split("\\s+"));
            } catch (IOException | SecurityException e) {
                // a table that cannot be read has no rows
            }
        }
        return rows;
    }

    private static int localPort(String[] columns) {
        String local = columns[LOCAL];
        try {
            return Integer.parseInt(local.substring(local.lastIndexOf(':') + 1), 16);
        } catch (NumberFormatException | IndexOutOfBoundsException e) {
            return -1;
        }
    }

    /** The local port the socket of that inode is bound to, or -1. */
    public static int boundPort(String inode) {
        String[] columns = row(inode);
        return columns == null ? -1 : localPort(columns);
    }

    /** The datagrams the kernel dropped for the socket of that inode since it was made, or -1. */
    public static long drops(String inode) {
        String[] columns = row(inode);
        if (columns == null) return -1;
        try {
            return Long.parseLong(columns[DROPS]);
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /** True when some UDP socket of this network namespace is bound to the port. */
    static boolean portInUse(int port) {
        for (String[] columns : rows()) {
            if (columns.length > DROPS && localPort(columns) == port) return true;
        }
        return false;
    }
}
