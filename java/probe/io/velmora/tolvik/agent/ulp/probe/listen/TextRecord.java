package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Errno;
import io.velmora.tolvik.agent.ulp.probe.HexDump;
import io.velmora.tolvik.agent.ulp.probe.TextEscape;

import io.velmora.tolvik.agent.ulp.wire.WireFormat;

/** A record as listen's text mode (and the demo) shows it: one line, "12:00:00.000 uds ulp 77 B sig=...". */
public final class TextRecord {
    private TextRecord() {}

    /** The record's line, with at most {@code preview} payload bytes shown as hex and as text. */
    public static String of(Received received, int preview) {
        StringBuilder line = new StringBuilder();
        line.append(RecordTime.clock(received.time)).append(' ')
            .append(received.socket).append(' ').append(received.kind.label);
        switch (received.kind) {
            case ULP -> {
                line.append(' ').append(received.bytes()).append(" B");
                header(received, line);
                if (received.firstDatagram()) {
                    line.append(" version=").append(received.packet.PacketHeaderVersion)
                        .append(" type=").append(received.packet.PacketHeaderType)
                        .append(" length=").append(Integer.toUnsignedLong(received.packet.PacketHeaderLength));
                }
                byte[] payload = received.payload();
                line.append(" payload=").append(payload.length).append(" B");
                cut(received, line);
                if (payload.length > 0 && preview > 0) {
                    // ".." after the hex and after the quotes, where no payload byte can stand, marks a cut
                    String cut = payload.length > preview ? ".." : "";
                    line.append(' ').append(HexDump.hex(payload, preview)).append(cut).append(' ');
                    TextEscape.quoted(line, HexDump.printable(payload, preview));
                    line.append(cut);
                }
            }
            case ULP_ERROR -> {
                if (received.bytes() >= 0) line.append(' ').append(received.bytes()).append(" B");
                line.append(' ').append(Errno.describe(received.errno()));
                if (received.headerSet()) {
                    header(received, line);
                } else {
                    line.append(' ').append(Received.NO_ULP_HEADER);
                }
                cut(received, line);
            }
            case RECEIVE_ERROR -> line.append(' ').append(Errno.describe(received.errno()));
            case GPPERFMON -> line.append(' ').append(received.bytes()).append(" B tmid=").append(received.metric.tmid)
                    .append(" ssid=").append(received.metric.ssid).append(" ccnt=").append(received.metric.ccnt)
                    .append(" segid=").append(received.metric.segid).append(" nid=").append(received.metric.nid)
                    .append(" rowsout=").append(received.metric.rowsout)
                    .append(" at ").append(RecordTime.stamp(received.metric.sec, received.metric.usec).replace('T', ' ').replace("Z", " UTC"))
                    .append(" (").append(received.metric.sec).append('.').append(String.format("%06d", received.metric.usec)).append(')');
            case GPPERFMON_REJECTED -> line.append(' ').append(received.bytes())
                    .append(" B not decoded (the library's line says why)");
            case GPPERFMON_DROPPED -> {
                if (received.bytes() >= 0) line.append(' ').append(received.bytes()).append(" B");
                line.append(" dropped by the library: ").append(received.dropReason);
            }
        }
        if (received.sender != null) line.append(" from ").append(received.sender);
        control(received, line);
        return line.toString();
    }

    /** What came with the datagram besides its bytes: descriptors its sender passed, control data the kernel cut. */
    private static void control(Received received, StringBuilder line) {
        if (received.passedDescriptors > 0) {
            line.append(" DESCRIPTORS: the sender passed ").append(received.controlLost ? "at least " : "")
                .append(received.passedDescriptors).append(received.passedDescriptors == 1 ? " descriptor" : " descriptors")
                .append(", closed at once");
        }
        if (received.controlLost) {
            line.append(" CONTROL DATA LOST: the kernel cut what came with the datagram");
        }
    }

    private static void header(Received received, StringBuilder line) {
        line.append(" sig=");
        TextEscape.quoted(line, received.packet.ULPHeaderSig);
        line.append(" count=").append(Integer.toUnsignedLong(received.packet.ULPHeaderCnt))
            .append(" seq=").append(Integer.toUnsignedLong(received.packet.ULPHeaderSeq));
    }

    private static void cut(Received received, StringBuilder line) {
        if (received.sentBytes < 0) return;
        line.append(" CUT: the datagram held ").append(received.sentBytes).append(" B, the receive took its first ")
            .append(WireFormat.MAX_DATAGRAM).append(" B");
        if (received.kind == Received.Kind.ULP_ERROR && received.headerSet()) line.append(" (a length past them is why the library refused it)");
    }

}
