package io.velmora.tolvik.agent.ulp.probe.dissector;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.OwnedFile;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;

/**
 * The Wireshark dissector that comes with the tool (the jar's copy of
 * tools/wireshark/dgramlink.lua, the build's probe data from a checkout):
 * read, printed whole, or installed into Wireshark's personal Lua plugins
 * folder.
 */
public final class DissectorScript {
    private DissectorScript() {}

    /** Where the jar and the build's probe data hold it. */
    public static final String RESOURCE = "/dgramlink-probe/dgramlink.lua";
    public static final String FILE_NAME = "dgramlink.lua";

    /** The dissector's bytes, as the jar (or the build's probe data) holds them. */
    public static byte[] read() throws ProbeException {
        String prefix = Usage.prefix();
        try (InputStream stream = DissectorScript.class.getResourceAsStream(RESOURCE)) {
            if (stream == null) {
                throw ProbeException.failed(prefix + "this build holds no dissector (" + RESOURCE.substring(1)
                        + "): the jar carries it, and so does a build tree's probe data");
            }
            return stream.readAllBytes();
        } catch (IOException e) {
            throw ProbeException.failed(prefix + "cannot read " + RESOURCE.substring(1) + ": " + Failure.reason(e));
        }
    }

    /** Writes it to descriptor 1 whole; a pipe whose reader went away (| head) ends it as for listen, with 0. */
    public static ExitStatus print(byte[] script) throws ProbeException {
        String prefix = Usage.prefix();
        try {
            OutputStream out = new FileOutputStream(FileDescriptor.out);
            out.write(script);
            out.flush();
        } catch (IOException e) {
            if (LineOutput.isPipe(Paths.get("/dev/fd/1"))) return ExitStatus.SUCCESS;
            throw ProbeException.failed(prefix + "cannot write the dissector to standard output: " + Failure.reason(e));
        }
        return ExitStatus.SUCCESS;
    }

    /** $HOME/.local/lib/wireshark/plugins: Wireshark's personal plugins folder, under the HOME it reads too. */
    private static Path pluginsFolder() {
        String home = System.getenv("HOME");
        if (home == null || home.isEmpty()) home = System.getProperty("user.home");
        return Paths.get(home, ".local", "lib", "wireshark", "plugins");
    }

    /**
     * Writes the dissector next to its destination under a temporary name,
     * readable by every user (Wireshark may run as another), and renames it
     * into place, so that Wireshark never loads half a file.
     */
    public static ExitStatus install(byte[] script, boolean force) throws ProbeException {
        String prefix = Usage.prefix();
        Path folder = pluginsFolder();
        Path destination = folder.resolve(FILE_NAME);
        if (Files.exists(destination, LinkOption.NOFOLLOW_LINKS)) {
            if (!Files.isRegularFile(destination, LinkOption.NOFOLLOW_LINKS) && !force) {
                throw Usage.refused(destination + " exists and is not a regular file; nothing was"
                        + " written (give --force to replace it)");
            }
            if (sameBytes(destination, script)) {
                System.out.println(prefix + destination + " is this dissector already; nothing was written");
                return ExitStatus.SUCCESS;
            }
            if (!force) {
                throw Usage.refused(destination + " exists and differs from this dissector; nothing"
                        + " was written (give --force to overwrite it)");
            }
        }
        OwnedFile partial = null;
        try {
            Files.createDirectories(folder);
            partial = OwnedFile.noted(Files.createTempFile(folder, "." + FILE_NAME + "-", ".partial"));
            try (OutputStream out = Files.newOutputStream(partial.path(), StandardOpenOption.WRITE,
                    StandardOpenOption.TRUNCATE_EXISTING)) {
                out.write(script);
            }
            Files.setPosixFilePermissions(partial.path(), PosixFilePermissions.fromString("rw-r--r--"));
            Files.move(partial.path(), destination, StandardCopyOption.ATOMIC_MOVE,
                    StandardCopyOption.REPLACE_EXISTING);
            partial = null;
        } catch (IOException | UnsupportedOperationException e) {
            throw ProbeException.failed(prefix + "cannot install the dissector as " + destination + ": "
                    + Failure.reason(e) + "; nothing was installed");
        } finally {
            // A hidden file of ours left by a failure goes, if it is still ours; the failure was said already.
            if (partial != null) partial.remove();
        }
        System.out.println(prefix + "installed " + destination + " (Wireshark and tshark load it at their next"
                + " start; tshark -G plugins lists it)");
        return ExitStatus.SUCCESS;
    }

    private static boolean sameBytes(Path file, byte[] script) {
        try {
            return Files.size(file) == script.length && Arrays.equals(Files.readAllBytes(file), script);
        } catch (IOException e) {
            return false;
        }
    }
}
