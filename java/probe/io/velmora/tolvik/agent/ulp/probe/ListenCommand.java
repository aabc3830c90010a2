package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.NimbrelPacket;
import io.velmora.tolvik.agent.ulp.jni.SocketService;

import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/** listen: bind the sockets, poll them without blocking, print each record, summarise on exit. */
final class ListenCommand {
    static final String HELP = """
        usage: dgramlink-probe listen [SOCKETS] [OPTIONS]

        Binds the sockets the agent binds, polls them without waiting (receive for
        the UNIX-domain socket, receiveGpperfmon for the UDP socket), backs off from
        1 ms to 20 ms while both are idle, and prints one line per datagram: the
        time, the socket (uds or udp) and what the library decoded, or the error
        (with its errno) that it reported. Stops on Ctrl-C, SIGTERM, --count or
        --seconds, prints a summary (records and bytes per kind, errors by errno,
        datagrams/s), closes its descriptors and removes its socket file. (A
        listener that a script starts in the background with '&' inherits an
        ignored SIGINT from the shell: stop that one with kill PID, SIGTERM.)

        Sockets (at least one):
          --uds PATH              UNIX-domain datagram socket at PATH (a stale file
                                  there is removed first, as the library does)
          --dir DIR --name FILE   the same, given as the library takes it
          --udp HOST:PORT         UDP socket for gpperfmon packets ([::1]:PORT for
                                  IPv6; port 0 takes a free port, shown on Linux)
          --udp-host HOST --udp-port PORT   the same, apart (HOST defaults to
                                  127.0.0.1; PORT may be a service name)

        Options:
          --json                  one JSON object per line instead of text
          --output FILE           write the records to FILE instead of standard output
          --count N               stop after N datagrams
          --seconds S             stop after S seconds (fractions allowed)
          --preview BYTES         payload bytes shown as hex and text (default 16)
          --library PATH          the library to load (else DGRAMLINK_LIBRARY, else
                                  the build tree's lib/ directory)

        Standard output also carries the library's own diagnostic lines, which it
        writes straight to descriptor 1 (for instance "errno: 71 Protocol error"
        for a malformed ULP datagram, or the gpperfmon magic, version and type
        lines). The tool writes each of its lines whole, so lines never mix; with
        --json every line of the tool starts with '{' and the library's never do:
        filter with grep '^{', or use --output FILE to keep the records apart.

        A gpperfmon packet that the library drops (too short, a wrong magic number
        or type, a type other than 4) shows only as the library's line: it makes
        no record and is not counted in the summary.

        JSON lines: {"event":"listening",...} first, then one record per datagram
        with "kind" ulp, ulp-error, gpperfmon, gpperfmon-rejected or receive-error,
        and {"event":"summary",...} last.

        Exit status: 0 when stopped, 1 when a socket cannot be bound or the
        library fails, 2 for bad arguments.
        """;

    private ListenCommand() {}

    static int run(String[] words) throws ProbeException {
        Options options = Options.parse("listen", words, 1,
                Set.of("uds", "dir", "name", "udp", "udp-host", "udp-port", "output", "count", "seconds",
                        "preview", "library"),
                Set.of("json"), false);
        SocketAddressUds uds = options.uds("uds", false);
        String[] udp = options.hostPort("udp", "udp-host", "udp-port", "127.0.0.1");
        if (uds == null && udp == null) {
            throw options.usage("needs a socket: --uds PATH and/or --udp HOST:PORT");
        }
        long count = options.integer("count", -1, 1, Long.MAX_VALUE);
        double seconds = options.seconds("seconds", -1);
        int preview = (int) options.integer("preview", 16, 0, UlpDatagrams.MAX_DATAGRAM);
        boolean json = options.flag("json");

        SocketService service = Library.load(options.text("library", null));
        LineOutput out = options.has("output") ? LineOutput.file(Paths.get(options.text("output", null)))
                                               : LineOutput.standardOutput();
        Lifecycle lifecycle = new Lifecycle();
        lifecycle.onExit(out::close);
        try {
            int udsDescriptor = -1;
            int udpDescriptor = -1;
            List<String> notes = new ArrayList<>();
            if (uds != null) udsDescriptor = Endpoints.openUds(service, uds, lifecycle);
            if (udp != null) udpDescriptor = Endpoints.openUdp(service, udp[0], udp[1], lifecycle, notes);
            for (String note : notes) System.err.println("dgramlink-probe listen: note: " + note);

            int boundPort = udpDescriptor >= 0 ? Endpoints.boundUdpPort(udpDescriptor) : -1;
            announce(out, json, uds, udp, boundPort);

            Summary summary = new Summary();
            String reason = poll(service, udsDescriptor, udpDescriptor, out, json, preview, count, seconds, summary,
                    lifecycle);
            out.line(json ? summary.json(reason).toString() : summary.text(reason));
            return 0;
        } finally {
            lifecycle.finish();
        }
    }

    private static void announce(LineOutput out, boolean json, SocketAddressUds uds, String[] udp, int boundPort) {
        String library = Library.loaded().toString();
        if (json) {
            Json event = new Json().put("event", "listening").put("library", library);
            if (uds != null) event.put("uds", uds.path());
            if (udp != null) {
                event.put("udpHost", udp[0]).put("udpPort", udp[1]);
                if (boundPort >= 0) event.put("udpBoundPort", boundPort);
            }
            out.line(event.toString());
            return;
        }
        StringBuilder line = new StringBuilder("listening");
        if (uds != null) line.append(" on uds ").append(uds.path());
        if (udp != null) {
            line.append(uds != null ? " and" : " on").append(" udp ").append(udp[0]).append(':').append(udp[1]);
            if (boundPort >= 0 && !udp[1].equals(Integer.toString(boundPort))) {
                line.append(" (port ").append(boundPort).append(')');
            }
        }
        out.line(line.append(" with ").append(library).append("; Ctrl-C stops").toString());
    }

    /** Polls until told to stop; returns why it stopped. */
    private static String poll(SocketService service, int uds, int udp, LineOutput out, boolean json, int preview,
                               long count, double seconds, Summary summary, Lifecycle lifecycle)
            throws ProbeException {
        long deadline = seconds > 0 ? System.nanoTime() + (long) (seconds * 1e9) : Long.MAX_VALUE;
        Backoff backoff = new Backoff();
        while (true) {
            if (lifecycle.stopRequested()) return "interrupted";
            if (out.broken()) return "output closed";
            if (System.nanoTime() >= deadline) return "seconds elapsed";
            boolean took = false;
            if (uds >= 0) {
                NimbrelPacket packet = service.receive(uds);
                if (packet == null) throw ProbeException.failed("dgramlink-probe listen: the library could not make a NimbrelPacket");
                took |= report(Received.ulp("uds", packet), out, json, preview, summary);
                if (summary.datagrams() == count) return "count reached";
            }
            if (udp >= 0) {
                took |= report(Received.gpperfmon("udp", service.receiveGpperfmon(udp)), out, json, preview, summary);
                if (summary.datagrams() == count) return "count reached";
            }
            if (took) {
                backoff.reset();
            } else {
                backoff.pause();
            }
        }
    }

    /** Prints and counts one result; true when a datagram was taken from a socket. */
    private static boolean report(Received received, LineOutput out, boolean json, int preview, Summary summary) {
        if (received == null) return false;
        summary.count(received);
        out.line(json ? received.json(preview).toString() : received.text(preview));
        return received.kind != Received.Kind.RECEIVE_ERROR;
    }

    /** Sleeps 1 ms after the first idle round, doubling up to 20 ms. */
    static final class Backoff {
        private long millis = 1;

        void reset() {
            millis = 1;
        }

        void pause() {
            try {
                Thread.sleep(millis);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            millis = Math.min(millis * 2, 20);
        }
    }
}
