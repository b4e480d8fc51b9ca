package com.zolt.jvm.k4.dump.extract;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The dump-extraction tool, reduced to a survey: it reads one dump file and
 * reports what an extraction would produce.
 *
 * A dump starts with the magic bytes "ZDMP"; each record starts with the
 * marker "@@" followed by its kind: 'T' a thread, 'M' a memory segment, any
 * other byte a record of another kind.
 *
 * Exit codes, through MorlanFatalException (2 and 4 are also statuses of the
 * launcher itself: no runtime, no JVM library):
 *   2  usage: the first argument is not "-e", or not exactly one file follows
 *   3  the file cannot be read
 *   4  the file is not a dump (no magic bytes)
 */
public class Main {
    static final int USAGE = 2;
    static final int UNREADABLE = 3;
    static final int NOT_A_DUMP = 4;

    static final String USAGE_TEXT = "Usage: morlan [-J<launcher option>...] <dump file>\n"
            + "Try morlan -J-help for the launcher options.";

    private static final byte[] MAGIC = {'Z', 'D', 'M', 'P'};
    private static final int HEADER_BYTES = 16;

    public static void main(String[] args) throws MorlanFatalException {
        if (args.length != 2 || !args[0].equals("-e")) {
            throw new MorlanFatalException(USAGE_TEXT, USAGE);
        }
        String name = args[1];
        byte[] data;
        try {
            Path path = Paths.get(name);
            data = Files.readAllBytes(path);
        } catch (IOException | RuntimeException e) {
            throw new MorlanFatalException(cannotRead(name, reason(e)), UNREADABLE);
        }
        if (!startsWithMagic(data)) {
            throw new MorlanFatalException(cannotRead(name, "not a dump (it does not begin with ZDMP)"), NOT_A_DUMP);
        }

        int threads = 0;
        int segments = 0;
        int others = 0;
        for (int i = 0; i + 2 < data.length; i++) {
            if (data[i] == '@' && data[i + 1] == '@') {
                byte kind = data[i + 2];
                if (kind == 'T') {
                    threads++;
                } else if (kind == 'M') {
                    segments++;
                } else {
                    others++;
                }
                i += 2;
            }
        }

        System.out.println("Dump file: " + name);
        System.out.println("Size: " + data.length + " bytes");
        System.out.println("Header: " + hex(data, HEADER_BYTES));
        System.out.println("Would extract: " + threads + " thread(s), " + segments
                + " memory segment(s), " + others + " other record(s)");
    }

    private static boolean startsWithMagic(byte[] data) {
        if (data.length < MAGIC.length) {
            return false;
        }
        for (int i = 0; i < MAGIC.length; i++) {
            if (data[i] != MAGIC[i]) {
                return false;
            }
        }
        return true;
    }

    private static String hex(byte[] data, int limit) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < data.length && i < limit; i++) {
            if (i > 0) {
                sb.append(' ');
            }
            sb.append(String.format("%02x", data[i] & 0xff));
        }
        return sb.toString();
    }

    // Every failure with the file reads the same way: the file, then why.
    private static String cannotRead(String name, String reason) {
        return "Cannot read dump file " + name + ": " + reason;
    }

    // NoSuchFileException and friends carry only the path as their message;
    // the system's own texts ("Is a directory") start lower case after ": ".
    private static String reason(Exception e) {
        if (e instanceof java.nio.file.NoSuchFileException) {
            return "no such file";
        }
        if (e instanceof java.nio.file.AccessDeniedException) {
            return "permission denied";
        }
        String message = e.getMessage();
        if (message == null || message.isEmpty()) {
            return e.getClass().getSimpleName();
        }
        boolean word = message.length() > 1 && Character.isUpperCase(message.charAt(0))
                && Character.isLowerCase(message.charAt(1));
        return word ? Character.toLowerCase(message.charAt(0)) + message.substring(1) : message;
    }
}
