package io.velmora.tolvik.agent.ulp.probe;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.Map;

/**
 * A file the probe made, known by its device and inode as they were just
 * after it made it, so that on the way out it removes that file and never one
 * that another process has put at the path since (an agent that restarted
 * and bound its socket there, a listener that took the path over). The two
 * windows are the system's: between the making and the first look, and
 * between the last look and the removal, another process may change the path.
 */
public final class OwnedFile {
    /** What became of the path when the probe went to remove its file. */
    public enum Outcome { REMOVED, GONE, REPLACED, FAILED }

    private final Path path;
    /** The device and inode seen just after the file was made; null when they could not be read. */
    private final Map<String, Object> identity;

    private OwnedFile(Path path, Map<String, Object> identity) {
        this.path = path;
        this.identity = identity;
    }

    /** Notes the file now at the path (a link is not followed) as the one this process made. */
    public static OwnedFile noted(Path path) {
        return new OwnedFile(path, identityOf(path));
    }

    private static Map<String, Object> identityOf(Path path) {
        try {
            return Files.readAttributes(path, "unix:dev,ino", LinkOption.NOFOLLOW_LINKS);
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            return null;
        }
    }

    public Path path() {
        return path;
    }

    /** "PATH now belongs to another socket; left in place". */
    public static String leftInPlace(Path path, String what) {
        return path + " now belongs to another " + what + "; left in place";
    }

    /**
     * Looks at the path again and runs the removal only while the file noted
     * stands there. A file that could not be noted is never removed: it cannot
     * be told from another's.
     */
    public Outcome remove(Removal removal) {
        Map<String, Object> now = identityOf(path);
        if (now == null) return Files.exists(path, LinkOption.NOFOLLOW_LINKS) ? Outcome.REPLACED : Outcome.GONE;
        if (identity == null || !identity.equals(now)) return Outcome.REPLACED;
        try {
            removal.remove(path);
            return Outcome.REMOVED;
        } catch (IOException e) {
            return Files.exists(path, LinkOption.NOFOLLOW_LINKS) ? Outcome.FAILED : Outcome.GONE;
        }
    }

    /** Removes the file noted with Files.delete (a directory only while it is empty). */
    public Outcome remove() {
        return remove(Files::delete);
    }

    /** How the file is removed once it is known to be the one noted. */
    public interface Removal {
        void remove(Path path) throws IOException;
    }
}
