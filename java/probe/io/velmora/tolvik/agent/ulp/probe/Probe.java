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
          demo            the whole job in one process, checked; exits 0 only when
                          every datagram came back as expected

        "dgramlink-probe COMMAND --help" tells more about each.

        The library is looked for in: --library PATH, $DGRAMLINK_LIBRARY, the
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
            case "demo" -> DemoCommand.run(words);
            default -> throw unknown(command);
        };
    }

    private static int help(String command) throws ProbeException {
        String text = switch (command) {
            case "listen" -> ListenCommand.HELP;
            case "send-ulp" -> SendUlpCommand.HELP;
            case "send-number" -> SendNumberCommand.HELP;
            case "send-gpperfmon" -> SendGpperfmonCommand.HELP;
            case "demo" -> DemoCommand.HELP;
            default -> throw unknown(command);
        };
        System.out.print(text);
        System.out.flush();
        return 0;
    }

    private static ProbeException unknown(String command) {
        return ProbeException.usage("dgramlink-probe: unknown command '" + command
                + "' (commands: listen, send-ulp, send-number, send-gpperfmon, demo; see dgramlink-probe --help)");
    }
}
