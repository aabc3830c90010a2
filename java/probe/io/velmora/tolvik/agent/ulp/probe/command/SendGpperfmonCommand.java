package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.cli.HostPort;
import io.velmora.tolvik.agent.ulp.probe.cli.SharedOptions;
import io.velmora.tolvik.agent.ulp.probe.cli.WholeNumbers;
import io.velmora.tolvik.agent.ulp.probe.send.GpperfmonFields;

import io.velmora.tolvik.agent.ulp.wire.WireFormat.Gpperfmon.Executor;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;

/** send-gpperfmon: gpperfmon packets over the JDK's own UDP socket, as the database's monitor sends them. */
@Command(name = "send-gpperfmon", sortOptions = false, synopsisHeading = "usage: ",
        header = "send gpperfmon executor packets to a UDP host and port",
        // A synopsis of its own: picocli's would list every option, where this one names the kinds of word;
        // "usage: " in lower case, as the tool's lines are.
        customSynopsis = "${COMMAND-FULL-NAME} --to HOST:PORT [OPTIONS]",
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
        optionListHeading = "%nOptions:%n")
public final class SendGpperfmonCommand extends CommandModel {
    @Option(names = "--to", required = true, paramLabel = "HOST:PORT", converter = Converters.PeerHostPort.class,
            description = "where to send: a numeric address or a name, [IPV6]:PORT for IPv6, PORT a number 1..65535")
    HostPort to;
    @Option(names = "--count", paramLabel = "N", converter = WholeNumbers.Positive.class, defaultValue = "1",
            description = "packets to send (default ${DEFAULT-VALUE})")
    long count;
    @Mixin
    SharedOptions.Interval interval;
    // The monitor's magic number (WireFormat.Gpperfmon.MAGIC) in the hex digits --magic takes: no constant
    // expression turns the int into them.
    @Option(names = "--magic", paramLabel = "HEX", converter = Converters.Magic.class, defaultValue = "78ab928d",
            description = "magic number, up to 8 hex digits (default ${DEFAULT-VALUE})")
    int magic;
    @Option(names = "--version", paramLabel = "N", converter = WholeNumbers.Signed16.class,
            defaultValue = "" + WireFormat.Gpperfmon.VERSION, description = "header version (default ${DEFAULT-VALUE})")
    long version;
    @Option(names = "--type", paramLabel = "N", converter = WholeNumbers.Signed16.class,
            defaultValue = "" + WireFormat.Gpperfmon.EXECUTOR_TYPE, description = "header type (default ${DEFAULT-VALUE})")
    long type;
    @Option(names = "--size", paramLabel = "BYTES", converter = WholeNumbers.DatagramBytes.class,
            defaultValue = "" + WireFormat.Gpperfmon.SIZE,
            description = "packet size, 0..65507 (default ${DEFAULT-VALUE}, the monitor's; " + WireFormat.Gpperfmon.MIN_SIZE + " is the least the library decodes; fields that do not fit are cut)")
    long size;
    @Option(names = "--tmid", paramLabel = "N", converter = WholeNumbers.Signed32.class,
            description = "executor field, signed 32-bit")
    Long tmid;
    @Option(names = "--ssid", paramLabel = "N", converter = WholeNumbers.Signed32.class,
            description = "executor field, signed 32-bit")
    Long ssid;
    @Option(names = "--ccnt", paramLabel = "N", converter = WholeNumbers.Signed32.class,
            description = "executor field, signed 32-bit")
    Long ccnt;
    @Option(names = "--segid", paramLabel = "N", converter = WholeNumbers.Signed16.class,
            description = "executor field, signed 16-bit")
    Long segid;
    @Option(names = "--nid", paramLabel = "N", converter = WholeNumbers.Signed16.class,
            description = "executor field, signed 16-bit")
    Long nid;
    @Option(names = "--rowsout", paramLabel = "N", converter = WholeNumbers.Signed64.class,
            description = "executor field, signed 64-bit")
    Long rowsout;

    @Override
    public Integer call() throws ProbeException {
        return send(this).code();
    }

    @Override
    public String missingOption(String option) {
        return option.equals("--to") ? "needs a peer: --to HOST:PORT" : super.missingOption(option);
    }

    @Override
    public ExitStatusSection exitStatuses() {
        return ExitStatusSection.first(ExitStatus.SUCCESS, "when every packet was sent")
                .and(ExitStatus.FAILURE, "when a send fails or the host is unknown")
                .and(ExitStatus.BAD_ARGUMENTS, "for bad arguments");
    }

    /** Packet i's executor fields (from 1): those given, the others generated. */
    Executor executor(long i, int tmidNow) {
        return new Executor(tmid != null ? tmid.intValue() : tmidNow, ssid != null ? ssid.intValue() : (int) i,
                ccnt != null ? ccnt.intValue() : (int) i, (short) (segid != null ? segid : (i - 1) % 4),
                (short) (nid != null ? nid : (short) i), rowsout != null ? rowsout : 1000 * i);
    }

    private static ExitStatus send(SendGpperfmonCommand options) throws ProbeException {
        HostPort peer = options.to;
        int port = peer.port();
        int tmidNow = (int) (System.currentTimeMillis() / 1000);
        short type = (short) options.type;

        InetAddress address = peer.address();
        String to = peer.withAddress(address);
        LineOutput out = LineOutput.standardOutput();
        try (DatagramSocket socket = new DatagramSocket()) {
            for (long i = 1; i <= options.count; i++) {
                Executor executor = options.executor(i, tmidNow);
                byte[] packet = WireFormat.Gpperfmon.packet(options.magic, (short) options.version, type, executor,
                        (int) options.size);
                socket.send(new DatagramPacket(packet, packet.length, address, port));
                out.line("sent gpperfmon packet " + i + "/" + options.count + " to " + to + ": " + packet.length
                        + " bytes" + GpperfmonFields.held(type, executor, packet.length));
                if (i < options.count) options.interval.pause();
            }
        } catch (IOException e) {
            throw ProbeException.failed(options.prefix() + "cannot send to " + to + ": " + Failure.reason(e));
        }
        return ExitStatus.SUCCESS;
    }
}
