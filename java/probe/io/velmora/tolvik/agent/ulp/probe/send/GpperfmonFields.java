package io.velmora.tolvik.agent.ulp.probe.send;

import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon.Executor;

/** The fields a gpperfmon packet of send-gpperfmon holds, in the words of its line. */
public final class GpperfmonFields {
    private GpperfmonFields() {}

    /**
     * ", type 4, tmid=... rowsout=...": the type and the executor fields
     * that a packet of that many bytes holds (a field that does not fit is
     * not sent, so it is not named), then which were cut.
     */
    public static String held(short type, Executor executor, int size) {
        if (size < 8) return ", too short for the header: no type, no executor field";
        String[] names = {"tmid", "ssid", "ccnt", "segid", "nid", "rowsout"};
        Object[] values = {executor.tmid(), executor.ssid(), executor.ccnt(), executor.segid(), executor.nid(),
            executor.rowsout()};
        // Where each field ends, as WireFormat.Gpperfmon writes them.
        int[] ends = {12, 16, 20, 22, 30, 152};
        StringBuilder line = new StringBuilder(", type ").append(type);
        StringBuilder cut = new StringBuilder();
        String separator = ", ";
        for (int f = 0; f < names.length; f++) {
            if (ends[f] <= size) {
                line.append(separator).append(names[f]).append('=').append(values[f]);
                separator = " ";
            } else {
                cut.append(cut.length() == 0 ? "" : " ").append(names[f]);
            }
        }
        if (cut.length() > 0) line.append("; cut by --size ").append(size).append(": ").append(cut);
        return line.toString();
    }
}
