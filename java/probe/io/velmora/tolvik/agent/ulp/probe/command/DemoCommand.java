package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.LibraryTextConstants;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.Converters;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.cli.SharedOptions;
import io.velmora.tolvik.agent.ulp.probe.demo.DemoRun;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;

/**
 * demo: the library's whole job in one process. It binds a UNIX-domain socket
 * in a fresh temporary directory and a UDP socket on 127.0.0.1, sends ULP
 * packets through the library's client socket and gpperfmon packets through
 * the JDK, receives them through the library, and checks every decoded field
 * against what was sent.
 */
@Command(name = "demo", sortOptions = false, synopsisHeading = "usage: ",
        header = "the whole job in one process, checked; exits 0 only when every datagram came back as expected",
        // A synopsis of its own: picocli's would list every option, where this one names the kinds of word;
        // "usage: " in lower case, as the tool's lines are.
        customSynopsis = "${COMMAND-FULL-NAME} [--library PATH] [--timeout SECONDS]",
        description = {
            "",
            "Runs the library's whole job in one process, with built-in defaults:",
            "  - binds a UNIX-domain datagram socket in a fresh temporary directory",
            "    (serverSocketUds) and a UDP socket on 127.0.0.1 at a free port",
            "    (serverSocketUdp);",
            "  - connects a client socket to the first (socket) and sends ULP packets",
            "    of one and of several datagrams (send), one malformed ULP datagram",
            "    and one number datagram (sendto), receiving as it goes (receive);",
            "  - sends type-4 gpperfmon packets and one with a wrong magic number to",
            "    the UDP socket with the JDK and receives them (receiveGpperfmon);",
            "  - prints what was decoded and a summary, closes every descriptor and",
            "    removes the socket file and the directory.",
            "",
            "Each line of a received datagram ends in \"ok\" when every decoded field is",
            "what was sent (or the error is the one expected), else in \"MISMATCH\".",
            "The library's own diagnostic lines appear between them on standard output",
            "(\"" + LibraryTextConstants.DESCRIPTOR_LINE + "N\", \"" + LibraryTextConstants.ITEM_FOR_SENDING_LINE + "4242\", \"" + LibraryTextConstants.ERRNO_FORM
                    + "71 Protocol error\",",
            "the gpperfmon magic line): they are expected."},
        optionListHeading = "%nOptions:%n")
public final class DemoCommand extends CommandModel {
    @Mixin
    SharedOptions.LibraryChoice library;
    @Option(names = "--timeout", paramLabel = "SECONDS", converter = Converters.Seconds.class, defaultValue = "30",
            description = "give up after this long (default ${DEFAULT-VALUE})")
    double timeout;

    @Override
    public Integer call() throws ProbeException {
        return DemoRun.run(library.path(), timeout).code();
    }

    @Override
    public ExitStatusSection exitStatuses() {
        return ExitStatusSection.first(ExitStatus.SUCCESS, "only when every datagram sent came back as expected")
                .then(ExitStatus.FAILURE, "when one did not, or a socket or the library failed")
                .then(ExitStatus.BAD_ARGUMENTS, "for bad arguments");
    }
}
