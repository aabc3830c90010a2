package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.NodeMetric;
import io.velmora.tolvik.agent.ulp.jni.SocketService;
import io.velmora.tolvik.agent.ulp.wire.WireFormat;

import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.time.Instant;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.TimeUnit;

/** listen: bind the sockets, wait for datagrams, print each record, summarise on exit. */
final class ListenCommand {
    @Command(name = "listen", sortOptions = false, synopsisHeading = "usage: ",
            header = "bind a UNIX-domain and/or a UDP socket and print every ULP datagram and gpperfmon packet the library decodes",
            customSynopsis = "dgramlink-probe listen [SOCKETS] [OPTIONS]",
            description = {
                "",
                "Binds the sockets the agent binds, waits for datagrams (a thread per",
                "socket, asleep while it is idle) and takes each one at once with the",
                "library (receive for the UNIX-domain socket, receiveGpperfmon for the UDP",
                "socket), printing one record per datagram: the time, the socket (uds or",
                "udp) and what the library decoded, or why it did not. Stops on Ctrl-C,",
                "SIGTERM, --count or --seconds, prints a summary, closes its descriptors",
                "and removes its socket file. (A listener that a script starts in the",
                "background with '&' inherits an ignored SIGINT from the shell: stop that",
                "one with kill PID, SIGTERM.)",
                "",
                "SOCKETS: --uds PATH and/or --udp HOST:PORT (at least one)."},
            optionListHeading = "%nOptions:%n",
            footer = {
                "",
                "What each datagram shows (one record each; the summary counts them all):",
                "  ulp                 a ULP datagram, decoded",
                "  ulp-error           a datagram receive rejected (EPROTO): a malformed",
                "                      ULP header, or no ULP header at all (a number",
                "                      datagram); with its header fields when it had some",
                "  gpperfmon           a type-4 (executor) gpperfmon packet, decoded",
                "  gpperfmon-rejected  a packet of a wrong version, returned undecoded",
                "  gpperfmon-dropped   a packet the library took and returned nothing for:",
                "                      too short, a wrong magic number or a type outside",
                "                      1..10 (each with the library's own line), or a type",
                "                      from 1 to 10 other than 4 (without a line)",
                "  receive-error       a receive that failed (not a datagram)",
                "",
                "The library writes diagnostic lines of its own (for instance \"errno: 71",
                "Protocol error\" for a rejected ULP datagram) to descriptor 1; the tool",
                "takes them off it, so standard output carries records only. They come as",
                "records of kind \"library-line\" with --json, in the record stream, just",
                "before the record of the datagram that caused them, and on standard error",
                "in text mode. Banners, notes and the summary go to standard error.",
                "",
                "The summary counts records and bytes per kind, errors by errno, the",
                "library's lines, and the datagrams the kernel dropped on the UDP socket",
                "because its buffer was full (Linux counts them per socket; a count above 0",
                "is flagged).",
                "",
                "JSON lines: {\"event\":\"listening\",...} first, then one record per datagram",
                "with \"kind\", and {\"event\":\"summary\",...} last.",
                "",
                "Exit status: 0 when stopped by --count or --seconds, or when the reader",
                "of its pipe goes away (listen | head); 130 by Ctrl-C, 143 by SIGTERM",
                "(with the summary all the same); 1 when a socket cannot be bound (a",
                "live socket at the path included), the library fails or the records",
                "cannot be written (a full disk); 2 for bad arguments (nothing is bound",
                "then)."})
    static final class Cli extends CommandModel {
        @Option(names = "--uds", paramLabel = "PATH", description = "UNIX-domain datagram socket at PATH. Refused when a file, a directory or anything but a socket is there, or a live socket (one a process is bound to: a running agent, another listener) or one this user may not connect to; a stale socket is replaced")
        String uds;
        @Option(names = "--udp", paramLabel = "HOST:PORT", description = "UDP socket for gpperfmon packets: a numeric address or a name, [IPV6]:PORT for IPv6, PORT a number 0..65535 (0 takes a free port)")
        String udp;
        @Option(names = "--udp-buffer", paramLabel = "BYTES", description = "the receive buffer to ask for on the UDP socket (SO_RCVBUF, capped by net.core.rmem_max, which listen tells when it gets less; default 4194304, so that a burst waits there while the listener takes it, as tcpdump's buffer does); 0 keeps the system's default, which the agent's socket has")
        String udpBuffer;
        @Option(names = "--take-over", description = "replace a live socket at --uds PATH (its process loses the path)")
        boolean takeOver;
        @Option(names = "--mode", paramLabel = "MODE", description = "give the socket file this octal mode (0666 lets every user's senders connect)")
        String mode;
        @Option(names = "--json", description = "one JSON object per line instead of text")
        boolean json;
        @Option(names = "--output", paramLabel = "FILE", description = "write the records to FILE instead of standard output; an existing FILE is refused unless --append or --force")
        String output;
        @Option(names = "--append", description = "with --output: add to an existing FILE")
        boolean append;
        @Option(names = "--force", description = "with --output: overwrite an existing FILE")
        boolean force;
        @Option(names = "--pcap", paramLabel = "FILE", description = "also write every datagram taken to FILE, a pcapng capture for Wireshark (one interface per socket; every byte, the sender, the kernel's time of receipt); an existing FILE is refused. tools/wireshark/dgramlink.lua decodes it; replay sends it again")
        String pcap;
        @Option(names = "--count", paramLabel = "N", description = "stop after N datagrams")
        String count;
        @Option(names = "--seconds", paramLabel = "S", description = "stop after S seconds (decimal, fractions allowed: 0.5)")
        String seconds;
        @Option(names = "--preview", paramLabel = "BYTES", description = "payload bytes shown as hex and as text, with a '.' for each byte outside printable ASCII (default 16)")
        String preview;
        @Option(names = "--hex", description = "text mode: each ULP payload in full as a hex dump under its record (offset, 16 bytes, text)")
        boolean hex;
        @Option(names = "--stats", paramLabel = "SECONDS", description = "a line on standard error every SECONDS: the rate of each kind, the bytes, the drops")
        String stats;
        @Option(names = "--library", paramLabel = "PATH", description = "the library to load (else DGRAMLINK_LIBRARY, else the build tree's lib/ directory)")
        String library;
        @Parameters(hidden = true, arity = "0..*")
        List<String> stray;
        Cli() {
            super(false, ListenCommand::run);
        }
    }

    /** The UDP receive buffer asked for unless --udp-buffer says otherwise (the kernel may give less). */
    static final int DEFAULT_UDP_BUFFER = 4 << 20;
    /**
     * Linux's FIONREAD on a datagram socket is the size of the next datagram
     * (elsewhere it may be every byte queued), which sizes a datagram the
     * library does not decode.
     */
    private static final boolean FIONREAD_IS_NEXT_DATAGRAM = "Linux".equals(System.getProperty("os.name"));
    /** How long a waiting thread sleeps at most before it looks whether it should stop. */
    private static final long WAKE_MILLIS = 250;
    /** The records go to a pipe or a socket on standard output, whose reader is watched while idle. */
    private boolean recordsToPipe;
    /** --hex: each ULP payload as a hex dump under its text record. */
    private boolean hex;
    /** --stats: nanoseconds between the lines on standard error; -1 for none. */
    private long statsNanos = -1;
    /** --pcap: the capture every datagram taken goes to; null without. */
    private ListenCapture capture;

    private final SocketService service;
    private final LibraryLines libraryLines;
    private final LineOutput records;
    private final LineOutput messages;
    private final boolean json;
    private final int preview;
    private final long count;
    private final Summary summary = new Summary();
    /**
     * Records and library lines on their way from the receivers to the writer,
     * in batches (a receiver hands its batch over when it reaches
     * {@link #BATCH} or the socket falls idle); full, it holds the receivers back.
     */
    private final BlockingQueue<List<Object>> queue = new ArrayBlockingQueue<>(1024);
    private static final int BATCH = 256;
    private final ThreadLocal<List<Object>> batch = ThreadLocal.withInitial(ArrayList::new);
    private volatile String stopReason;
    private volatile boolean receiversDone;

    private ListenCommand(SocketService service, LibraryLines libraryLines, LineOutput records, LineOutput messages,
                          boolean json, int preview, long count) {
        this.service = service;
        this.libraryLines = libraryLines;
        this.records = records;
        this.messages = messages;
        this.json = json;
        this.preview = preview;
        this.count = count;
    }

    static int run(Options options) throws ProbeException {
        SocketAddressUds uds = options.uds("uds", false);
        HostPort udp = options.hostPort("udp", 0);
        if (uds == null && udp == null) {
            throw options.usage("needs a socket: --uds PATH and/or --udp HOST:PORT");
        }
        long count = options.integer("count", -1, 1, Long.MAX_VALUE);
        double seconds = options.seconds("seconds", -1);
        int preview = (int) options.integer("preview", 16, 0, WireFormat.MAX_DATAGRAM);
        if (options.flag("hex") && options.flag("json")) throw options.usage("--hex goes with text, not --json");
        double stats = options.seconds("stats", -1);
        Set<PosixFilePermission> mode = mode(options);
        if (udp == null && options.has("udp-buffer")) throw options.usage("--udp-buffer goes with --udp");
        int udpBuffer = (int) options.integer("udp-buffer", DEFAULT_UDP_BUFFER, 0, Integer.MAX_VALUE);
        if (uds == null && (mode != null || options.flag("take-over"))) {
            throw options.usage("--mode and --take-over go with --uds");
        }
        LineOutput.Existing existing = existing(options);
        if (uds != null && options.has("output")
                && Endpoints.sameFile(Paths.get(uds.path()), Paths.get(options.text("output", null)))) {
            throw options.usage("--output " + options.text("output", null) + " is the --uds path: binding the socket"
                    + " there would remove the records");
        }
        Path pcap = options.has("pcap") ? Paths.get(options.text("pcap", null)) : null;
        if (pcap != null && uds != null && Endpoints.sameFile(Paths.get(uds.path()), pcap)) {
            throw options.usage("--pcap " + pcap + " is the --uds path: binding the socket there would remove the"
                    + " capture");
        }
        if (pcap != null && options.has("output") && Endpoints.sameFile(Paths.get(options.text("output", null)), pcap)) {
            throw options.usage("--pcap " + pcap + " is the --output file: the records and the capture need a file"
                    + " each");
        }
        Endpoints.AtPath atPath = uds == null ? Endpoints.AtPath.NOTHING
                : Endpoints.inspect("--uds", Paths.get(uds.path()));
        if (atPath == Endpoints.AtPath.LIVE_SOCKET && !options.flag("take-over")) {
            throw ProbeException.failed("dgramlink-probe listen: a live socket is at --uds " + uds.path()
                    + ": a process is bound to it (a running agent, or another listener), and binding would cut it"
                    + " off its path; nothing was touched. Stop that process first, or give --take-over");
        }
        if (atPath == Endpoints.AtPath.UNREACHABLE_SOCKET && !options.flag("take-over")) {
            throw ProbeException.failed("dgramlink-probe listen: a socket is at --uds " + uds.path() + " that this user"
                    + " may not connect to (it lacks write permission on it), so whether a process is bound to it"
                    + " cannot be told; nothing was touched. Run as its owner, or give --take-over to replace it");
        }
        if (!Native.available()) {
            throw ProbeException.failed("dgramlink-probe listen: " + Native.problem());
        }
        ListenCapture capture = pcap == null ? null : ListenCapture.create(pcap, "dgramlink-probe listen");
        LineOutput file;
        try {
            file = options.has("output")
                    ? LineOutput.file("--output", Paths.get(options.text("output", null)), existing) : null;
        } catch (ProbeException e) {
            if (capture != null) capture.close();
            throw e;
        }

        boolean standardOutputIsPipe = LineOutput.isPipe(Paths.get("/dev/fd/1"));
        LibraryLines lines;
        OutputStream standardOutput;
        try {
            lines = LibraryLines.capture();
            standardOutput = lines.standardOutput();
        } catch (IOException e) {
            if (file != null) file.close();
            if (capture != null) capture.close();
            throw ProbeException.failed("dgramlink-probe listen: cannot take the library's lines off standard output: "
                    + Failure.reason(e));
        }
        Lifecycle lifecycle = new Lifecycle();
        // Released last: descriptor 1 comes back after every library call is over.
        lifecycle.onExit(lines::close);
        LineOutput records = (file != null ? file
                : LineOutput.descriptor(standardOutput).toPipe(standardOutputIsPipe)).batched();
        lifecycle.onExit(records::close);
        // Closed after the receivers are done, or by the shutdown hook: the file ends after a whole block.
        if (capture != null) lifecycle.onExit(capture::close);
        LineOutput messages = LineOutput.standardError();
        try {
            SocketService service = Library.load(options.text("library", null));
            ListenCommand listen = new ListenCommand(service, lines, records, messages, options.flag("json"), preview,
                    count);
            listen.recordsToPipe = file == null && standardOutputIsPipe;
            listen.hex = options.flag("hex");
            listen.statsNanos = stats > 0 ? (long) (stats * 1e9) : -1;
            listen.capture = capture;
            listen.listen(uds, atPath, mode, udp, udpBuffer, seconds, lifecycle);
        } finally {
            lifecycle.finish();
        }
        if (capture != null && capture.failure() != null) {
            throw ProbeException.failed("dgramlink-probe listen: the capture stopped: " + capture.failure()
                    + "; the datagrams after the failure are not in it");
        }
        if (records.failure() != null) {
            throw ProbeException.failed("dgramlink-probe listen: cannot write the records ("
                    + (file != null ? "--output " + options.text("output", null) : "standard output") + "): "
                    + records.failure() + "; the records after the failure are lost");
        }
        return 0;
    }

    private static Set<PosixFilePermission> mode(Options options) throws ProbeException {
        if (!options.has("mode")) return null;
        String text = options.text("mode", "");
        if (!text.matches("[0-7]{3,4}") || Integer.parseInt(text, 8) > 0777) {
            throw options.usage("--mode wants an octal file mode 000..0777 (such as 0666), not '" + text + "'");
        }
        int bits = Integer.parseInt(text, 8);
        Set<PosixFilePermission> permissions = EnumSet.noneOf(PosixFilePermission.class);
        for (PosixFilePermission permission : PosixFilePermission.values()) {
            if ((bits & bit(permission)) != 0) permissions.add(permission);
        }
        return permissions;
    }

    private static LineOutput.Existing existing(Options options) throws ProbeException {
        boolean append = options.flag("append");
        boolean force = options.flag("force");
        if ((append || force) && !options.has("output")) throw options.usage("--append and --force go with --output");
        if (append && force) throw options.usage("give --append or --force, not both");
        return append ? LineOutput.Existing.APPEND : force ? LineOutput.Existing.OVERWRITE : LineOutput.Existing.REFUSE;
    }

    private void listen(SocketAddressUds uds, Endpoints.AtPath atPath, Set<PosixFilePermission> mode, HostPort udp,
                        int udpBuffer, double seconds, Lifecycle lifecycle) throws ProbeException {
        int udsDescriptor = -1;
        int udpDescriptor = -1;
        String inode = null;
        long dropsBefore = Summary.UNKNOWN;
        int receiveBuffer = -1;
        List<String> notes = new ArrayList<>();
        try {
            if (uds != null) {
                if (atPath == Endpoints.AtPath.LIVE_SOCKET) {
                    notes.add("replacing the live socket at " + uds.path() + " (--take-over): its process has lost"
                            + " the path");
                } else if (atPath == Endpoints.AtPath.UNREACHABLE_SOCKET) {
                    notes.add("replacing the socket at " + uds.path() + " (--take-over), which may have been live");
                }
                udsDescriptor = Endpoints.openUds(service, uds, mode, lifecycle);
                if (mode == null && isRoot()) {
                    Set<PosixFilePermission> actual = Endpoints.mode(uds);
                    if (actual != null && !actual.contains(PosixFilePermission.OTHERS_WRITE)) {
                        notes.add("warning: running as root, " + uds.path() + " has mode " + octal(actual)
                                + ": other users (an agent's senders) cannot connect to it; --mode 0666 lets them");
                    }
                }
            }
            if (udp != null) {
                udpDescriptor = Endpoints.openUdp(service, udp, lifecycle, notes);
                receiveBuffer = udpBuffer(udpDescriptor, udpBuffer);
                if (receiveBuffer >= 0 && receiveBuffer < udpBuffer) {
                    notes.add("the UDP receive buffer is " + receiveBuffer + " bytes, less than the " + udpBuffer
                            + " asked for: net.core.rmem_max caps it, so a burst may overflow it (the kernel's drops"
                            + " are counted); as root, sysctl -w net.core.rmem_max=" + udpBuffer + " raises the cap");
                }
                inode = UdpTable.inode(udpDescriptor);
                dropsBefore = UdpTable.drops(inode);
            }
        } finally {
            drainLibraryLines();
        }
        for (String note : notes) messages.line("dgramlink-probe listen: " + note);

        int boundPort = udp == null ? -1 : UdpTable.boundPort(inode);
        if (capture != null) {
            if (udsDescriptor >= 0) capture.addUds(uds.path(), udsDescriptor);
            if (udpDescriptor >= 0) capture.addUdp(udp, boundPort, udpDescriptor);
        }
        announce(uds, udp, boundPort, receiveBuffer);
        if (capture != null) messages.line("dgramlink-probe listen: " + capture.describe());
        records.flush();

        long deadline = deadline(seconds);
        List<Thread> receivers = new ArrayList<>();
        if (udsDescriptor >= 0) receivers.add(receiver("uds", udsDescriptor, deadline));
        if (udpDescriptor >= 0) receivers.add(receiver("udp", udpDescriptor, deadline));
        Thread writer = new Thread(this::write, "dgramlink-probe-writer");
        writer.setDaemon(true);
        writer.start();
        for (Thread receiver : receivers) receiver.start();
        long nextStats = statsNanos > 0 ? System.nanoTime() + statsNanos : Long.MAX_VALUE;
        Summary.Snapshot lastStats = null;
        long dropsStart = dropsBefore;
        while (stopReason == null) {
            if (System.nanoTime() >= nextStats) {
                Summary.Snapshot now;
                synchronized (this) {
                    now = summary.snapshot();
                }
                long drops = udp == null || dropsStart == Summary.UNKNOWN ? Summary.UNKNOWN
                        : UdpTable.drops(inode) - dropsStart;
                messages.line(now.statsLine(lastStats, drops));
                lastStats = now;
                nextStats += statsNanos;
            }
            if (lifecycle.stopRequested()) stop("interrupted");
            else if (records.broken()) stop(records.failure() == null ? "output closed" : "output failed");
            // The reader of the records went away while no record came to tell it (| head): stop now,
            // not at the next datagram.
            else if (recordsToPipe && libraryLines.standardOutputReaderGone()) stop("output closed");
            else if (System.nanoTime() >= deadline) stop("seconds elapsed");
            else if (receivers.stream().noneMatch(Thread::isAlive)) stop("receivers ended");
            else SendUlpCommand.sleep(Math.min(WAKE_MILLIS, Math.max(1, (Math.min(deadline, nextStats)
                    - System.nanoTime()) / 1_000_000)));
        }
        join(receivers);
        // Reading has stopped: the kernel's drops are counted up to now, and what is still queued is
        // taken off without decoding and reported as left unread, not as dropped.
        long dropsAtStop = udp == null ? Summary.UNKNOWN : UdpTable.drops(inode);
        summary.leftUnread(drained(udsDescriptor), drained(udpDescriptor));
        // set after the receivers handed their last batches over
        receiversDone = true;
        join(List.of(writer));
        if (udp != null) {
            summary.kernelDrops(dropsBefore == Summary.UNKNOWN || dropsAtStop == Summary.UNKNOWN ? Summary.UNKNOWN
                    : dropsAtStop - dropsBefore);
        }
        // the summary text goes to standard error in both modes; with --json the record stream has it too
        if (json) records.line(summary.json(stopReason).toString());
        records.flush();
        // Ctrl-C in a terminal leaves "^C" echoed at the end of a line: the summary starts on a line of its own.
        if (stopReason.equals("interrupted") && Native.isTerminal(2)) messages.line("");
        messages.line(summary.text(stopReason));
        if (capture != null) messages.line(capture.summary());
    }

    /** The datagrams left on a socket (none for -1), taken off; -1 where that failed. */
    private long drained(int descriptor) {
        if (descriptor < 0) return 0;
        try {
            return Native.drainQueue(descriptor, 1 << 20);
        } catch (IOException e) {
            messages.line("dgramlink-probe listen: cannot count what was left unread: " + Failure.reason(e));
            return -1;
        }
    }

    /** System.nanoTime() after that many seconds, Long.MAX_VALUE for none (or for centuries, which would overflow). */
    private static long deadline(double seconds) {
        long now = System.nanoTime();
        double nanos = seconds * 1e9;
        return seconds <= 0 || nanos >= (double) (Long.MAX_VALUE - now) ? Long.MAX_VALUE : now + (long) nanos;
    }

    private static void join(List<Thread> threads) {
        for (Thread thread : threads) {
            try {
                thread.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private synchronized void stop(String reason) {
        if (stopReason == null) stopReason = reason;
    }

    /**
     * A thread that sleeps in poll() until its socket is readable and then
     * takes its datagrams one by one as long as any is waiting. Only this
     * thread reads the socket, so a readable socket means a datagram is
     * waiting: when the library then returns nothing, it took that datagram
     * and dropped it. Records go to the writer thread, so that taking a burst
     * costs no more than the library's call and a queue entry per datagram.
     */
    private Thread receiver(String socket, int descriptor, long deadline) {
        Thread thread = new Thread(() -> {
            try {
                int fd = descriptor;
                boolean ulp = socket.equals("uds");
                ByteBuffer[] peekBuffer = capture == null ? null : ListenCapture.buffer();
                while (stopReason == null) {
                    // FIONREAD gives the next datagram's size; 0 is no datagram, or one of no bytes (poll tells).
                    int waiting = Native.queuedBytes(fd);
                    if (waiting == 0 && !Native.waitReadable(fd, 0)) {
                        // Lines no call explains, taken under the lock the calls hold, so that
                        // a line is never taken away from the other socket's call that wrote it.
                        synchronized (this) {
                            queueLibraryLines(null, libraryLines.take(), Instant.now());
                        }
                        handOver();
                        // Past the deadline too it goes on until told to stop, so that the stop has one reason.
                        long left = (deadline - System.nanoTime()) / 1_000_000;
                        if (!Native.waitReadable(fd, Math.max(1, Math.min(WAKE_MILLIS, left)))) continue;
                        waiting = Native.queuedBytes(fd);
                    }
                    // --pcap: the datagram looked at before the library takes it, written once it did.
                    Native.Peeked peeked = capture == null ? null : capture.peek(fd, peekBuffer);
                    synchronized (this) {
                        if (stopReason != null) return;
                        int size = FIONREAD_IS_NEXT_DATAGRAM ? waiting : -1;
                        if (ulp) takeUlp(size, descriptor);
                        else takeGpperfmon(size, descriptor, peeked);
                        if (summary.datagrams() == count) stop("count reached");
                    }
                    if (capture != null) {
                        capture.write(socket, peeked);
                        // A look or a write that failed ends the capture, and listen with it.
                        if (capture.failure() != null) stop("capture failed");
                    }
                }
            } catch (IOException e) {
                messages.line("dgramlink-probe listen: waiting on the " + socket + " socket failed: " + Failure.reason(e));
                stop("the " + socket + " socket failed");
            } catch (ProbeException e) {
                messages.line(e.getMessage());
                stop("the library failed");
            } catch (InterruptedException e) {
                stop("interrupted");
            } finally {
                try {
                    handOver();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "dgramlink-probe-" + socket);
        thread.setDaemon(true);
        return thread;
    }

    private void takeUlp(int waiting, int descriptor) throws ProbeException, InterruptedException {
        NimbrelPacket packet = service.receive(descriptor);
        if (packet == null) {
            queueLibraryLines("uds", libraryLines.take(), Instant.now());
            throw ProbeException.failed("dgramlink-probe listen: the library could not make a NimbrelPacket");
        }
        Received received = Received.ulp("uds", packet, waiting);
        // A decoded datagram comes without a line; anything else may have one, which goes first.
        if (received == null || received.kind != Received.Kind.ULP) {
            queueLibraryLines("uds", libraryLines.take(), received == null ? Instant.now() : received.time);
        }
        report(received);
    }

    private void takeGpperfmon(int waiting, int descriptor, Native.Peeked peeked) throws InterruptedException {
        // The library does not say who sent a packet: the probe looks first and leaves it for the library.
        String sender = peeked != null ? peeked.ipSender() : Native.nextSender(descriptor);
        NodeMetric metric = service.receiveGpperfmon(descriptor);
        Received received = Received.gpperfmon("udp", metric);
        if (received != null && received.kind == Received.Kind.GPPERFMON) {
            report(received.from(sender));
            return;
        }
        List<String> lines = libraryLines.take();
        if (received == null) {
            String line = lines.isEmpty() ? null : lines.get(lines.size() - 1);
            int failed = line == null ? 0 : receiveErrno(line);
            received = failed != 0 ? Received.failedGpperfmon("udp", failed)
                    : Received.droppedGpperfmon("udp", waiting, line);
        }
        queueLibraryLines("udp", lines, received.time);
        report(received.from(sender));
    }

    /** The errno of the library's "errno: N text" line, 0 for any other line. */
    private static int receiveErrno(String line) {
        if (!line.startsWith("errno: ")) return 0;
        int end = line.indexOf(' ', "errno: ".length());
        try {
            return Integer.parseInt(line.substring("errno: ".length(), end < 0 ? line.length() : end));
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    /** A line the library wrote, when, and during a call on which socket (null: none known). */
    private record LibraryLine(Instant time, String socket, String text) {}

    /**
     * Queues the lines the library wrote during the call just made, ahead of
     * the record of its datagram and with that record's time.
     */
    private void queueLibraryLines(String socket, List<String> lines, Instant time) throws InterruptedException {
        for (String line : lines) {
            summary.libraryLine();
            queue(new LibraryLine(time, socket, line));
        }
    }

    private void report(Received received) throws InterruptedException {
        if (received == null) return;
        summary.count(received);
        queue(received);
    }

    private void queue(Object item) throws InterruptedException {
        List<Object> items = batch.get();
        items.add(item);
        if (items.size() >= BATCH) handOver();
    }

    /** Gives this thread's batch to the writer. */
    private void handOver() throws InterruptedException {
        List<Object> items = batch.get();
        if (items.isEmpty()) return;
        queue.put(items);
        batch.set(new ArrayList<>());
    }

    /**
     * The writer thread: formats and writes what the receivers queued, in
     * their order, and flushes whenever the queue runs empty. It ends once the
     * receivers have ended and the queue is empty.
     */
    private void write() {
        try {
            while (true) {
                List<Object> items = queue.poll(WAKE_MILLIS, TimeUnit.MILLISECONDS);
                if (items == null) {
                    if (receiversDone && queue.isEmpty()) return;
                    continue;
                }
                for (Object item : items) {
                    if (item instanceof Received received) {
                        records.line(json ? received.json(preview).toString()
                                : hex ? received.text(preview) + Received.hexDump(received.payload())
                                : received.text(preview));
                    } else if (item instanceof LibraryLine line) {
                        writeLibraryLine(line);
                    }
                }
                if (queue.isEmpty()) records.flush();
            }
        } catch (InterruptedException e) {
            records.flush();
        }
    }

    private void writeLibraryLine(LibraryLine line) {
        if (json) {
            Json record = new Json().put("time", Received.isoTime(line.time()));
            if (line.socket() != null) record.put("socket", line.socket());
            records.line(record.put("kind", "library-line").put("line", line.text()).toString());
        } else {
            messages.line(Received.clockTime(line.time()) + " "
                    + (line.socket() == null ? "" : line.socket() + " ") + "library: " + line.text());
        }
    }

    /** Sizes the UDP socket's receive buffer when asked; returns the size it has, -1 where unknown. */
    private static int udpBuffer(int descriptor, int bytes) throws ProbeException {
        try {
            if (bytes > 0) Native.askReceiveBuffer(descriptor, bytes);
            return Native.receiveBufferSize(descriptor);
        } catch (IOException e) {
            if (bytes > 0) {
                throw ProbeException.failed("dgramlink-probe listen: cannot set the UDP receive buffer to " + bytes
                        + " bytes: " + Failure.reason(e));
            }
            return -1;
        }
    }

    /** The library's lines of the set-up, written at once (no writer runs yet). */
    private void drainLibraryLines() {
        for (String line : libraryLines.take()) {
            summary.libraryLine();
            writeLibraryLine(new LibraryLine(Instant.now(), null, line));
        }
    }

    private void announce(SocketAddressUds uds, HostPort udp, int boundPort, int receiveBuffer) {
        String library = Library.loaded().toString();
        if (json) {
            Json event = new Json().put("event", "listening").put("library", library);
            if (uds != null) event.put("uds", uds.path());
            if (udp != null) {
                event.put("udpHost", udp.host()).put("udpPort", boundPort >= 0 ? boundPort : udp.port());
                if (receiveBuffer >= 0) event.put("udpReceiveBuffer", receiveBuffer);
            }
            records.line(event.toString());
        }
        StringBuilder line = new StringBuilder("dgramlink-probe listen: listening");
        if (uds != null) line.append(" on uds ").append(uds.path());
        if (udp != null) {
            line.append(uds != null ? " and" : " on").append(" udp ").append(udp);
            if (boundPort >= 0 && boundPort != udp.port()) {
                // A sender on this machine reaches a socket bound to every address through loopback.
                String to = udp.host().equals("0.0.0.0") ? "127.0.0.1" : udp.host().equals("::") ? "::1" : udp.host();
                line.append(" (port ").append(boundPort).append("; senders: --to ")
                    .append(new HostPort(to, boundPort)).append(')');
            }
            if (receiveBuffer >= 0) line.append(", receive buffer ").append(receiveBuffer).append(" bytes");
        }
        messages.line(line.append(" with ").append(library).append("; Ctrl-C stops").toString());
        if (udp != null) {
            String reach = Endpoints.reachableFromOutside(udp.host());
            if (reach != null) {
                messages.line("dgramlink-probe listen: warning: --udp " + udp + " " + reach + ": anyone who can reach"
                        + " port " + (boundPort >= 0 ? boundPort : udp.port()) + " there can feed the agent forged"
                        + " records; 127.0.0.1 (or ::1) keeps it to this machine");
            }
        }
    }

    private static boolean isRoot() {
        try {
            return new com.sun.security.auth.module.UnixSystem().getUid() == 0;
        } catch (RuntimeException | LinkageError e) {
            return false;
        }
    }

    private static String octal(Set<PosixFilePermission> permissions) {
        int bits = 0;
        for (PosixFilePermission permission : permissions) bits |= bit(permission);
        return String.format("%04o", bits);
    }

    /** The mode bit of a permission: OWNER_READ is 0400, down to OTHERS_EXECUTE, 0001. */
    private static int bit(PosixFilePermission permission) {
        return 1 << (8 - permission.ordinal());
    }
}
