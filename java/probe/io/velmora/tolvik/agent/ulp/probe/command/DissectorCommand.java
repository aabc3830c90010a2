package io.velmora.tolvik.agent.ulp.probe.command;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.cli.CommandModel;
import io.velmora.tolvik.agent.ulp.probe.cli.ExitStatusSection;
import io.velmora.tolvik.agent.ulp.probe.dissector.DissectorScript;

import picocli.CommandLine.Command;
import picocli.CommandLine.Option;

/**
 * dissector: the Wireshark dissector that comes with the tool (the jar's copy
 * of tools/wireshark/dgramlink.lua, the build's probe data from a checkout),
 * printed, or installed into Wireshark's personal Lua plugins folder.
 */
@Command(name = "dissector", sortOptions = false, synopsisHeading = "usage: ",
        header = "print the Wireshark dissector for captures (listen --pcap), or install it for Wireshark and tshark",
        // A synopsis of its own: picocli's would list every option, where this one names the kinds of word;
        // "usage: " in lower case, as the tool's lines are.
        customSynopsis = "${COMMAND-FULL-NAME} [--install [--force]]",
        description = {
            "",
            "Prints the Lua dissector that decodes listen's captures in Wireshark and",
            "tshark (ULP datagrams on the UNIX-domain socket's interface, gpperfmon",
            "packets on the UDP socket's), the one this tool was released with, to",
            "standard output:",
            "  dgramlink-probe dissector > dgramlink.lua",
            "  tshark -X lua_script:dgramlink.lua -r CAPTURE",
            "With --install it goes into Wireshark's personal Lua plugins folder,",
            "$HOME/.local/lib/wireshark/plugins/dgramlink.lua (Linux and macOS), where",
            "Wireshark and tshark load it at their next start; 'tshark -G plugins'",
            "lists it then. A different file already there is refused unless --force;",
            "the same one is left as it is."},
        optionListHeading = "%nOptions:%n")
public final class DissectorCommand extends CommandModel {
    @Option(names = "--install", description = "copy it into $HOME/.local/lib/wireshark/plugins/ (made if missing) instead of printing it")
    boolean install;
    @Option(names = "--force", description = "with --install: overwrite a different " + DissectorScript.FILE_NAME + " there")
    boolean force;

    @Override
    public Integer call() throws ProbeException {
        if (force && !install) throw refused("--force goes with --install");
        byte[] script = DissectorScript.read();
        return (install ? DissectorScript.install(script, force) : DissectorScript.print(script)).code();
    }

    @Override
    public ExitStatusSection exitStatuses() {
        return ExitStatusSection.first(ExitStatus.SUCCESS, "when it was printed or installed (or was installed already)")
                .then(ExitStatus.FAILURE, "when it cannot be read or written")
                .then(ExitStatus.BAD_ARGUMENTS,
                        "for bad arguments (a different file at the destination without --force among them)");
    }
}
