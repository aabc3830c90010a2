package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon.Executor;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.util.List;

/** send-gpperfmon: gpperfmon packets over the JDK's own UDP socket, as the database's monitor sends them. */
final class SendGpperfmonCommand {
    @Command(name = "send-gpperfmon", sortOptions = false, synopsisHeading = "usage: ",
            header = "send gpperfmon executor packets to a UDP host and port",
            customSynopsis = "dgramlink-probe send-gpperfmon --to HOST:PORT [OPTIONS]",
            description = {
                "",
                "Sends gpperfmon packets (type 4, executor records, by default) to a UDP",
                "host and port with the JDK's own DatagramSocket, the way the database's",
                "monitor does; no library is needed. A packet is laid out as the",
                "monitor's is on 64-bit Linux and macOS: 352 bytes, the executor fields",
                "at their offsets, the monitor's other fields (pid, host name, CPU and",
                "memory figures, rowsin) zero. Fields not given are generated: for",
                "packet i (from 1) tmid is the current time in seconds, ssid i, ccnt i,",
                "segid (i-1)%%4, nid i, rowsout 1000*i."},
            optionListHeading = "%nOptions:%n",
            footer = {
                "",
                "Exit status: 0 when every packet was sent, 1 when a send fails or the host",
                "is unknown, 2 for bad arguments."})
    static final class Cli extends CommandModel {
        @Option(names = "--to", paramLabel = "HOST:PORT", description = "where to send: a numeric address or a name, [IPV6]:PORT for IPv6, PORT a number 1..65535")
        String to;
        @Option(names = "--count", paramLabel = "N", description = "packets to send (default 1)")
        String count;
        @Option(names = "--interval", paramLabel = "MS", description = "pause between packets (default 0)")
        String interval;
        @Option(names = "--magic", paramLabel = "HEX", description = "magic number, up to 8 hex digits (default 78ab928d)")
        String magic;
        @Option(names = "--version", paramLabel = "N", description = "header version (default 5)")
        String version;
        @Option(names = "--type", paramLabel = "N", description = "header type (default 4)")
        String type;
        @Option(names = "--size", paramLabel = "BYTES", description = "packet size, 0..65507 (default 352, the monitor's; 152 is the least the library decodes; fields that do not fit are cut)")
        String size;
        @Option(names = "--tmid", paramLabel = "N", description = "executor field, signed 32-bit")
        String tmid;
        @Option(names = "--ssid", paramLabel = "N", description = "executor field, signed 32-bit")
        String ssid;
        @Option(names = "--ccnt", paramLabel = "N", description = "executor field, signed 32-bit")
        String ccnt;
        @Option(names = "--segid", paramLabel = "N", description = "executor field, signed 16-bit")
        String segid;
        @Option(names = "--nid", paramLabel = "N", description = "executor field, signed 16-bit")
        String nid;
        @Option(names = "--rowsout", paramLabel = "N", description = "executor field, signed 64-bit")
        String rowsout;
        @Parameters(hidden = true, arity = "0..*")
        List<String> stray;
        Cli() {
            super(false, SendGpperfmonCommand::run);
        }
    }

    private SendGpperfmonCommand() {}

    static int run(Options options) throws ProbeException {
        HostPort peer = options.hostPort("to", 1);
        if (peer == null) throw options.usage("needs a peer: --to HOST:PORT");
        int port = peer.port();
        long count = options.integer("count", 1, 1, Long.MAX_VALUE);
        long interval = options.integer("interval", 0, 0, 3_600_000);
        int magic = (int) parseMagic(options);
        short version = (short) options.integer("version", WireFormat.Gpperfmon.VERSION, Short.MIN_VALUE, Short.MAX_VALUE);
        short type = (short) options.integer("type", WireFormat.Gpperfmon.EXECUTOR_TYPE, Short.MIN_VALUE, Short.MAX_VALUE);
        int size = (int) options.integer("size", WireFormat.Gpperfmon.SIZE, 0, WireFormat.MAX_DATAGRAM);
        int tmidNow = (int) (System.currentTimeMillis() / 1000);

        InetAddress address = peer.address("send-gpperfmon");
        // A numeric host as typed ([::1]:9000, not the JDK's [0:0:0:0:0:0:0:1]); a name with its address.
        boolean numeric = HostPort.isIpv4Literal(peer.host()) || HostPort.isIpv6Literal(peer.host());
        String to = numeric ? peer.toString()
                : peer + " (" + new HostPort(address.getHostAddress(), port) + ")";
        LineOutput out = LineOutput.standardOutput();
        try (DatagramSocket socket = new DatagramSocket()) {
            for (long i = 1; i <= count; i++) {
                Executor executor = new Executor(
                        (int) options.integer("tmid", tmidNow, Integer.MIN_VALUE, Integer.MAX_VALUE),
                        (int) options.integer("ssid", (int) i, Integer.MIN_VALUE, Integer.MAX_VALUE),
                        (int) options.integer("ccnt", (int) i, Integer.MIN_VALUE, Integer.MAX_VALUE),
                        (short) options.integer("segid", (i - 1) % 4, Short.MIN_VALUE, Short.MAX_VALUE),
                        (short) options.integer("nid", (short) i, Short.MIN_VALUE, Short.MAX_VALUE),
                        options.integer("rowsout", 1000 * i, Long.MIN_VALUE, Long.MAX_VALUE));
                byte[] packet = WireFormat.Gpperfmon.packet(magic, version, type, executor, size);
                socket.send(new DatagramPacket(packet, packet.length, address, port));
                out.line("sent gpperfmon packet " + i + "/" + count + " to " + to
                        + ": " + packet.length + " bytes, type " + type + ", tmid=" + executor.tmid() + " ssid="
                        + executor.ssid() + " ccnt=" + executor.ccnt() + " segid=" + executor.segid() + " nid="
                        + executor.nid() + " rowsout=" + executor.rowsout());
                if (interval > 0 && i < count) SendUlpCommand.sleep(interval);
            }
        } catch (IOException e) {
            throw ProbeException.failed("dgramlink-probe send-gpperfmon: cannot send to " + to + ": "
                    + Failure.reason(e));
        }
        return 0;
    }

    private static long parseMagic(Options options) throws ProbeException {
        String text = options.text("magic", null);
        if (text == null) return WireFormat.Gpperfmon.MAGIC;
        String digits = text.startsWith("0x") || text.startsWith("0X") ? text.substring(2) : text;
        try {
            long value = Long.parseLong(digits, 16);
            if (value >= 0 && value <= 0xffffffffL) return value;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw options.usage("--magic wants a 32-bit hexadecimal number, not '" + text + "'");
    }
}
