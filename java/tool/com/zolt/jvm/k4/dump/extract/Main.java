package com.zolt.jvm.k4.dump.extract;

import com.zolt.misc.JarVersion;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;

/**
 * The dump-extraction tool, reduced to a survey: it reads one dump file and
 * reports what an extraction would produce.
 *
 * A dump starts with the magic bytes "ZDMP"; each record starts with the
 * marker "@@" followed by its kind: 'T' a thread, 'M' a memory segment, any
 * other byte a record of another kind.
 *
 * The file is read as a stream, so a dump of any size, a named pipe included,
 * surveys in the same memory: its first LONG_FILE_BYTES through an array,
 * the rest through the file's channel into one page-aligned buffer of
 * DIRECT_BUFFER_BYTES.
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

    // A short file (the sample) is read through an array, which needs no
    // class outside the runtime's shared archive; one that has shown this
    // many bytes goes on through its channel.
    static final int ARRAY_BUFFER_BYTES = 64 * 1024;
    static final int LONG_FILE_BYTES = 256 * 1024;
    // The array's reads copy twice, and every large array the C library hands
    // out starts 16 bytes past a page, where this machine's copies run several
    // times slower: the channel reads once, into memory that starts a page.
    // Larger reads were no faster here: what a read brings in is scanned
    // while it is still in the core's cache.
    static final int DIRECT_BUFFER_BYTES = 256 * 1024;
    private static final int PAGE_BYTES = 4096;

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
            if (readArray(in, survey, progress)) {
                readChannel(in.getChannel(), survey, progress);
            }
        } catch (IOException | RuntimeException e) {
            throw new MorlanFatalException(cannotRead(name, reason(e)), UNREADABLE);
        }
    }

    // Whether the file goes on past LONG_FILE_BYTES, and is still a dump.
    private static boolean readArray(FileInputStream in, Survey survey, Progress progress) throws IOException {
        byte[] buffer = new byte[ARRAY_BUFFER_BYTES];
        while (survey.size < LONG_FILE_BYTES) {
            int count = in.read(buffer);
            if (count < 0) {
                return false;
            }
            survey.take(buffer, count);
            if (survey.headerLength >= MAGIC.length && !survey.startsWithMagic()) {
                return false;
            }
            if (progress != null) {
                progress.update(survey.size);
            }
        }
        return true;
    }

    // The channel reads at the descriptor's position, where the array's
    // reads stopped, so a pipe streams on as well as a file.
    private static void readChannel(FileChannel channel, Survey survey, Progress progress) throws IOException {
        // The aligned part holds up to a page more than asked for, where
        // the allocation starts a page.
        ByteBuffer aligned = ByteBuffer.allocateDirect(DIRECT_BUFFER_BYTES + PAGE_BYTES).alignedSlice(PAGE_BYTES);
        ByteBuffer buffer = aligned.limit(DIRECT_BUFFER_BYTES).slice().order(ByteOrder.LITTLE_ENDIAN);
        int count;
        while ((count = channel.read(buffer.clear())) >= 0) {
            survey.take(buffer, count);
            if (progress != null) {
                progress.update(survey.size);
            }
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

        // The file's start: the header, then one byte at a time, which is
        // all a short file needs.
        void take(byte[] buffer, int count) {
            int copied = Math.min(count, HEADER_BYTES - headerLength);
            System.arraycopy(buffer, 0, header, headerLength, copied);
            headerLength += copied;
            size += count;
            for (int i = 0; i < count; i++) {
                step(buffer[i]);
            }
        }

        // The rest of a long file, whose header the array's reads hold. The
        // scan goes in pieces: the JIT compiles a method after some calls,
        // but a loop only after many more of its rounds, which would all run
        // in the interpreter first.
        void take(ByteBuffer buffer, int count) {
            size += count;
            int i = 0;
            while (i <= count - Words.BLOCK) {
                i = Words.skim(this, buffer, i, Math.min(count, i + Words.PIECE), count);
            }
            for (; i < count; i++) {
                step(buffer.get(i));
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
     * The scan eight bytes at a time, little-endian words of the buffer. A
     * stretch of the buffer can change the survey only where it holds "@@",
     * or where it ends in '@' that the next stretch may pair: a lone '@'
     * leaves the scan outside a marker by the next byte. So while nothing is
     * pending, blocks of four words with neither are passed over whole, and
     * zeros (the holes of a sparse dump) by the platform's wide comparison.
     */
    private static final class Words {
        static final int BLOCK = 4 * Long.BYTES;
        static final int PIECE = 4096;
        private static final ByteBuffer ZEROS = ByteBuffer.allocateDirect(DIRECT_BUFFER_BYTES);
        private static final long ONES = 0x0101010101010101L;
        private static final long HIGH_BITS = 0x8080808080808080L;
        private static final long LOW_BITS = 0x7f7f7f7f7f7f7f7fL;
        private static final long AT_SIGNS = 0x4040404040404040L;
        // As if the block's next byte were '@', so that its last one pairs.
        private static final long AFTER_THE_BLOCK = 0x80L;

        // Steps the survey over the blocks of buffer[from, count) that start
        // before until, and returns where it stopped: at or past until, or
        // where a tail shorter than a block starts.
        static int skim(Survey survey, ByteBuffer buffer, int from, int until, int count) {
            int i = finishMarker(survey, buffer, from, count);
            int lastBlock = count - BLOCK;
            while (i < until && i <= lastBlock) {
                long w0 = buffer.getLong(i);
                long w1 = buffer.getLong(i + 8);
                long w2 = buffer.getLong(i + 16);
                long w3 = buffer.getLong(i + 24);
                if ((w0 | w1 | w2 | w3) == 0) {
                    // The scan reads by index, so the bounds are free to set.
                    int nonZero = buffer.limit(count).position(i).mismatch(ZEROS.limit(count - i));
                    i = nonZero < 0 ? count : i + nonZero;
                } else if ((mayPair(w0) | mayPair(w1) | mayPair(w2) | mayPair(w3)) == 0
                        || !mayChange(w0, w1, w2, w3)) {
                    i += BLOCK;
                } else {
                    for (int end = i + BLOCK; i < end; i++) {
                        survey.step(buffer.get(i));
                    }
                    i = finishMarker(survey, buffer, i, count);
                }
            }
            return i;
        }

        // Steps on from i while a marker is pending, so that the blocks start
        // outside one.
        private static int finishMarker(Survey survey, ByteBuffer buffer, int i, int count) {
            while (survey.state != Survey.OUTSIDE && i < count) {
                survey.step(buffer.get(i++));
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

        // Whether the block of four words holds "@@" or ends in '@'.
        private static boolean mayChange(long w0, long w1, long w2, long w3) {
            long a0 = atSigns(w0);
            long a1 = atSigns(w1);
            long a2 = atSigns(w2);
            long a3 = atSigns(w3);
            return (pairs(a0, a1) | pairs(a1, a2) | pairs(a2, a3) | pairs(a3, AFTER_THE_BLOCK)) != 0;
        }

        // The high bit of each byte of the word that is '@', and no other.
        private static long atSigns(long word) {
            long x = word ^ AT_SIGNS;
            return ~(((x & LOW_BITS) + LOW_BITS) | x | LOW_BITS);
        }

        // Non-zero where a byte of the word and the next are both '@', the
        // next after its last being the first of the word that follows.
        private static long pairs(long atSigns, long nextAtSigns) {
            return atSigns & ((atSigns >>> 8) | (nextAtSigns << 56));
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
