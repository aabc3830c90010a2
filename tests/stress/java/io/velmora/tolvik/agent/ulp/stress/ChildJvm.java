package io.velmora.tolvik.agent.ulp.stress;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * Runs one test program in a JVM of its own and judges what it printed.
 *
 * <pre>ChildJvm &lt;main class&gt; [JVM options...] -- [program arguments...]</pre>
 *
 * The library writes its diagnostic lines to descriptor 1, which a Java
 * program cannot redirect for itself, so the child's standard output is a
 * pipe that this process drains as it goes (a full pipe would stall the
 * library's writes) and tallies line by line. On standard error the child
 * declares the lines it caused ("expect-lines", a count and the line's text,
 * tab-separated); every other line there is passed on, and any JVM warning
 * among them (-Xcheck:jni writes "WARNING" there with
 * -XX:+DisplayVMOutputToStderr) fails the run. The run passes when the child
 * exits with 0, the JVM reported nothing, and the lines on standard output are
 * exactly those declared, each as many times as declared.
 *
 * The child's JVM is this one's (java.home/bin/java) unless the system
 * property dgramlink.child.java names another launcher: for a foreign target,
 * a script that runs the target's own java under its emulator. Only the child
 * is emulated; this process, which drains and counts, runs natively.
 */
public final class ChildJvm {
    static final String EXPECT = "expect-lines\t";

    private ChildJvm() {}

    /** Called in the child: it caused `line` to be written `count` more times. */
    static void expectLines(long count, String line) {
        if (count > 0) System.err.println(EXPECT + count + "\t" + line);
    }

    public static void main(String[] args) throws Exception {
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("dgramlink.child.java", System.getProperty("java.home") + "/bin/java"));
        int i = 1;
        for (; i < args.length && !args[i].equals("--"); i++) command.add(args[i]);
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(args[0]);
        for (i++; i < args.length; i++) command.add(args[i]);

        Process child = new ProcessBuilder(command).start();
        Runtime.getRuntime().addShutdownHook(new Thread(child::destroyForcibly));
        Map<String, Long> seen = new TreeMap<>();
        Map<String, Long> expected = new TreeMap<>();
        List<String> vmReports = new ArrayList<>();
        Thread out = drain(child.getInputStream(), line -> seen.merge(line, 1L, Long::sum));
        Thread err = drain(child.getErrorStream(), line -> {
            if (line.startsWith(EXPECT)) {
                String[] parts = line.split("\t", 3);
                expected.merge(parts[2], Long.parseLong(parts[1]), Long::sum);
                return;
            }
            System.err.println(line);
            if (line.contains("WARNING") || line.contains("FATAL") || line.contains("fatal error")) vmReports.add(line);
        });
        child.getOutputStream().close();
        int status = child.waitFor();
        out.join();
        err.join();

        List<String> failures = new ArrayList<>();
        if (status != 0) failures.add("the child exited with " + status);
        for (String report : vmReports) failures.add("the JVM reported: " + report);
        TreeMap<String, Long> all = new TreeMap<>(seen);
        expected.forEach(all::putIfAbsent);
        all.forEach((line, unused) -> {
            long got = seen.getOrDefault(line, 0L);
            long want = expected.getOrDefault(line, 0L);
            if (got != want) failures.add("line written " + got + " times, expected " + want + ": " + line);
        });
        long lines = seen.values().stream().mapToLong(Long::longValue).sum();
        System.err.println("ChildJvm: " + lines + " lines on standard output, " + seen.size() + " distinct");
        if (failures.isEmpty()) return;
        failures.stream().limit(30).forEach(f -> System.err.println("FAILED: " + f));
        if (failures.size() > 30) System.err.println("FAILED: ... and " + (failures.size() - 30) + " more");
        System.exit(1);
    }

    interface LineSink {
        void accept(String line);
    }

    // Lines are read as ISO-8859-1 so that every byte stays itself.
    private static Thread drain(InputStream stream, LineSink sink) {
        Thread thread = new Thread(() -> {
            try (BufferedReader reader =
                         new BufferedReader(new InputStreamReader(stream, StandardCharsets.ISO_8859_1), 1 << 16)) {
                for (String line; (line = reader.readLine()) != null; ) sink.accept(line);
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
        });
        thread.start();
        return thread;
    }
}
