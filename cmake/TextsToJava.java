import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The library's texts (src/core/texts.h) as the probe's Java constants
 * (java/probe/probe.cmake runs it as a source-file program at configure
 * time): {@code java TextsToJava.java TEXTS_H OUTPUT}.
 *
 * <p>It reads the header as C++ tokens (comments and preprocessor lines left
 * out) and knows three forms of a text, every literal of which may be split
 * into adjacent literals and over lines:
 *
 * <pre>
 * inline constexpr std::string_view kName = "...";    NAME
 * inline constexpr const char* kName = "...";         NAME
 * inline constexpr Lines kName{"...", "..."};         NAME_FIELD, for each field of
 *     struct Lines {std::string_view field; ...};     a struct of string_views
 * </pre>
 *
 * A string literal anywhere else, a constexpr declaration of another form, a
 * struct of anything but string_views, or a literal with an escape other
 * than \" \\ \n \t or a character outside printable ASCII stops it, naming
 * the header's line: no text of the library drops out without a word, and
 * the Java value is the C++ value byte for byte. kShortPacketLine becomes
 * SHORT_PACKET_LINE.
 */
public final class TextsToJava {
    private record Token(String text, boolean literal, int line) {}

    private static final class Refused extends Exception {
        private static final long serialVersionUID = 1;

        Refused(int line, String why) {
            super(line + ": " + why);
        }
    }

    private final List<Token> tokens;
    private final Map<String, List<String>> structs = new LinkedHashMap<>();
    private final Map<String, String> texts = new LinkedHashMap<>();
    private int at;

    private TextsToJava(List<Token> tokens) {
        this.tokens = tokens;
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            System.err.println("usage: java TextsToJava.java TEXTS_H OUTPUT");
            System.exit(2);
        }
        Path header = Path.of(args[0]);
        try {
            String source = Files.readString(header, StandardCharsets.UTF_8);
            TextsToJava texts = new TextsToJava(tokens(source));
            texts.read();
            Files.writeString(Path.of(args[1]), texts.java(), StandardCharsets.UTF_8);
        } catch (Refused refused) {
            System.err.println(args[0] + ":" + refused.getMessage());
            System.exit(1);
        }
    }

    /** The header's tokens: identifiers, numbers, string literals (their values) and punctuation. */
    private static List<Token> tokens(String source) throws Refused {
        List<Token> tokens = new ArrayList<>();
        int line = 1;
        boolean lineStart = true;
        for (int i = 0; i < source.length();) {
            char c = source.charAt(i);
            if (c == '\n') {
                line++;
                lineStart = true;
                i++;
                continue;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                i++;
                continue;
            } else if (c == '#' && lineStart) {
                while (i < source.length() && source.charAt(i) != '\n') i++;  // a preprocessor line
            } else if (source.startsWith("//", i)) {
                while (i < source.length() && source.charAt(i) != '\n') i++;
            } else if (source.startsWith("/*", i)) {
                int end = source.indexOf("*/", i + 2);
                if (end < 0) throw new Refused(line, "a comment that does not end");
                for (int j = i; j < end; j++) line += source.charAt(j) == '\n' ? 1 : 0;
                i = end + 2;
            } else if (c == '"') {
                StringBuilder value = new StringBuilder();
                int j = i + 1;
                for (;; j++) {
                    char d = j < source.length() ? source.charAt(j) : '\n';
                    if (d == '"') break;
                    if (d == '\\') {
                        char e = j + 1 < source.length() ? source.charAt(j + 1) : '\n';
                        int escaped = "\"\\nt".indexOf(e);
                        if (escaped < 0) throw new Refused(line, "an escape other than \\\" \\\\ \\n \\t in a text");
                        value.append("\"\\\n\t".charAt(escaped));
                        j++;
                    } else if (d < ' ' || d > '~') {
                        throw new Refused(line, d == '\n' ? "a text that does not end on its line"
                                : "a character outside printable ASCII in a text");
                    } else {
                        value.append(d);
                    }
                }
                tokens.add(new Token(value.toString(), true, line));
                i = j + 1;
                lineStart = false;
                continue;
            } else if (c == '\'') {
                throw new Refused(line, "a character literal, which no form of a text has");
            } else if (Character.isLetterOrDigit(c) || c == '_') {
                int j = i;
                while (j < source.length() && (Character.isLetterOrDigit(source.charAt(j)) || source.charAt(j) == '_')) j++;
                if (j < source.length() && (source.charAt(j) == '"' || source.charAt(j) == '\'')) {
                    throw new Refused(line, "a prefixed or raw literal (" + source.substring(i, j) + "\"), which no form of a text has");
                }
                tokens.add(new Token(source.substring(i, j), false, line));
                i = j;
            } else {
                int length = source.startsWith("::", i) ? 2 : 1;
                tokens.add(new Token(source.substring(i, i + length), false, line));
                i += length;
            }
            lineStart = false;
        }
        return tokens;
    }

    private void read() throws Refused {
        for (at = 0; at < tokens.size();) {
            Token token = tokens.get(at);
            if (token.literal()) {
                throw new Refused(token.line(), "a literal outside the forms of a text (see cmake/TextsToJava.java)");
            } else if (is(at, "struct")) {
                struct();
            } else if (is(at, "inline") && is(at + 1, "constexpr")) {
                at += 2;
                text(token.line());
            } else if (is(at, "constexpr")) {
                throw new Refused(token.line(), "a constexpr declaration that is not inline constexpr, one of the forms of a text");
            } else {
                at++;
            }
        }
        if (texts.isEmpty()) throw new Refused(1, "no text");
    }

    /** struct Name {std::string_view field; ...}; (a declaration without a body is passed by). */
    private void struct() throws Refused {
        int line = tokens.get(at).line();
        String name = identifier(at + 1, line);
        at += 2;
        if (is(at, ";")) return;
        expect("{", line);
        List<String> fields = new ArrayList<>();
        while (!is(at, "}")) {
            if (!(is(at, "std") && is(at + 1, "::") && is(at + 2, "string_view"))) {
                throw new Refused(line(at), "struct " + name + " holds something other than std::string_view fields");
            }
            fields.add(identifier(at + 3, line));
            at += 4;
            expect(";", line);
        }
        at++;
        expect(";", line);
        structs.put(name, fields);
    }

    /** The rest of an inline constexpr declaration, which must be a text. */
    private void text(int line) throws Refused {
        if (is(at, "std") && is(at + 1, "::") && is(at + 2, "string_view")) {
            at += 3;
        } else if (is(at, "const") && is(at + 1, "char") && is(at + 2, "*")) {
            at += 3;
        } else if (at < tokens.size() && structs.containsKey(tokens.get(at).text())) {
            List<String> fields = structs.get(tokens.get(at).text());
            String name = constant(identifier(at + 1, line), line);
            at += 2;
            expect("{", line);
            for (int field = 0; field < fields.size(); field++) {
                if (field > 0) expect(",", line);
                put(name + "_" + fields.get(field).toUpperCase(java.util.Locale.ROOT), literals(line), line);
            }
            if (is(at, ",")) at++;
            expect("}", line);
            expect(";", line);
            return;
        } else {
            throw new Refused(line, "an inline constexpr that is not a text: std::string_view, const char* or a struct of them");
        }
        String name = constant(identifier(at, line), line);
        at++;
        expect("=", line);
        put(name, literals(line), line);
        expect(";", line);
    }

    /** One text: one or more adjacent literals. */
    private String literals(int line) throws Refused {
        StringBuilder value = new StringBuilder();
        if (at >= tokens.size() || !tokens.get(at).literal()) throw new Refused(line(at), "a text that is not a literal");
        while (at < tokens.size() && tokens.get(at).literal()) value.append(tokens.get(at++).text());
        return value.toString();
    }

    private void put(String name, String value, int line) throws Refused {
        if (texts.put(name, value) != null) throw new Refused(line, "a second text named " + name);
    }

    /** kShortPacketLine: SHORT_PACKET_LINE. */
    private static String constant(String name, int line) throws Refused {
        if (!name.matches("k[A-Z][A-Za-z0-9]*")) throw new Refused(line, "a text's name that is not kName: " + name);
        return name.substring(1).replaceAll("([a-z0-9])([A-Z])", "$1_$2").toUpperCase(java.util.Locale.ROOT);
    }

    private String identifier(int index, int line) throws Refused {
        if (index >= tokens.size() || tokens.get(index).literal()
                || !tokens.get(index).text().matches("[A-Za-z_][A-Za-z0-9_]*")) {
            throw new Refused(index < tokens.size() ? tokens.get(index).line() : line, "a name expected");
        }
        return tokens.get(index).text();
    }

    private void expect(String punctuation, int line) throws Refused {
        if (!is(at, punctuation)) {
            throw new Refused(at < tokens.size() ? tokens.get(at).line() : line, "'" + punctuation + "' expected");
        }
        at++;
    }

    private boolean is(int index, String text) {
        return index < tokens.size() && !tokens.get(index).literal() && tokens.get(index).text().equals(text);
    }

    private int line(int index) {
        return index < tokens.size() ? tokens.get(index).line() : tokens.get(tokens.size() - 1).line();
    }

    private String java() {
        StringBuilder java = new StringBuilder("package io.velmora.tolvik.agent.ulp.probe;\n\n/** Generated from src/core/texts.h"
                + " by java/probe/probe.cmake: the library's texts. */\npublic final class LibraryTextConstants {\n"
                + "    private LibraryTextConstants() {}\n");
        texts.forEach((name, value) -> java.append("    public static final String ").append(name).append(" = \"")
                .append(value.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n").replace("\t", "\\t"))
                .append("\";\n"));
        return java.append("}\n").toString();
    }
}
