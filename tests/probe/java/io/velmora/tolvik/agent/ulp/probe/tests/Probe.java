package io.velmora.tolvik.agent.ulp.probe.tests;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;

/**
 * One run of bin/dgramlink-probe as its own process: its standard output
 * gathered line by line while it runs, its standard error whole.
 */
final class Probe {
    static String launcher;

    /** Takes the launcher from -Ddgramlink.probe.launcher, as every test class's set-up does; returns it. */
    static String useLauncherProperty() {
        launcher = System.getProperty("dgramlink.probe.launcher");
        if (launcher == null) throw new IllegalStateException("-Ddgramlink.probe.launcher=PATH is not given");
        return launcher;
    }

    private final Process process;
    private final List<String> out = new ArrayList<>();
    private final StringBuilder err = new StringBuilder();
    private final Thread outReader;
    private final Thread errReader;

    private Probe(List<String> args) throws IOException {
        this(commandOf(args), Map.of());
    }

    private static List<String> commandOf(List<String> args) {
        List<String> command = new ArrayList<>();
        command.add(launcher);
        command.addAll(args);
        return command;
    }

    private Probe(List<String> command, Map<String, String> environment) throws IOException {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().put("PROBE", launcher);
        for (Map.Entry<String, String> entry : environment.entrySet()) {
            if (entry.getValue() == null) builder.environment().remove(entry.getKey());
            else builder.environment().put(entry.getKey(), entry.getValue());
        }
        process = builder.start();
        process.getOutputStream().close();
        outReader = reader(process.getInputStream(), line -> {
            synchronized (out) {
                out.add(line);
                out.notifyAll();
            }
        });
        errReader = reader(process.getErrorStream(), line -> {
            synchronized (err) {
                err.append(line).append('\n');
            }
        });
    }

    interface LineSink {
        void take(String line);
    }

    private static Thread reader(InputStream stream, LineSink sink) {
        Thread thread = new Thread(() -> {
            try (BufferedReader reader = new BufferedReader(new InputStreamReader(stream, StandardCharsets.UTF_8))) {
                for (String line; (line = reader.readLine()) != null; ) sink.take(line);
            } catch (IOException e) {
                sink.take("<read failed: " + e + ">");
            }
        });
        thread.setDaemon(true);
        thread.start();
        return thread;
    }

    static Probe start(String... args) throws IOException {
        return new Probe(List.of(args));
    }

    /**
     * A bash script run to its end, $PROBE the launcher, with these changes to
     * the environment (a null value removes the variable). The script spells
     * bytes the test JVM's own locale could not pass on ($'\xc3\xa9').
     */
    static Probe shell(int status, Map<String, String> environment, String script) throws Exception {
        Probe probe = startShell(environment, script);
        probe.finish(status);
        return probe;
    }

    static Probe startShell(Map<String, String> environment, String script) throws IOException {
        return new Probe(List.of("bash", "-c", script), environment);
    }

    /** Runs to the end (at most a minute) and checks the exit status. */
    static Probe run(int status, String... args) throws Exception {
        Probe probe = start(args);
        probe.finish(status);
        return probe;
    }

    boolean alive() {
        return process.isAlive();
    }

    long pid() {
        return process.pid();
    }

    /** Waits until a line of standard output matches and returns it. */
    String await(Predicate<String> wanted, String what) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        synchronized (out) {
            while (true) {
                for (String line : out) if (wanted.test(line)) return line;
                long left = deadline - System.nanoTime();
                if (left <= 0 || (!process.isAlive() && !outReader.isAlive())) {
                    throw new AssertionError("no line of " + what + " came; output so far:\n" + describe());
                }
                out.wait(Math.max(1, Math.min(100, TimeUnit.NANOSECONDS.toMillis(left))));
            }
        }
    }

    /** The "listening" event of a listen --json. */
    Map<String, Object> awaitListening() throws InterruptedException {
        return JsonLine.parse(await(line -> line.startsWith("{\"event\":\"listening\""), "the listening event"));
    }

    /** Waits up to 30 s for its standard error to say it listens (the text banner), or fails saying so. */
    void awaitListeningBanner() throws InterruptedException {
        for (int i = 0; i < 300; i++) {
            if (stderr().contains("listening on")) return;
            Thread.sleep(100);
        }
        throw new AssertionError("no \"listening on\" banner within 30 s:\n" + describe());
    }

    void signal(String name) throws Exception {
        Process kill = new ProcessBuilder("kill", "-" + name, Long.toString(pid())).inheritIO().start();
        Checks.equal("kill exit status", 0, kill.waitFor());
    }

    void finish(int status) throws Exception {
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new AssertionError("did not end within a minute:\n" + describe());
        }
        outReader.join(5000);
        errReader.join(5000);
        if (process.exitValue() != status) {
            throw new AssertionError("exit status " + process.exitValue() + ", expected " + status + ":\n" + describe());
        }
        if (stderr().contains("WARNING in native method")) {
            throw new AssertionError("JNI check warnings:\n" + describe());
        }
    }

    List<String> stdout() {
        synchronized (out) {
            return new ArrayList<>(out);
        }
    }

    String stderr() {
        synchronized (err) {
            return err.toString();
        }
    }

    /** Every line of standard output, parsed: each one must be a JSON object. */
    List<Map<String, Object>> json() {
        List<Map<String, Object>> objects = new ArrayList<>();
        for (String line : stdout()) objects.add(JsonLine.parse(line));
        return objects;
    }

    String describe() {
        StringBuilder text = new StringBuilder("--- stdout\n");
        for (String line : stdout()) {
            text.append(line.length() > 300 ? line.substring(0, 300) + "..." : line).append('\n');
        }
        return text.append("--- stderr\n").append(stderr()).append("---").toString();
    }
}
