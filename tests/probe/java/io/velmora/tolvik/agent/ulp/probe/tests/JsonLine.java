package io.velmora.tolvik.agent.ulp.probe.tests;

import com.google.gson.GsonBuilder;
import com.google.gson.ToNumberPolicy;
import com.google.gson.TypeAdapter;
import com.google.gson.reflect.TypeToken;
import com.google.gson.stream.JsonReader;
import com.google.gson.stream.JsonToken;

import java.io.IOException;
import java.io.StringReader;
import java.util.Map;

/**
 * The probe's JSON lines read with Gson, strictly: one object, nothing after
 * it, no lenient syntax and no key twice, so a line that is not valid JSON
 * fails the test that reads it. Values come back as String, Long (a number
 * without a fraction or exponent), Double, Boolean, null or a nested Map.
 */
final class JsonLine {
    private static final TypeAdapter<Map<String, Object>> OBJECTS = new GsonBuilder()
            .setObjectToNumberStrategy(ToNumberPolicy.LONG_OR_DOUBLE).create()
            .getAdapter(new TypeToken<Map<String, Object>>() {});

    private JsonLine() {}

    static Map<String, Object> parse(String line) {
        // The adapter itself, not Gson.fromJson, which would make the reader lenient.
        try (JsonReader reader = new JsonReader(new StringReader(line))) {
            reader.setLenient(false);
            if (reader.peek() != JsonToken.BEGIN_OBJECT) throw new IllegalArgumentException("not an object");
            Map<String, Object> object = OBJECTS.read(reader);
            if (reader.peek() != JsonToken.END_DOCUMENT) throw new IllegalArgumentException("text after the object");
            return object;
        } catch (IOException | RuntimeException e) {
            throw new IllegalArgumentException("not one JSON object (" + e.getMessage() + "): " + line, e);
        }
    }
}
