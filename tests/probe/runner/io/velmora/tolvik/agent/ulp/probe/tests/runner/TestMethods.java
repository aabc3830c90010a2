package io.velmora.tolvik.agent.ulp.probe.tests.runner;

import static org.junit.platform.engine.discovery.DiscoverySelectors.selectClasspathRoots;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.StringJoiner;
import java.util.TreeMap;
import org.junit.platform.console.ConsoleLauncher;
import org.junit.platform.console.ConsoleLauncherExecutionResult;
import org.junit.platform.engine.support.descriptor.ClassSource;
import org.junit.platform.engine.support.descriptor.MethodSource;
import org.junit.platform.launcher.TestIdentifier;
import org.junit.platform.launcher.TestPlan;
import org.junit.platform.launcher.core.LauncherDiscoveryRequestBuilder;
import org.junit.platform.launcher.core.LauncherFactory;
import org.junit.platform.launcher.listeners.TestExecutionSummary;

/**
 * The probe's JUnit tests as ctest tests, one per test method (a
 * parameterized method with all its rows), so that a new method is run with
 * no list to edit. Two modes:
 *
 * <pre>
 * list OUTPUT ROOT [--class CLASS]... [--prefix CLASS=PREFIX]... [--name CLASS#METHOD=NAME]...
 *      [--leave-out CLASS[#METHOD]]...
 *     every test method found under the class directory ROOT (JUnit's own
 *     discovery, on this JVM's class path), a line "NAME TAB METHOD" each
 *     into OUTPUT, in the order of the names (METHOD: Class#method(types));
 *     only those of the classes named by --class, if any, and none of those
 *     left out (a class that another group runs, a method that cannot run on
 *     this machine)
 * run CLASSPATH METHOD
 *     that one test method by JUnit's console launcher, its tree printed;
 *     exits as the launcher does, except that a run where nothing failed
 *     but a test was aborted or disabled exits 77, which ctest counts as a
 *     skip: a skip never hides a failure
 * </pre>
 *
 * A method's name is its own in lower case with a hyphen before each capital
 * letter (interruptedAtATerminal: interrupted-at-a-terminal), after its class's prefix unless it already
 * begins with one of the prefixes; --name gives the few names that predate
 * the rule. Two methods of one name fail the listing.
 */
public final class TestMethods {
    /** What ctest reads as a skip (the test's SKIP_RETURN_CODE). */
    static final int SKIPPED = 77;

    private TestMethods() {}

    public static void main(String[] args) throws IOException {
        if (args.length >= 2 && args[0].equals("list")) {
            System.exit(list(Arrays.asList(args).subList(1, args.length)));
        }
        if (args.length == 3 && args[0].equals("run")) {
            System.exit(run(args[1], args[2]));
        }
        System.err.println("usage: TestMethods list OUTPUT ROOT [--prefix CLASS=PREFIX]... [--name CLASS#METHOD=NAME]..."
                + " [--class CLASS]... [--leave-out CLASS[#METHOD]]... | TestMethods run CLASSPATH METHOD");
        System.exit(2);
    }

    private static int list(List<String> args) throws IOException {
        Path output = Path.of(args.get(0));
        Path root = Path.of(args.get(1));
        Map<String, String> prefixes = new HashMap<>();
        Map<String, String> names = new HashMap<>();
        Set<String> leftOut = new HashSet<>();
        Set<String> classes = new HashSet<>();
        for (int at = 2; at < args.size(); at += 2) {
            String option = args.get(at);
            if ((option.equals("--leave-out") || option.equals("--class")) && at + 1 < args.size()) {
                (option.equals("--class") ? classes : leftOut).add(args.get(at + 1));
                continue;
            }
            String[] pair = at + 1 < args.size() ? args.get(at + 1).split("=", 2) : new String[0];
            Map<String, String> into = option.equals("--prefix") ? prefixes : option.equals("--name") ? names : null;
            if (into == null || pair.length != 2) {
                System.err.println("TestMethods list: not an option and its CLASS, CLASS=PREFIX, CLASS#METHOD=NAME or"
                        + " CLASS#METHOD: " + String.join(" ", args.subList(at, Math.min(at + 2, args.size()))));
                return 2;
            }
            into.put(pair[0], pair[1]);
        }

        TestPlan plan = LauncherFactory.create().discover(
                LauncherDiscoveryRequestBuilder.request().selectors(selectClasspathRoots(Set.of(root))).build());
        Map<String, String> found = new TreeMap<>();
        Map<String, String> whose = new HashMap<>();
        List<String> clashes = new ArrayList<>();
        Set<String> seen = new HashSet<>();
        for (TestIdentifier method : methods(plan)) {
            MethodSource source = (MethodSource) method.getSource().orElseThrow();
            String className = source.getJavaClass().getSimpleName();
            String where = className + "#" + source.getMethodName();
            if (!classes.isEmpty() && !classes.contains(className)) continue;
            seen.add(className);
            seen.add(where);
            if (leftOut.contains(where) || leftOut.contains(className)) continue;
            String name = names.getOrDefault(where, name(prefixes, className, source.getMethodName()));
            String before = whose.put(name, where);
            if (before != null) clashes.add("two test methods named " + name + ": " + before + " and " + where);
            found.put(name, selector(source));
        }
        for (String where : names.keySet()) {
            if (!whose.containsValue(where)) clashes.add("--name " + where + ": no such test method under " + root);
        }
        for (String where : leftOut) {
            if (!seen.contains(where)) clashes.add("--leave-out " + where + ": no such test class or method under " + root);
        }
        for (String name : classes) {
            if (!seen.contains(name)) clashes.add("--class " + name + ": no such test class under " + root);
        }
        if (!clashes.isEmpty()) {
            clashes.forEach(clash -> System.err.println("TestMethods list: " + clash));
            return 1;
        }
        if (found.isEmpty()) {
            System.err.println("TestMethods list: no test method under " + root);
            return 1;
        }
        StringBuilder lines = new StringBuilder();
        found.forEach((name, id) -> lines.append(name).append('\t').append(id).append('\n'));
        Files.writeString(output, lines, StandardCharsets.UTF_8);
        return 0;
    }

    /** Every test method of the plan: each node with a method as its source, under a class. */
    private static List<TestIdentifier> methods(TestPlan plan) {
        List<TestIdentifier> methods = new ArrayList<>();
        List<TestIdentifier> pending = new ArrayList<>(plan.getRoots());
        while (!pending.isEmpty()) {
            TestIdentifier node = pending.remove(pending.size() - 1);
            boolean method = node.getSource().filter(MethodSource.class::isInstance).isPresent();
            boolean underClass = plan.getParent(node).flatMap(TestIdentifier::getSource)
                    .filter(ClassSource.class::isInstance).isPresent();
            if (method && underClass) {
                methods.add(node);
            } else {
                pending.addAll(plan.getChildren(node));
            }
        }
        return methods;
    }

    /**
     * The method as the console launcher's --select-method takes it, its
     * parameter types by their source names (String[], not the JVM's
     * [Ljava.lang.String;, whose ';' would cut ctest's list of lines).
     */
    private static String selector(MethodSource source) {
        StringJoiner types = new StringJoiner(",", "(", ")");
        for (Class<?> type : source.getJavaMethod().getParameterTypes()) types.add(type.getTypeName());
        return source.getClassName() + "#" + source.getMethodName() + types;
    }

    static String name(Map<String, String> prefixes, String className, String method) {
        String name = method.replaceAll("(?<=.)([A-Z])", "-$1").toLowerCase(Locale.ROOT);
        String prefix = prefixes.getOrDefault(className, "");
        boolean prefixed = prefixes.values().stream().anyMatch(p -> !p.isEmpty() && name.startsWith(p));
        return prefixed ? name : prefix + name;
    }

    private static int run(String classPath, String method) {
        PrintStream out = System.out;
        ConsoleLauncherExecutionResult result = ConsoleLauncher.execute(out, System.err, "--disable-banner",
                "--disable-ansi-colors", "--details=tree", "--fail-if-no-tests", "--class-path", classPath,
                "--select-method", method);
        out.flush();
        if (result.getExitCode() != 0) return result.getExitCode();
        TestExecutionSummary summary = result.getTestExecutionSummary().orElseThrow();
        long notRun = summary.getTestsAbortedCount() + summary.getTestsSkippedCount()
                + summary.getContainersAbortedCount() + summary.getContainersSkippedCount();
        boolean failed = summary.getTestsFailedCount() + summary.getContainersFailedCount() > 0;
        return notRun > 0 && !failed ? SKIPPED : failed ? 1 : 0;
    }
}
