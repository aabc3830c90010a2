package io.velmora.tolvik.agent.ulp.probe.send;

import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon.Executor;
import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon.ExecutorField;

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
        StringBuilder line = new StringBuilder(", type ").append(type);
        StringBuilder cut = new StringBuilder();
        String separator = ", ";
        for (ExecutorField field : ExecutorField.values()) {
            if (field.end() <= size) {
                line.append(separator).append(field.label()).append('=').append(field.of(executor));
                separator = " ";
            } else {
                cut.append(cut.length() == 0 ? "" : " ").append(field.label());
            }
        }
        if (cut.length() > 0) line.append("; cut by --size ").append(size).append(": ").append(cut);
        return line.toString();
    }
}
