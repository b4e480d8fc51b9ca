package com.zolt.jvm.k4.dump.extract;

import com.zolt.misc.JarVersion;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.nio.ByteOrder;
import java.util.Arrays;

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
            + "  --diagnose              go through the start-up without running the tool\n"
            + "                          and tell why a run would fail, and what to do\n"
            + "\n"
            + "A dump file with one of these names is given as ./--help.\n"
            + "Try morlan -J-help for the launcher options.";

    // Larger reads were no faster here: what a read brings in is scanned
    // while it is still in the core's cache.
    static final int READ_BUFFER_BYTES = 64 * 1024;

    private static final byte[] MAGIC = {'Z', 'D', 'M', 'P'};
    private static final int HEADER_BYTES = 16;

    public static void main(String[] args) throws MorlanFatalException {
        long started = System.nanoTime();
        if (args.length != 2 || !args[0].equals("-e")) {
            throw new MorlanFatalException(USAGE_TEXT, USAGE);
        }
        String name = args[1];
        if (isHelpWord(name)) {
            System.out.println(HELP_TEXT);
            return;
        }
        if (name.equals("--version")) {
            System.out.println("morlan " + JarVersion.implementationVersion());
            return;
        }
        if (name.isEmpty()) {
            // An empty path would be read as the current directory.
            throw new MorlanFatalException(cannotRead(name, "no such file"), UNREADABLE);
        }
        Survey survey = new Survey();
        Progress progress = progressWanted() ? new Progress(name, started) : null;
        try {
            read(name, survey, progress);
        } finally {
            if (progress != null) {
                progress.erase();
            }
        }
        if (!survey.startsWithMagic()) {
            throw new MorlanFatalException(cannotRead(name, "not a dump (it does not begin with ZDMP)"), NOT_A_DUMP);
        }

        System.out.print("Dump file: " + name + "\nSize: " + survey.size + " bytes\nHeader: " + survey.headerHex()
                + "\nWould extract: " + survey.threads + " thread(s), " + survey.segments + " memory segment(s), "
                + survey.others + " other record(s)\n");
    }

    // A file with one of these names is still reachable as ./--help.
    private static boolean isHelpWord(String name) {
        return name.equals("--help") || name.equals("-h") || name.equals("-help") || name.equals("-?");
    }

    // Decided here, so that a run without the line never loads its class.
    private static boolean progressWanted() {
        String setting = System.getProperty("morlan.progress", "");
        return "true".equals(System.getProperty("morlan.stderr.terminal"))
                && !setting.equals("off") && !setting.equals("false");
    }

    private static void read(String name, Survey survey, Progress progress) throws MorlanFatalException {
        FileInputStream in;
        try {
            in = new FileInputStream(name);
        } catch (FileNotFoundException e) {
            throw new MorlanFatalException(cannotRead(name, openReason(e)), UNREADABLE);
        } catch (RuntimeException e) {
            throw new MorlanFatalException(cannotRead(name, reason(e)), UNREADABLE);
        }
        try (in) {
            byte[] buffer = new byte[READ_BUFFER_BYTES];
            int count;
            while ((count = in.read(buffer)) >= 0) {
                survey.take(buffer, count);
                if (survey.headerLength >= MAGIC.length && !survey.startsWithMagic()) {
                    break;
                }
                if (progress != null) {
                    progress.update(survey.size);
                }
            }
        } catch (IOException | RuntimeException e) {
            throw new MorlanFatalException(cannotRead(name, reason(e)), UNREADABLE);
        }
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
            // A short read (the sample, a pipe's trickle) is not worth the
            // wide scan's start-up.
            int i = count < Words.BLOCK * 16 ? 0 : Words.skim(this, buffer, count);
            for (; i < count; i++) {
                step(buffer[i]);
            }
        }

        void step(byte b) {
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
            StringBuilder sb = new StringBuilder(3 * HEADER_BYTES);
            for (int i = 0; i < headerLength; i++) {
                if (i > 0) {
                    sb.append(' ');
                }
                sb.append(Character.forDigit((header[i] >> 4) & 0xf, 16)).append(Character.forDigit(header[i] & 0xf, 16));
            }
            return sb.toString();
        }
    }

    /**
     * The scan eight bytes at a time, through a long view of the buffer. A
     * stretch of the buffer can change the survey only where it holds "@@",
     * or where a word ends in '@' that the next word may pair: a lone '@'
     * leaves the scan outside a marker by the next byte. So while nothing is
     * pending, blocks of four words with neither are passed over whole, and
     * zeros (the holes of a sparse dump) by the platform's wide comparison.
     */
    private static final class Words {
        static final int BLOCK = 4 * Long.BYTES;
        private static final VarHandle LONGS = MethodHandles.byteArrayViewVarHandle(long[].class,
                ByteOrder.LITTLE_ENDIAN);
        private static final byte[] ZEROS = new byte[READ_BUFFER_BYTES];
        private static final long ONES = 0x0101010101010101L;
        private static final long HIGH_BITS = 0x8080808080808080L;
        private static final long AT_SIGNS = 0x4040404040404040L;

        // Steps the survey over buffer[0, count) but for a tail shorter than
        // a block, and returns where the tail starts.
        static int skim(Survey survey, byte[] buffer, int count) {
            int i = finishMarker(survey, buffer, 0, count);
            int lastBlock = count - BLOCK;
            while (i <= lastBlock) {
                long w0 = (long) LONGS.get(buffer, i);
                long w1 = (long) LONGS.get(buffer, i + 8);
                long w2 = (long) LONGS.get(buffer, i + 16);
                long w3 = (long) LONGS.get(buffer, i + 24);
                if ((w0 | w1 | w2 | w3) == 0) {
                    int nonZero = Arrays.mismatch(buffer, i, count, ZEROS, 0, count - i);
                    i = nonZero < 0 ? count : i + nonZero;
                } else if ((mayPair(w0) | mayPair(w1) | mayPair(w2) | mayPair(w3)) == 0) {
                    i += BLOCK;
                } else {
                    for (int end = i + BLOCK; i < end; i++) {
                        survey.step(buffer[i]);
                    }
                    i = finishMarker(survey, buffer, i, count);
                }
            }
            return i;
        }

        // Steps on from i while a marker is pending, so that the blocks start
        // outside one.
        private static int finishMarker(Survey survey, byte[] buffer, int i, int count) {
            while (survey.state != Survey.OUTSIDE && i < count) {
                survey.step(buffer[i++]);
            }
            return i;
        }

        // Non-zero where a byte and the next are both '@', or the last byte
        // is '@' (the shift brings a zero in above it), and maybe above one.
        private static long mayPair(long word) {
            long x = word ^ AT_SIGNS;
            long z = x | (x >>> 8);
            return (z - ONES) & ~z & HIGH_BITS;
        }
    }

    // Every failure with the file reads the same way: the file, then why.
    private static String cannotRead(String name, String reason) {
        return "Cannot read dump file " + name + ": " + reason;
    }

    // FileInputStream words a failed opening "<path> (<system text>)"; the
    // tool says a word for the three common ones, else the system's text
    // alone: the line names the path once.
    private static String openReason(FileNotFoundException e) {
        String message = e.getMessage();
        int open = message == null ? -1 : message.lastIndexOf(" (");
        if (open < 0 || !message.endsWith(")")) {
            return reason(e);
        }
        String text = message.substring(open + 2, message.length() - 1);
        switch (text) {
            case "No such file or directory":
                return "no such file";
            case "Permission denied":
                return "permission denied";
            case "Is a directory":
                return "is a directory";
            case "Too many levels of symbolic links":
                text += " or unable to access attributes of symbolic link";
                break;
            default:
                break;
        }
        return lowerFirstWord(text);
    }

    // The system's own texts ("Input/output error") start lower case after ": ".
    private static String reason(Exception e) {
        String message = e.getMessage();
        if (message == null || message.isEmpty()) {
            return e.getClass().getSimpleName();
        }
        return lowerFirstWord(message);
    }

    private static String lowerFirstWord(String message) {
        boolean word = message.length() > 1 && Character.isUpperCase(message.charAt(0))
                && Character.isLowerCase(message.charAt(1));
        return word ? Character.toLowerCase(message.charAt(0)) + message.substring(1) : message;
    }
}
