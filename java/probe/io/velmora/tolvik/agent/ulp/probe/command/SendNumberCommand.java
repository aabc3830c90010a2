package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Library;
import io.velmora.tolvik.agent.ulp.probe.LibraryTextConstants;
import io.velmora.tolvik.agent.ulp.probe.Lifecycle;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.SocketAddressUds;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.cli.SharedOptions;
import io.velmora.tolvik.agent.ulp.probe.cli.WholeNumbers;
import io.velmora.tolvik.agent.ulp.probe.sockets.Client;

import io.velmora.tolvik.agent.ulp.jni.SocketService;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

import java.util.List;

/** send-number: connect to a peer's socket path and send numbers with the library's sendto. */
@Command(name = "send-number", sortOptions = false, synopsisHeading = "usage: ",
        header = "send number datagrams to a peer's socket path (socket, sendto); no ULP: an agent's ULP socket rejects them",
        // A synopsis of its own: picocli's would list every option, where this one names the kinds of word;
        // "usage: " in lower case, as the tool's lines are.
        customSynopsis = "${COMMAND-FULL-NAME} --to PATH [OPTIONS] NUMBER...",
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
            "Standard output carries the library's own lines as well: \"" + LibraryTextConstants.DESCRIPTOR_LINE + "N\"",
            "when it connects and \"" + LibraryTextConstants.ITEM_FOR_SENDING_LINE + "NUMBER\" for every number."})
public final class SendNumberCommand extends CommandModel {
    @Option(names = "--to", required = true, paramLabel = "PATH", converter = Converters.SocketPath.class,
            description = "the peer's socket file")
    SocketAddressUds to;
    @Mixin
    SharedOptions.Interval interval;
    @Mixin
    SharedOptions.LibraryChoice library;
    @Parameters(paramLabel = "NUMBER", arity = "1..*", converter = WholeNumbers.SendtoNumber.class,
            description = "a whole number of at most 8 characters, -9999999..99999999")
    List<Long> numbers;

    @Override
    public Integer call() throws ProbeException {
        return send(this).code();
    }

    @Override
    public String missingOption(String option) {
        return option.equals("--to") ? "needs a socket path: --to PATH" : super.missingOption(option);
    }

    @Override
    public ExitStatusSection exitStatuses() {
        return ExitStatusSection.first(ExitStatus.SUCCESS, "when every number was sent")
                .and(ExitStatus.FAILURE, "when the connection or a send failed")
                .and(ExitStatus.BAD_ARGUMENTS, "for bad arguments");
    }

    private static ExitStatus send(SendNumberCommand options) throws ProbeException {
        SocketAddressUds peer = options.to;
        List<Long> numbers = options.numbers;
        SocketService service = Library.load(options.library.path());
        LineOutput out = LineOutput.standardOutput();
        Lifecycle lifecycle = new Lifecycle();
        try {
            int descriptor = Client.connect(service, peer, lifecycle);
            for (int i = 0; i < numbers.size() && !lifecycle.stopRequested(); i++) {
                long number = numbers.get(i);
                int sent = service.sendto(descriptor, number);
                if (sent != 8) {
                    throw ProbeException.failed(options.prefix() + "sendto of " + number + " to " + peer.path()
                            + " gave " + sent + " (the library's line above has the errno)");
                }
                out.line("sent number " + number + " to " + peer.path() + " (8 bytes)");
                if (i + 1 < numbers.size()) options.interval.pause();
            }
            return ExitStatus.SUCCESS;
        } finally {
            lifecycle.finish();
        }
    }
}
