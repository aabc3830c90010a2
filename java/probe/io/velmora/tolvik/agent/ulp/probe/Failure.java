package io.velmora.tolvik.agent.ulp.probe;

import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.NotLinkException;

/** Why a Java call failed, in words, for messages that already name the file. */
public final class Failure {
    private Failure() {}

    /**
     * The reason of an exception: the system's text that a file-system error
     * carries (the JDK keeps it apart from the file name, or gives only the
     * exception's type for the commonest ones), else its message and cause.
     */
    public static String reason(Throwable e) {
        if (e instanceof FileSystemException fs) {
            if (fs.getReason() != null) return fs.getReason();
            if (e instanceof NoSuchFileException) return "No such file or directory";
            if (e instanceof AccessDeniedException) return "Permission denied";
            if (e instanceof FileAlreadyExistsException) return "File exists";
            if (e instanceof NotDirectoryException) return "Not a directory";
            if (e instanceof DirectoryNotEmptyException) return "Directory not empty";
            if (e instanceof NotLinkException) return "Not a symbolic link";
        }
        String message = e.getMessage() == null ? e.getClass().getSimpleName() : e.getMessage();
        Throwable cause = e.getCause();
        return cause == null || cause.getMessage() == null || message.contains(cause.getMessage()) ? message
                : message + " (" + reason(cause) + ")";
    }
}
