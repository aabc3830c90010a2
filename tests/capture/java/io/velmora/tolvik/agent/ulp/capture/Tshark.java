package io.velmora.tolvik.agent.ulp.capture;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Debian's tshark with the dissector loaded, its packets read back as JSON.
 * It resolves no name (-n). As root it runs as the unprivileged user nobody
 * (uid 65534), which tshark does not warn about, with the dissector copied
 * next to the captures where that user can read it; its standard error must
 * stay empty either way, so a Lua error or a warning about a capture fails
 * the test.
 */
public final class Tshark {
    private final Path directory;
    private final Path script;
    private final boolean asNobody;

    public Tshark(Path directory, Path script) throws IOException {
        this.directory = directory;
        this.asNobody = "root".equals(System.getProperty("user.name"));
        if (asNobody) {
            Files.setPosixFilePermissions(directory, PosixFilePermissions.fromString("rwxr-xr-x"));
            this.script = Files.copy(script, directory.resolve("dgramlink.lua"));
        } else {
            this.script = script;
        }
    }

    /** Makes a file of the directory readable to the user tshark runs as. */
    public Path readable(Path file) throws IOException {
        Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-r--r--"));
        return file;
    }

    /** One map per packet: each field asked for that the packet has, with its values. */
    public List<Map<String, List<String>>> packets(Path capture, List<String> options, List<String> fields)
            throws IOException, InterruptedException {
        List<String> arguments = new ArrayList<>(List.of("-n", "-X", "lua_script:" + script, "-r", capture.toString(),
                "-T", "json"));
        arguments.addAll(options);
        for (String field : fields) {
            arguments.add("-e");
            arguments.add(field);
        }
        List<Map<String, List<String>>> packets = new ArrayList<>();
        for (Object packet : (List<?>) new JsonReader(run(arguments)).value()) {
            Map<?, ?> layers = (Map<?, ?>) ((Map<?, ?>) ((Map<?, ?>) packet).get("_source")).get("layers");
            Map<String, List<String>> values = new LinkedHashMap<>();
            for (Map.Entry<?, ?> entry : layers.entrySet()) {
                List<String> list = new ArrayList<>();
                for (Object value : (List<?>) entry.getValue()) list.add((String) value);
                values.put((String) entry.getKey(), list);
            }
            packets.add(values);
        }
        return packets;
    }

    /** tshark's summary of the capture, one line per packet, as a terminal would get it. */
    public String summary(Path capture) throws IOException, InterruptedException {
        return run(List.of("-n", "-X", "lua_script:" + script, "-r", capture.toString()));
    }

    /** The same, as the bytes tshark wrote. */
    public byte[] summaryBytes(Path capture) throws IOException, InterruptedException {
        return runBytes(List.of("-n", "-X", "lua_script:" + script, "-r", capture.toString()));
    }

    /** The UDP ports that tshark's own dissectors take (which come before a heuristic dissector). */
    public Set<Integer> registeredUdpPorts() throws IOException, InterruptedException {
        Set<Integer> ports = new HashSet<>();
        for (String line : run(List.of("-G", "decodes")).split("\n")) {
            String[] columns = line.split("\t");
            if (columns.length >= 2 && columns[0].equals("udp.port")) ports.add(Integer.parseInt(columns[1]));
        }
        return ports;
    }

    /**
     * tshark's -T json of these fields (none: every field), as the bytes it
     * wrote, parsed by Python's json module after a strict UTF-8 decoding:
     * each packet's layers, field by field, as that parser read them.
     */
    public List<Map<String, List<String>>> strictJson(Path capture, List<String> fields)
            throws IOException, InterruptedException {
        List<String> arguments = new ArrayList<>(List.of("-n", "-X", "lua_script:" + script, "-r", capture.toString(),
                "-T", "json"));
        for (String field : fields) {
            arguments.add("-e");
            arguments.add(field);
        }
        byte[] json = runBytes(arguments);
        Process python = new ProcessBuilder("python3", "-c", String.join("\n",
                "import json, sys",
                "packets = json.loads(sys.stdin.buffer.read().decode('utf-8', 'strict'))",
                "print(json.dumps([p['_source']['layers'] for p in packets], ensure_ascii=True))"))
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        try (var in = python.getOutputStream()) {
            in.write(json);
        }
        String parsed = new String(python.getInputStream().readAllBytes(), StandardCharsets.US_ASCII);
        if (python.waitFor() != 0) throw new AssertionError("tshark's -T json does not parse as JSON (above)");
        List<Map<String, List<String>>> packets = new ArrayList<>();
        for (Object layers : (List<?>) new JsonReader(parsed).value()) {
            Map<String, List<String>> values = new LinkedHashMap<>();
            for (Map.Entry<?, ?> entry : ((Map<?, ?>) layers).entrySet()) {
                List<String> list = new ArrayList<>();
                if (entry.getValue() instanceof List<?> many) {
                    for (Object value : many) list.add(String.valueOf(value));
                }
                values.put((String) entry.getKey(), list);
            }
            packets.add(values);
        }
        return packets;
    }

    private String run(List<String> arguments) throws IOException, InterruptedException {
        return new String(runBytes(arguments), StandardCharsets.UTF_8);
    }

    private byte[] runBytes(List<String> arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        if (asNobody) command.addAll(List.of("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"));
        command.add("tshark");
        command.addAll(arguments);
        ProcessBuilder builder = new ProcessBuilder(command).directory(directory.toFile())
                .redirectError(directory.resolve("tshark.err").toFile());
        // No personal preferences or plugins of the user running the tests.
        builder.environment().put("HOME", directory.toString());
        builder.environment().put("XDG_CONFIG_HOME", directory.toString());
        Process process = builder.start();
        byte[] out = process.getInputStream().readAllBytes();
        int status = process.waitFor();
        String err = Files.readString(directory.resolve("tshark.err"));
        if (status != 0 || !err.isEmpty()) {
            throw new AssertionError("tshark " + String.join(" ", arguments) + " exited " + status + ": " + err);
        }
        return out;
    }

    /** Just enough JSON for tshark's output: objects, arrays, strings; other values as their text. */
    static final class JsonReader {
        private final String text;
        private int at;

        JsonReader(String text) {
            this.text = text;
        }

        Object value() {
            skip();
            char c = text.charAt(at);
            if (c == '{') {
                Map<String, Object> map = new LinkedHashMap<>();
                at++;
                while (next() != '}') {
                    String key = string();
                    expect(':');
                    map.put(key, value());
                    if (next() == ',') at++;
                }
                at++;
                return map;
            }
            if (c == '[') {
                List<Object> list = new ArrayList<>();
                at++;
                while (next() != ']') {
                    list.add(value());
                    if (next() == ',') at++;
                }
                at++;
                return list;
            }
            if (c == '"') return string();
            int start = at;
            while (at < text.length() && ",}] \n\r\t".indexOf(text.charAt(at)) < 0) at++;
            return text.substring(start, at);
        }

        private char next() {
            skip();
            return text.charAt(at);
        }

        private void expect(char c) {
            if (next() != c) throw new IllegalArgumentException("expected " + c + " at " + at);
            at++;
        }

        private void skip() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) at++;
        }

        private String string() {
            expect('"');
            StringBuilder out = new StringBuilder();
            while (true) {
                char c = text.charAt(at++);
                if (c == '"') return out.toString();
                if (c != '\\') {
                    out.append(c);
                    continue;
                }
                char e = text.charAt(at++);
                switch (e) {
                    case 'n' -> out.append('\n');
                    case 't' -> out.append('\t');
                    case 'r' -> out.append('\r');
                    case 'b' -> out.append('\b');
                    case 'f' -> out.append('\f');
                    case 'u' -> {
                        out.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
                        at += 4;
                    }
                    default -> out.append(e);
                }
            }
        }
    }
}
