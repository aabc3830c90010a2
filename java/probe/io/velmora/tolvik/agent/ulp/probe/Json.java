package io.velmora.tolvik.agent.ulp.probe;

import com.google.gson.Gson;
import com.google.gson.GsonBuilder;
import com.google.gson.JsonElement;
import com.google.gson.JsonNull;
import com.google.gson.JsonObject;
import com.google.gson.JsonPrimitive;

import java.io.IOException;
import java.io.StringWriter;
import java.io.Writer;

/**
 * One JSON object on one line, built field by field, written by Gson. Beyond
 * Gson's own escapes (quotes, backslashes, C0 controls), DEL, the C1
 * controls, the bidi controls (the characters {@link TextEscape} escapes in
 * text) and surrogates (a signature may hold a lone one) are escaped as
 * backslash-u escapes as well, so that every line is valid JSON in any encoding
 * the reader assumes for ASCII and shows a terminal no control; they can
 * only stand inside a string, so the writer escapes them wherever they come.
 */
public final class Json {
    private static final Gson GSON = new GsonBuilder().disableHtmlEscaping().serializeNulls().create();
    private final JsonObject object = new JsonObject();

    public Json put(String name, String value) {
        object.add(name, value == null ? JsonNull.INSTANCE : new JsonPrimitive(value));
        return this;
    }

    public Json put(String name, long value) {
        object.addProperty(name, value);
        return this;
    }

    public Json put(String name, double value) {
        object.add(name, Double.isFinite(value) ? new JsonPrimitive(value) : JsonNull.INSTANCE);
        return this;
    }

    public Json put(String name, boolean value) {
        object.addProperty(name, value);
        return this;
    }

    /** A value that is itself an object made with another Json. */
    public Json putJson(String name, Json value) {
        object.add(name, value.object);
        return this;
    }

    @Override
    public String toString() {
        return write(object);
    }

    /** A text as a JSON string, escaped as every line's strings are. */
    static void quote(StringBuilder out, String value) {
        out.append(write(new JsonPrimitive(value)));
    }

    static String write(JsonElement element) {
        StringWriter text = new StringWriter();
        GSON.toJson(element, new EscapingWriter(text));
        return text.toString();
    }

    /** Escapes DEL, C1 and bidi controls and every surrogate as backslash-u escapes on the way out. */
    private static final class EscapingWriter extends Writer {
        private final Writer out;

        EscapingWriter(Writer out) {
            this.out = out;
        }

        @Override
        public void write(char[] chars, int offset, int length) throws IOException {
            for (int i = offset; i < offset + length; i++) {
                char c = chars[i];
                if ((c >= 0x7f && TextEscape.isControl(c)) || Character.isSurrogate(c)) {
                    out.write(String.format("\\u%04x", (int) c));
                } else {
                    out.write(c);
                }
            }
        }

        @Override
        public void flush() throws IOException {
            out.flush();
        }

        @Override
        public void close() throws IOException {
            out.close();
        }
    }
}
