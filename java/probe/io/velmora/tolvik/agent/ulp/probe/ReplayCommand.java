package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.capture.CapturedDatagram;
import io.velmora.tolvik.agent.ulp.capture.PcapngReader;
import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.DatagramChannel;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/** replay: send the datagrams of a capture (listen --pcap's, or a UDP capture of tcpdump's) back out. */
final class ReplayCommand {
    @Command(name = "replay", sortOptions = false, synopsisHeading = "usage: ",
            header = "send the datagrams of a capture (listen --pcap) again, to a socket path or a UDP host and port",
            customSynopsis = "dgramlink-probe replay FILE --to PATH|HOST:PORT [OPTIONS]",
            description = {
                "",
                "Sends the datagrams of a pcapng capture again, each with exactly the",
                "bytes it holds: the UNIX-domain datagrams of a listen --pcap capture to",
                "a socket path (through the library: socket, send), the UDP ones to a",
                "host and port (the JDK's UDP socket, as send-gpperfmon). FILE may also",
                "be a pcapng capture of UDP traffic made elsewhere (tcpdump's, turned",
                "into pcapng), whose UDP datagrams it takes. By default the datagrams",
                "keep the spacing they were received with; prints a count at the end."},
            parameterListHeading = "%nArguments:%n", optionListHeading = "%nOptions:%n",
            footer = {
                "",
                "A datagram longer than the library sends (65507 bytes; a UNIX-domain",
                "one may have been longer) is skipped and counted, and so are the",
                "datagrams of the other kind. Ctrl-C stops it with the count so far.",
                "",
                "Exit status: 0 when every datagram chosen was sent or skipped, 1 when",
                "the connection or a send failed or the capture cannot be read, 2 for",
                "bad arguments (an unreadable FILE, a --to that is not a socket)."})
    static final class Cli extends CommandModel {
        @Option(names = "--to", paramLabel = "PATH|HOST:PORT", description = "PATH: the socket file to send UNIX-domain datagrams to (an agent's ULP socket, a listener's), checked first as send-ulp checks it: anything but a live socket is refused. HOST:PORT: the UDP host and port ([IPV6]:PORT for IPv6) to send UDP datagrams to. A --to with a '/' or without ':PORT' is a path (./a:1 is one)")
        String to;
        @Option(names = "--kind", paramLabel = "uds|udp", description = "which datagrams of the capture to send: by default those of --to's kind (uds to a path, udp to HOST:PORT); the other kind sends the bytes of one kind to the other socket")
        String kind;
        @Option(names = "--rate", paramLabel = "N", description = "N datagrams per second (decimal, fractions allowed) instead of the times recorded")
        String rate;
        @Option(names = "--library", paramLabel = "PATH", description = "the library to load")
        String library;
        @Parameters(paramLabel = "FILE", arity = "0..*", description = "the pcapng capture (listen --pcap's)")
        List<String> file;
        Cli() {
            super(true, ReplayCommand::run);
        }
    }

    private ReplayCommand() {}

    static int run(Options options) throws ProbeException {
        if (options.positionals().size() != 1) throw options.usage("needs one capture FILE");
        Path file = Paths.get(options.positionals().get(0));
        String to = options.text("to", null);
        if (to == null) throw options.usage("needs a destination: --to PATH or --to HOST:PORT");
        boolean toUdp = isHostPort(to);
        HostPort udp = toUdp ? options.hostPort("to", 1) : null;
        SocketAddressUds path = toUdp ? null : options.uds("to", true);
        String kindText = options.text("kind", toUdp ? "udp" : "uds");
        if (!kindText.equals("uds") && !kindText.equals("udp")) {
            throw options.usage("--kind wants uds or udp, not '" + kindText + "'");
        }
        CapturedDatagram.Socket kind = kindText.equals("uds") ? CapturedDatagram.Socket.UDS
                : CapturedDatagram.Socket.UDP;
        double rate = rate(options);

        PcapngReader reader;
        try {
            reader = PcapngReader.open(file);
        } catch (IOException e) {
            throw ProbeException.usage("dgramlink-probe replay: cannot read the capture " + file + ": "
                    + Failure.reason(e));
        }
        Lifecycle lifecycle = new Lifecycle();
        lifecycle.onExit(() -> {
            try {
                reader.close();
            } catch (IOException e) {
                // read-only: nothing is lost
            }
        });
        try {
            Sender sender = toUdp ? udpSender(udp, lifecycle) : udsSender(options, path, lifecycle);
            return replay(reader, file, kind, rate, sender, lifecycle);
        } finally {
            lifecycle.finish();
        }
    }

    /** HOST:PORT (or [IPV6]:PORT) rather than a path: no '/', and a port after the last ':'. */
    static boolean isHostPort(String to) {
        return to.indexOf('/') < 0 && (to.startsWith("[") || to.matches(".*:[0-9]*"));
    }

    private static double rate(Options options) throws ProbeException {
        String text = options.text("rate", null);
        if (text == null) return -1;
        if (!text.matches("[0-9]+(\\.[0-9]*)?|\\.[0-9]+") || !(Double.parseDouble(text) > 0)
                || Double.isInfinite(Double.parseDouble(text))) {
            throw options.usage("--rate wants a number of datagrams per second above 0, not '" + text + "'");
        }
        return Double.parseDouble(text);
    }

    /** One destination: sends a datagram whole, or throws why not. */
    private interface Sender {
        void send(byte[] datagram) throws ProbeException;

        String describe();
    }

    private static Sender udsSender(Options options, SocketAddressUds path, Lifecycle lifecycle)
            throws ProbeException {
        Endpoints.checkPeer("replay", "--to", Paths.get(path.path()));
        SocketService service = Library.load(options.text("library", null));
        int descriptor = Client.connect(service, path, lifecycle);
        return new Sender() {
            @Override
            public void send(byte[] datagram) throws ProbeException {
                int sent = service.send(descriptor, datagram, datagram.length);
                if (sent != datagram.length) {
                    throw ProbeException.failed("dgramlink-probe replay: send of a " + datagram.length
                            + "-byte datagram to " + path.path() + " gave " + sent
                            + " (the library's line above has the errno)");
                }
            }

            @Override
            public String describe() {
                return path.path();
            }
        };
    }

    private static Sender udpSender(HostPort peer, Lifecycle lifecycle) throws ProbeException {
        InetAddress address = peer.address("replay");
        InetSocketAddress target = new InetSocketAddress(address, peer.port());
        DatagramChannel channel;
        try {
            channel = DatagramChannel.open();
        } catch (IOException e) {
            throw ProbeException.failed("dgramlink-probe replay: cannot open a UDP socket: " + Failure.reason(e));
        }
        lifecycle.onExit(() -> {
            try {
                channel.close();
            } catch (IOException e) {
                // nothing was pending
            }
        });
        boolean numeric = HostPort.isIpv4Literal(peer.host()) || HostPort.isIpv6Literal(peer.host());
        String name = numeric ? peer.toString() : peer + " (" + new HostPort(address.getHostAddress(), peer.port()) + ")";
        return new Sender() {
            @Override
            public void send(byte[] datagram) throws ProbeException {
                try {
                    channel.send(ByteBuffer.wrap(datagram), target);
                } catch (IOException e) {
                    throw ProbeException.failed("dgramlink-probe replay: cannot send to " + name + ": "
                            + Failure.reason(e));
                }
            }

            @Override
            public String describe() {
                return name;
            }
        };
    }

    private static int replay(PcapngReader reader, Path file, CapturedDatagram.Socket kind, double rate,
                              Sender sender, Lifecycle lifecycle) throws ProbeException {
        LineOutput out = LineOutput.standardOutput();
        long sent = 0;
        long bytes = 0;
        long tooLong = 0;
        long otherKind = 0;
        long start = System.nanoTime();
        long firstStamp = Long.MIN_VALUE;
        String stopped = null;
        try {
            for (CapturedDatagram datagram; (datagram = reader.next()) != null; ) {
                if (lifecycle.stopRequested()) {
                    stopped = "interrupted";
                    break;
                }
                if (datagram.socket() != kind) {
                    otherKind++;
                    continue;
                }
                if (datagram.bytes().length > WireFormat.MAX_DATAGRAM) {
                    tooLong++;
                    continue;
                }
                // When it is due: its recorded time after the first one's, or the next slot at --rate.
                long due;
                if (rate > 0) {
                    due = start + (long) (sent * 1e9 / rate);
                } else {
                    if (firstStamp == Long.MIN_VALUE) firstStamp = datagram.epochNanos();
                    due = start + Math.max(0, datagram.epochNanos() - firstStamp);
                }
                if (!waitUntil(due, lifecycle)) {
                    stopped = "interrupted";
                    break;
                }
                sender.send(datagram.bytes());
                sent++;
                bytes += datagram.bytes().length;
            }
        } catch (IOException e) {
            throw ProbeException.failed("dgramlink-probe replay: cannot read the capture " + file + " after " + sent
                    + " datagram(s) sent: " + Failure.reason(e));
        }
        double seconds = (System.nanoTime() - start) / 1e9;
        StringBuilder line = new StringBuilder("replay: sent ").append(sent).append(sent == 1 ? " datagram" : " datagrams")
            .append(" (").append(bytes).append(" bytes) of ").append(file).append(" to ").append(sender.describe())
            .append(String.format(" in %.3f s", seconds));
        if (tooLong > 0) {
            line.append("; skipped ").append(tooLong).append(" longer than the ").append(WireFormat.MAX_DATAGRAM)
                .append(" bytes the library sends");
        }
        if (otherKind > 0) {
            line.append("; left out ").append(otherKind).append(" of the other kind (")
                .append(kind == CapturedDatagram.Socket.UDS ? "udp" : "uds").append(", --kind picks it)");
        }
        if (reader.cutShort()) line.append("; the capture ends inside a block (its writer was killed), read up to it");
        if (stopped != null) line.append("; ").append(stopped);
        out.line(line.toString());
        return 0;
    }

    /** Sleeps until System.nanoTime() reaches {@code due}; false when asked to stop meanwhile. */
    private static boolean waitUntil(long due, Lifecycle lifecycle) {
        while (true) {
            if (lifecycle.stopRequested()) return false;
            long left = due - System.nanoTime();
            if (left <= 0) return true;
            long millis = Math.min(250, left / 1_000_000);
            if (millis > 0) {
                SendUlpCommand.sleep(millis);
            } else {
                java.util.concurrent.locks.LockSupport.parkNanos(left);
            }
            if (Thread.currentThread().isInterrupted()) return false;
        }
    }
}
