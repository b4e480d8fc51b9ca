package com.zolt.jvm.k4.dump.extract;

import java.io.File;
import java.io.PrintStream;

/**
 * One line on standard error while a long survey runs: the bytes read, with
 * the share and the time left when the file's size is known, and the rate.
 * It shows only when the launcher found standard error to be a terminal
 * (morlan.stderr.terminal), first after SHOW_AFTER_NANOS and then at most
 * every REFRESH_NANOS, and it is erased before anything else is written,
 * also when a signal ends the run. -Dmorlan.progress=off turns it off.
 */
final class Progress {
    private static final long SHOW_AFTER_NANOS = 1_000_000_000L;
    private static final long REFRESH_NANOS = 100_000_000L;
    private static final String[] UNITS = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

    private final String name;
    private final long started;
    // A wrapped line would leave its first rows behind when it is erased;
    // -1 when the terminal told no width, 0 on one column: nothing fits.
    private final int width = Integer.getInteger("morlan.stderr.columns", 0) - 1;
    private long next;
    private long total = -1;
    private boolean shown;
    // Without the erase to the line's end, blanks cover the longer line.
    private boolean escapes;
    private int drawn;
    // Erased for good: the report, a failure line or the process's end follows.
    private boolean closed;

    Progress(String name, long started) {
        this.name = name;
        this.started = started;
        this.next = started + SHOW_AFTER_NANOS;
    }

    void update(long bytes) {
        long now = System.nanoTime();
        if (now - next < 0) {
            return;
        }
        next = now + REFRESH_NANOS;
        if (width != 0) {
            draw(bytes, now);
        }
    }

    private synchronized void draw(long bytes, long now) {
        if (closed) {
            return;
        }
        if (!shown) {
            // A named pipe or a device has no size to count down from.
            File file = new File(name);
            total = file.isFile() ? file.length() : -1;
            escapes = hasErase(System.getenv("TERM"));
            // Ctrl-C, a hang-up or a kill would otherwise leave the line
            // on the screen, with the shell's prompt after it.
            try {
                Runtime.getRuntime().addShutdownHook(new Thread(this::erase, "morlan progress"));
            } catch (IllegalStateException e) {
                // The run is ending already: nothing is drawn.
                closed = true;
                return;
            }
            shown = true;
        }
        String line = line(bytes, now - started);
        if (width > 0 && line.length() > width) {
            line = line.substring(0, width);
        }
        PrintStream err = System.err;
        err.print(escapes ? "\r" + line + "\033[K" : "\r" + line + " ".repeat(Math.max(drawn - line.length(), 0)));
        err.flush();
        drawn = line.length();
    }

    synchronized void erase() {
        closed = true;
        if (shown) {
            shown = false;
            System.err.print(escapes ? "\r\033[K" : "\r" + " ".repeat(drawn) + "\r");
            System.err.flush();
        }
    }

    // A terminal of no known type, or the one without capabilities, is told
    // nothing but the carriage return.
    static boolean hasErase(String term) {
        return term != null && !term.isEmpty() && !term.equals("dumb");
    }

    private String line(long bytes, long nanos) {
        double seconds = Math.max(nanos, 1) / 1e9;
        double rate = bytes / seconds;
        StringBuilder sb = new StringBuilder("morlan: ").append(amount(bytes));
        boolean sized = total > 0 && bytes <= total;
        if (sized) {
            sb.append(" of ").append(amount(total)).append(" (").append(bytes * 100 / total).append("%)");
        } else {
            sb.append(" read");
        }
        sb.append(", ").append(amount((long) rate)).append("/s");
        if (sized && rate > 0) {
            sb.append(", ").append(duration((long) Math.ceil((total - bytes) / rate))).append(" left");
        }
        return sb.toString();
    }

    // 1023 B, 1.5 KiB, 12.0 GiB: one decimal past the bytes.
    static String amount(long bytes) {
        if (bytes < 1024) {
            return bytes + " B";
        }
        int unit = 0;
        double value = bytes;
        while (value >= 1024 && unit < UNITS.length - 1) {
            value /= 1024;
            unit++;
        }
        long tenths = Math.round(value * 10);
        if (tenths >= 10240 && unit < UNITS.length - 1) {
            tenths = Math.round(tenths / 1024.0);
            unit++;
        }
        return tenths / 10 + "." + tenths % 10 + " " + UNITS[unit];
    }

    // 45 s, 3 min 20 s, 2 h 5 min.
    static String duration(long seconds) {
        if (seconds < 60) {
            return seconds + " s";
        }
        if (seconds < 3600) {
            return seconds / 60 + " min " + seconds % 60 + " s";
        }
        return seconds / 3600 + " h " + seconds / 60 % 60 + " min";
    }
}
