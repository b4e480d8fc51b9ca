// The C library's open functions, for a preload that watches or changes
// the opens of a program: each of them ends in the preload's own
// InterposedOpen. Included by one source of each preload, which defines
// InterposedOpen; only the C library's functions are taken over, not the
// system calls the dynamic loader makes itself.
#pragma once

#include <cstdarg>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// flags and mode as the caller passed them (mode 0 when it passed none).
int InterposedOpen(int dirFd, const char *path, int flags, mode_t mode);

namespace open_interposer {

// O_CREAT and O_TMPFILE are the flags that carry a mode.
inline mode_t ModeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// The open itself, as a plain system call, so that nothing depends on what
// the C library has set up by then.
inline int SystemOpen(int dirFd, const char *path, int flags, mode_t mode)
{
    return static_cast<int>(syscall(SYS_openat, dirFd, path, flags | O_LARGEFILE, mode));
}

} // namespace open_interposer

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = open_interposer::ModeArgument(flags, args);
    va_end(args);
    return InterposedOpen(AT_FDCWD, path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirFd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = open_interposer::ModeArgument(flags, args);
    va_end(args);
    return InterposedOpen(dirFd, path, flags, mode);
}

// Every open is a large-file open here: the 64 names are the same calls.
__attribute__((visibility("default"), alias("open"))) int open64(const char *path, int flags, ...);
__attribute__((visibility("default"), alias("openat"))) int openat64(int dirFd, const char *path, int flags, ...);

// The checked forms that a fortified build calls.
__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    return InterposedOpen(AT_FDCWD, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat_2(int dirFd, const char *path, int flags)
{
    return InterposedOpen(dirFd, path, flags, 0);
}

__attribute__((visibility("default"), alias("__open_2"))) int __open64_2(const char *path, int flags);
__attribute__((visibility("default"), alias("__openat_2"))) int __openat64_2(int dirFd, const char *path, int flags);

} // extern "C"
