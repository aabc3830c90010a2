package io.velmora.tolvik.agent.ulp.probe;

/** One JSON object on one line, built field by field. */
final class Json {
    private final StringBuilder text = new StringBuilder("{");
    private boolean empty = true;

    private StringBuilder key(String name) {
        if (!empty) text.append(',');
        empty = false;
        quote(text, name);
        return text.append(':');
    }

    Json put(String name, String value) {
        if (value == null) {
            key(name).append("null");
        } else {
            quote(key(name), value);
        }
        return this;
    }

    Json put(String name, long value) {
        key(name).append(value);
        return this;
    }

    Json put(String name, double value) {
        key(name).append(Double.isFinite(value) ? Double.toString(value) : "null");
        return this;
    }

    Json put(String name, boolean value) {
        key(name).append(value);
        return this;
    }

    /** A value that is itself JSON (an object made with another Json). */
    Json putJson(String name, Json value) {
        key(name).append(value);
        return this;
    }

    @Override
    public String toString() {
        return text + "}";
    }

    /**
     * Quotes a text. Control characters, DEL and surrogates (a signature may
     * hold a lone one) are escaped, so every line is valid JSON in any encoding
     * the reader assumes for ASCII.
     */
    static void quote(StringBuilder out, String value) {
        out.append('"');
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            switch (c) {
                case '"' -> out.append("\\\"");
                case '\\' -> out.append("\\\\");
                case '\n' -> out.append("\\n");
                case '\r' -> out.append("\\r");
                case '\t' -> out.append("\\t");
                default -> {
                    if (c < 0x20 || c == 0x7f || Character.isSurrogate(c)) {
                        out.append(String.format("\\u%04x", (int) c));
                    } else {
                        out.append(c);
                    }
                }
            }
        }
        out.append('"');
    }
}
