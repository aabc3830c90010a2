package io.velmora.tolvik.agent.ulp.probe.replay;

import io.velmora.tolvik.agent.ulp.probe.ExitStatus;
import io.velmora.tolvik.agent.ulp.probe.Failure;
import io.velmora.tolvik.agent.ulp.probe.LineOutput;
import io.velmora.tolvik.agent.ulp.probe.ProbeException;
import io.velmora.tolvik.agent.ulp.probe.TextEscape;
import io.velmora.tolvik.agent.ulp.probe.Usage;

import io.velmora.tolvik.agent.ulp.capture.PcapngFormatException;
import io.velmora.tolvik.agent.ulp.capture.PcapngReader;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Opening replay's capture: a file, a FIFO (with a thread that tells when no
 * writer has come), or standard input; a capture that cannot be read is
 * refused with the reason.
 */
public final class CaptureInput {
    private CaptureInput() {}

    /**
     * The capture, read as a stream when it is standard input (-) or a FIFO,
     * with a line on standard error while no writer has given it anything.
     */
    public static PcapngReader open(String fileText, Path file, ReplayTally tally) throws ProbeException {
        try {
            if (fileText.equals("-")) {
                FileInputStream in = new FileInputStream(FileDescriptor.in);
                tally.arm();
                // Standard input from a regular file is read as that file: its size holds the claims.
                if (standardInputIsARegularFile()) return PcapngReader.open(in.getChannel());
                if (in.available() == 0) waitingLine("standard input");
                return PcapngReader.stream(in);
            }
            if (isFifo(file)) {
                tally.arm();
                return PcapngReader.stream(openFifo(file));
            }
            return PcapngReader.open(file);
        } catch (PcapngFormatException e) {
            String failure = cannotRead(fileText) + e.getMessage();
            // The capture was opened: its last line comes, as on every later exit.
            tally.arm();
            tally.finish(e.notPcapng() ? "stopped: not a pcapng capture" : "stopped at the damage",
                    ExitStatus.FAILURE);
            throw e.notPcapng() ? ProbeException.usage(failure) : ProbeException.failed(failure);
        } catch (IOException e) {
            throw ProbeException.usage(cannotRead(fileText) + Failure.reason(e));
        }
    }

    /** The start of every failure to read the capture, up to what went wrong. */
    public static String cannotRead(String file) {
        return Usage.prefix() + "cannot read the capture " + TextEscape.text(file) + ": ";
    }

    /** True when standard input is a regular file (redirected from one). */
    private static boolean standardInputIsARegularFile() {
        return Files.isRegularFile(Paths.get("/dev/stdin"));
    }

    private static boolean isFifo(Path file) {
        try {
            return ((Integer) Files.getAttribute(file, "unix:mode") & 0170000) == 0010000;
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            return false;
        }
    }

    /**
     * Opens a FIFO, which blocks until a writer opens it: the waiting line
     * comes when the open has not returned in a moment, or returns with
     * nothing written yet.
     */
    private static InputStream openFifo(Path file) throws IOException {
        AtomicBoolean said = new AtomicBoolean();
        Thread waiting = new Thread(() -> {
            try {
                Thread.sleep(200);
            } catch (InterruptedException e) {
                return;
            }
            if (said.compareAndSet(false, true)) waitingLine(TextEscape.text(file.toString()) + " (a FIFO)");
        }, "dgramlink-probe-fifo-wait");
        waiting.setDaemon(true);
        waiting.start();
        InputStream in;
        try {
            in = new FileInputStream(file.toFile());
        } finally {
            waiting.interrupt();
        }
        if (in.available() == 0 && said.compareAndSet(false, true)) waitingLine(TextEscape.text(file.toString()) + " (a FIFO)");
        return in;
    }

    private static void waitingLine(String what) {
        LineOutput.standardError().line(Usage.prefix() + "waiting for the writer of " + what);
    }
}
