package io.velmora.tolvik.agent.ulp.probe;

/**
 * dgramlink-probe: watch and inject the traffic that libdgramlink receives,
 * decodes and sends, through the library as the agent loads it.
 */
public final class Probe {
    static final String HELP = """
        usage: dgramlink-probe COMMAND [OPTIONS]

        Watches and injects the datagrams that libdgramlink receives, decodes and
        sends, using the library the way the agent does (SocketService, loaded
        with System.load).

        Commands:
          listen          bind a UNIX-domain and/or a UDP socket and print every
                          ULP datagram and gpperfmon packet the library decodes
          send-ulp        send ULP packets to a peer's socket path (socket, send)
          send-number     send number datagrams to a peer's socket path (socket,
                          sendto); no ULP: an agent's ULP socket rejects them
          send-gpperfmon  send gpperfmon executor packets to a UDP host and port
          replay          send the datagrams of a capture (listen --pcap) again,
                          to a socket path or a UDP host and port
          demo            the whole job in one process, checked; exits 0 only when
                          every datagram came back as expected

        "dgramlink-probe COMMAND --help" tells more about each; "dgramlink-probe
        --version" tells the release's version and commit and this platform's
        library target.

        The library is looked for in: --library PATH, $DGRAMLINK_LIBRARY, the
        jar's own copy for this platform (java -jar dgramlink-probe.jar), the
        build tree's lib/ directory (bin/dgramlink-probe builds it when needed).
        The library writes its own diagnostic lines to standard output: listen
        takes them off it (see dgramlink-probe listen --help); the senders and
        the demo show them between their own lines.

        Exit status: 0 success, 1 a system call, the library or the traffic
        failed, 2 bad arguments.
        """;

    private Probe() {}

    public static void main(String[] words) {
        int status;
        try {
            status = run(words);
        } catch (ProbeException e) {
            System.err.println(e.getMessage());
            status = e.status();
        } catch (UnsatisfiedLinkError e) {
            System.err.println("dgramlink-probe: the library " + Library.loaded() + " lacks a native method: "
                    + e.getMessage());
            status = ProbeException.FAILED;
        }
        System.err.flush();
        System.exit(status);
    }

    static int run(String[] words) throws ProbeException {
        Platform.requireJarTarget();
        if (words.length == 1 && words[0].equals("--version")) {
            System.out.println(version());
            return 0;
        }
        if (words.length == 0) {
            System.err.print(HELP);
            return ProbeException.BAD_ARGUMENTS;
        }
        String command = words[0];
        if (command.equals("--help") || command.equals("-h") || command.equals("help")) {
            if (words.length > 1) return help(words[1]);
            System.out.print(HELP);
            return 0;
        }
        if (Options.wantsHelp(words, 1)) return help(command);
        return switch (command) {
            case "listen" -> ListenCommand.run(words);
            case "send-ulp" -> SendUlpCommand.run(words);
            case "send-number" -> SendNumberCommand.run(words);
            case "send-gpperfmon" -> SendGpperfmonCommand.run(words);
            case "replay" -> ReplayCommand.run(words);
            case "demo" -> DemoCommand.run(words);
            default -> throw unknown(command);
        };
    }

    /** "dgramlink-probe 0.1.0 (commit 0123abc), library linux_x86_64". */
    static String version() {
        String release = Platform.resource(Platform.RELEASE);
        String version = "from a checkout (no release)";
        if (release != null) {
            String number = field(release, "version");
            String commit = field(release, "commit");
            version = number + " (commit " + commit + ")";
        }
        String target = Platform.target();
        return "dgramlink-probe " + version + ", library " + (target == null ? "for no known target" : target);
    }

    private static String field(String text, String name) {
        return text.lines().filter(line -> line.startsWith(name + " ")).map(line -> line.substring(name.length() + 1))
                .findFirst().orElse("unknown");
    }

    private static int help(String command) throws ProbeException {
        String text = switch (command) {
            case "listen" -> ListenCommand.HELP;
            case "send-ulp" -> SendUlpCommand.HELP;
            case "send-number" -> SendNumberCommand.HELP;
            case "send-gpperfmon" -> SendGpperfmonCommand.HELP;
            case "replay" -> ReplayCommand.HELP;
            case "demo" -> DemoCommand.HELP;
            default -> throw unknown(command);
        };
        System.out.print(text);
        System.out.flush();
        return 0;
    }

    private static ProbeException unknown(String command) {
        return ProbeException.usage("dgramlink-probe: unknown command '" + command
                + "' (commands: listen, send-ulp, send-number, send-gpperfmon, replay, demo; see dgramlink-probe --help)");
    }
}
