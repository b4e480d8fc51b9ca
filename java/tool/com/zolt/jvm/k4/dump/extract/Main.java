package com.zolt.jvm.k4.dump.extract;

import com.zolt.misc.JarVersion;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

/**
 * The dump-extraction tool, reduced to a survey: it reads one dump file and
 * reports what an extraction would produce.
 *
 * A dump starts with the magic bytes "ZDMP"; each record starts with the
 * marker "@@" followed by its kind: 'T' a thread, 'M' a memory segment, any
 * other byte a record of another kind.
 *
 * The file is read as a stream through one buffer of READ_BUFFER_BYTES, so a
 * dump of any size, a named pipe included, surveys in the same memory.
 *
 * Exit codes, through MorlanFatalException (2 and 4 are also statuses of the
 * launcher itself: no runtime, no JVM library):
 *   2  usage: the first argument is not "-e", or not exactly one file follows
 *   3  the file cannot be read, whether at its opening or part-way through
 *   4  the file is not a dump (no magic bytes)
 */
public class Main {
    static final int USAGE = 2;
    static final int UNREADABLE = 3;
    static final int NOT_A_DUMP = 4;

    static final String USAGE_TEXT = "Usage: morlan [-J<launcher option>...] <dump file>\n"
            + "Try morlan -J-help for the launcher options.";

    static final String HELP_TEXT = "Usage: morlan [-J<launcher option>...] <dump file>\n"
            + "Surveys a dump file and reports what an extraction would produce.\n"
            + "\n"
            + "  --help, -h, -help, -?   print this help and exit\n"
            + "  --version               print morlan's version and exit\n"
            + "\n"
            + "A dump file with one of these names is given as ./--help.\n"
            + "Try morlan -J-help for the launcher options.";

    // A file with one of these names is still reachable as ./--help.
    static final List<String> HELP_WORDS = List.of("--help", "-h", "-help", "-?");

    static final int READ_BUFFER_BYTES = 64 * 1024;

    private static final byte[] MAGIC = {'Z', 'D', 'M', 'P'};
    private static final int HEADER_BYTES = 16;

    public static void main(String[] args) throws MorlanFatalException {
        if (args.length != 2 || !args[0].equals("-e")) {
            throw new MorlanFatalException(USAGE_TEXT, USAGE);
        }
        String name = args[1];
        if (HELP_WORDS.contains(name)) {
            System.out.println(HELP_TEXT);
            return;
        }
        if (name.equals("--version")) {
            System.out.println("morlan " + JarVersion.implementationVersion());
            return;
        }
        Survey survey = new Survey();
        try (InputStream in = Files.newInputStream(Paths.get(name))) {
            byte[] buffer = new byte[READ_BUFFER_BYTES];
            int count;
            while ((count = in.read(buffer)) >= 0) {
                survey.take(buffer, count);
                if (survey.headerLength >= MAGIC.length && !survey.startsWithMagic()) {
                    break;
                }
            }
        } catch (IOException | RuntimeException e) {
            throw new MorlanFatalException(cannotRead(name, reason(e)), UNREADABLE);
        }
        if (!survey.startsWithMagic()) {
            throw new MorlanFatalException(cannotRead(name, "not a dump (it does not begin with ZDMP)"), NOT_A_DUMP);
        }

        System.out.println("Dump file: " + name);
        System.out.println("Size: " + survey.size + " bytes");
        System.out.println("Header: " + survey.headerHex());
        System.out.println("Would extract: " + survey.threads + " thread(s), " + survey.segments
                + " memory segment(s), " + survey.others + " other record(s)");
    }

    /**
     * What the bytes read so far hold. A marker and its kind may arrive in
     * different reads, so the scan keeps how much of a marker it has seen.
     */
    private static final class Survey {
        private static final int OUTSIDE = 0;
        private static final int ONE_AT = 1;
        private static final int MARKER = 2;

        final byte[] header = new byte[HEADER_BYTES];
        int headerLength;
        long size;
        long threads;
        long segments;
        long others;
        private int state = OUTSIDE;

        void take(byte[] buffer, int count) {
            int copied = Math.min(count, HEADER_BYTES - headerLength);
            System.arraycopy(buffer, 0, header, headerLength, copied);
            headerLength += copied;
            size += count;
            for (int i = 0; i < count; i++) {
                byte b = buffer[i];
                if (state == MARKER) {
                    if (b == 'T') {
                        threads++;
                    } else if (b == 'M') {
                        segments++;
                    } else {
                        others++;
                    }
                    state = OUTSIDE;
                } else if (b == '@') {
                    state = state == ONE_AT ? MARKER : ONE_AT;
                } else {
                    state = OUTSIDE;
                }
            }
        }

        boolean startsWithMagic() {
            if (headerLength < MAGIC.length) {
                return false;
            }
            for (int i = 0; i < MAGIC.length; i++) {
                if (header[i] != MAGIC[i]) {
                    return false;
                }
            }
            return true;
        }

        String headerHex() {
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < headerLength; i++) {
                if (i > 0) {
                    sb.append(' ');
                }
                sb.append(String.format("%02x", header[i] & 0xff));
            }
            return sb.toString();
        }
    }

    // Every failure with the file reads the same way: the file, then why.
    private static String cannotRead(String name, String reason) {
        return "Cannot read dump file " + name + ": " + reason;
    }

    // NoSuchFileException and friends carry only the path as their message,
    // and the others of its kind the path before the system's own text: the
    // text alone is the reason. It starts lower case after ": " ("is a
    // directory"); the path never changes case.
    private static String reason(Exception e) {
        if (e instanceof java.nio.file.NoSuchFileException) {
            return "no such file";
        }
        if (e instanceof java.nio.file.AccessDeniedException) {
            return "permission denied";
        }
        String message = e.getMessage();
        if (e instanceof FileSystemException && ((FileSystemException) e).getReason() != null) {
            message = ((FileSystemException) e).getReason();
        }
        if (message == null || message.isEmpty()) {
            return e.getClass().getSimpleName();
        }
        boolean word = message.length() > 1 && Character.isUpperCase(message.charAt(0))
                && Character.isLowerCase(message.charAt(1));
        return word ? Character.toLowerCase(message.charAt(0)) + message.substring(1) : message;
    }
}
