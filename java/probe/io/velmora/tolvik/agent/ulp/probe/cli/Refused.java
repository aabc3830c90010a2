package io.velmora.tolvik.agent.ulp.probe.cli;

import java.util.function.Function;
import picocli.CommandLine;

/**
 * A converter's refusal of a value. A converter is not told which option it
 * converts for, so the refusal is worded once the option is known: picocli
 * wraps it as "Invalid value for option ...", and the probe's handler of bad
 * command lines unwraps it and words it with the option's name (an option's
 * longest name, a positional's label).
 */
public final class Refused extends CommandLine.TypeConversionException {
    private static final long serialVersionUID = 1L;

    private final transient Function<String, String> text;

    public Refused(Function<String, String> text) {
        super("refused");
        this.text = text;
    }

    /** The refusal, for the option of that name: "--count must lie in 1..N, not 0". */
    public String text(String option) {
        return text.apply(option);
    }
}
