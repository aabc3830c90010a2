package io.velmora.tolvik.agent.ulp.probe;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.util.ArrayList;
import java.util.List;

/** send-number: connect to a peer's socket path and send numbers with the library's sendto. */
final class SendNumberCommand {
    @Command(name = "send-number", sortOptions = false, synopsisHeading = "usage: ",
            header = "send number datagrams to a peer's socket path (socket, sendto); no ULP: an agent's ULP socket rejects them",
            customSynopsis = "dgramlink-probe send-number --to PATH [OPTIONS] NUMBER...",
            description = {
                "",
                "Connects to the peer's socket path with the library's socket() and sends",
                "each NUMBER with its sendto(): one datagram of 8 bytes holding the number's",
                "decimal text, ended by a zero byte when it is shorter than 8 characters.",
                "A number datagram is no ULP datagram: the agent's receive rejects it as",
                "a protocol error (EPROTO), and so does a listen on that path. It is no",
                "way to feed an agent's ULP socket (send-ulp is); it exercises sendto."},
            parameterListHeading = "%nArguments:%n", optionListHeading = "%nOptions:%n",
            footer = {
                "",
                "Standard output carries the library's own lines as well: \"UNIX: sockfd = N\"",
                "when it connects and \"item_for_sending: NUMBER\" for every number.",
                "",
                "Exit status: 0 when every number was sent, 1 when the connection or a send",
                "failed, 2 for bad arguments."})
    static final class Cli extends CommandModel {
        @Option(names = "--to", paramLabel = "PATH", description = "the peer's socket file")
        String to;
        @Option(names = "--interval", paramLabel = "MS", description = "pause between numbers (default 0)")
        String interval;
        @Option(names = "--library", paramLabel = "PATH", description = "the library to load")
        String library;
        @Parameters(paramLabel = "NUMBER", arity = "0..*",
                description = "a whole number of at most 8 characters, -9999999..99999999")
        List<String> numbers;
        Cli() {
            super(true, SendNumberCommand::run);
        }
    }

    static final long SMALLEST = -9_999_999L;
    static final long LARGEST = 99_999_999L;

    private SendNumberCommand() {}

    static int run(Options options) throws ProbeException {
        SocketAddressUds peer = options.uds("to", true);
        long interval = options.integer("interval", 0, 0, 3_600_000);
        if (options.positionals().isEmpty()) throw options.usage("needs at least one NUMBER");
        List<Long> numbers = new ArrayList<>();
        for (String word : options.positionals()) {
            numbers.add(options.parseInteger("NUMBER", word, SMALLEST, LARGEST));
        }

        SocketService service = Library.load(options.text("library", null));
        LineOutput out = LineOutput.standardOutput();
        Lifecycle lifecycle = new Lifecycle();
        try {
            int descriptor = Client.connect(service, peer, lifecycle);
            for (int i = 0; i < numbers.size() && !lifecycle.stopRequested(); i++) {
                long number = numbers.get(i);
                int sent = service.sendto(descriptor, number);
                if (sent != 8) {
                    throw ProbeException.failed("dgramlink-probe send-number: sendto of " + number + " to " + peer.path()
                            + " gave " + sent + " (the library's line above has the errno)");
                }
                out.line("sent number " + number + " to " + peer.path() + " (8 bytes)");
                if (interval > 0 && i + 1 < numbers.size()) SendUlpCommand.sleep(interval);
            }
            return 0;
        } finally {
            lifecycle.finish();
        }
    }
}
