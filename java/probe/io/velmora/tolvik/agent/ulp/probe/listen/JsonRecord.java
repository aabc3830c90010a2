package io.velmora.tolvik.agent.ulp.probe.listen;

import io.velmora.tolvik.agent.ulp.probe.Errno;
import io.velmora.tolvik.agent.ulp.probe.HexDump;
import io.velmora.tolvik.agent.ulp.probe.Json;

/** A record as listen --json writes it: one JSON object with "kind" and what the library decoded. */
final class JsonRecord {
    private JsonRecord() {}

    /** The record's object, with at most {@code preview} payload bytes as hex and as text. */
    static Json of(Received received, int preview) {
        Json json = new Json().put("time", RecordTime.iso(received.time))
            .put("socket", received.socket).put("kind", received.kind.label);
        if (received.sentBytes >= 0) json.put("cut", true).put("sentBytes", received.sentBytes);
        if (received.sender != null) json.put("from", received.sender);
        if (received.passedDescriptors > 0) json.put("descriptors", received.passedDescriptors);
        if (received.controlLost) json.put("controlLost", true);
        switch (received.kind) {
            case ULP -> {
                json.put("bytes", received.bytes());
                header(received, json);
                if (received.firstDatagram()) {
                    json.put("version", received.packet.PacketHeaderVersion).put("type", received.packet.PacketHeaderType)
                        .put("length", Integer.toUnsignedLong(received.packet.PacketHeaderLength));
                }
                byte[] payload = received.payload();
                json.put("payloadBytes", payload.length)
                    .put("payloadHex", HexDump.hex(payload, preview))
                    .put("payloadText", HexDump.printable(payload, preview))
                    .put("previewCut", payload.length > preview);
            }
            case ULP_ERROR, RECEIVE_ERROR -> {
                if (received.kind == Received.Kind.ULP_ERROR && received.bytes() >= 0) json.put("bytes", received.bytes());
                json.put("errno", received.errno()).put("error", Errno.name(received.errno())).put("errorText", Errno.text(received.errno()));
                if (received.headerSet()) header(received, json);
                else if (received.kind == Received.Kind.ULP_ERROR) json.put("reason", Received.NO_ULP_HEADER);
            }
            case GPPERFMON_DROPPED -> {
                if (received.bytes() >= 0) json.put("bytes", received.bytes());
                json.put("reason", received.dropReason);
            }
            case GPPERFMON -> json.put("bytes", received.bytes()).put("tmid", received.metric.tmid).put("ssid", received.metric.ssid)
                    .put("ccnt", received.metric.ccnt).put("segid", received.metric.segid).put("nid", received.metric.nid)
                    .put("rowsout", received.metric.rowsout).put("sec", received.metric.sec).put("usec", received.metric.usec)
                    .put("stampTime", RecordTime.stamp(received.metric.sec, received.metric.usec));
            case GPPERFMON_REJECTED -> json.put("bytes", received.bytes()).put("errno", received.errno());
        }
        return json;
    }

    private static void header(Received received, Json json) {
        json.put("signature", received.packet.ULPHeaderSig)
            .put("count", Integer.toUnsignedLong(received.packet.ULPHeaderCnt))
            .put("sequence", Integer.toUnsignedLong(received.packet.ULPHeaderSeq));
    }

}
