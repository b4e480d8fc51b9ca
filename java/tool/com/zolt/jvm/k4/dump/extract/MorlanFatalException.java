package com.zolt.jvm.k4.dump.extract;

/**
 * Ends a failed run: the launcher prints the message on standard error and
 * exits with the code.
 */
public class MorlanFatalException extends Exception {
    private static final long serialVersionUID = 1L;

    private final int code;

    public MorlanFatalException(String message, int code) {
        super(message);
        this.code = code;
    }

    public int getCode() {
        return code;
    }
}
