package io.velmora.tolvik.agent.ulp.probe.command;

import java.util.ListResourceBundle;

/** The top command's words for picocli's standard help options (mixinStandardHelpOptions), in the tool's style. */
public final class HelpTexts extends ListResourceBundle {
    @Override
    protected Object[][] getContents() {
        return new Object[][] {
            {"mixinStandardHelpOptions.help", "show this help"},
            {"mixinStandardHelpOptions.version", "the release's version and commit, and this platform's library target"},
        };
    }
}
