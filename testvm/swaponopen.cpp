// A file replaced between the moment a program opens it and the moment it
// uses it again. Preloaded into the launcher, this library watches the opens
// of one path and, right after the Nth of them that succeeds, renames another
// file over that path, as a second process could at that instant:
//
//   SWAP_ON_OPEN_PATH=path  the path watched, spelt as the program spells it
//   SWAP_ON_OPEN_WITH=path  the file renamed over it
//   SWAP_ON_OPEN_AT=N       which successful open swaps (from 1; default 1)
//   SWAP_ON_OPEN_LOG=file   gets "swapped\n" once the rename is done, so that
//                           a test can tell a run that met the swap from one
//                           that never opened the path
//
// Only the C library's open functions are watched: the dynamic loader opens
// its libraries with system calls of its own, which is what a swap between a
// check and a load is about. The library takes itself out of LD_PRELOAD at
// start, so that the programs the launcher starts run without it.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char *watched = nullptr;
const char *replacement = nullptr;
const char *logPath = nullptr;
unsigned long swapAt = 1;
unsigned long opens = 0;

// Unset, empty, 0 or not a number: the first open.
unsigned long ParseCount(const char *text)
{
    unsigned long value = text != nullptr ? strtoul(text, nullptr, 10) : 0;
    return value != 0 ? value : 1;
}

__attribute__((constructor)) void Start()
{
    watched = getenv("SWAP_ON_OPEN_PATH");
    replacement = getenv("SWAP_ON_OPEN_WITH");
    logPath = getenv("SWAP_ON_OPEN_LOG");
    swapAt = ParseCount(getenv("SWAP_ON_OPEN_AT"));
    unsetenv("LD_PRELOAD");
}

void Note()
{
    if (logPath == nullptr)
        return;
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd < 0)
        return;
    static const char line[] = "swapped\n";
    ssize_t written = write(fd, line, sizeof line - 1);
    (void)written;
    close(fd);
}

// Every open function ends here. The errno of the open is kept for the caller.
int OpenAndSwap(int dirFd, const char *path, int flags, mode_t mode)
{
    int fd = static_cast<int>(syscall(SYS_openat, dirFd, path, flags | O_LARGEFILE, mode));
    if (fd < 0 || watched == nullptr || replacement == nullptr || path == nullptr || strcmp(path, watched) != 0)
        return fd;
    if (++opens != swapAt)
        return fd;
    int saved = errno;
    if (rename(replacement, watched) == 0)
        Note();
    errno = saved;
    return fd;
}

mode_t ModeOf(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    return OpenAndSwap(AT_FDCWD, path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirFd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    return OpenAndSwap(dirFd, path, flags, mode);
}

// Every open is a large-file open here: the 64 names are the same calls.
__attribute__((visibility("default"), alias("open"))) int open64(const char *path, int flags, ...);
__attribute__((visibility("default"), alias("openat"))) int openat64(int dirFd, const char *path, int flags, ...);

// The checked forms that a fortified build calls.
__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    return OpenAndSwap(AT_FDCWD, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat_2(int dirFd, const char *path, int flags)
{
    return OpenAndSwap(dirFd, path, flags, 0);
}

__attribute__((visibility("default"), alias("__open_2"))) int __open64_2(const char *path, int flags);
__attribute__((visibility("default"), alias("__openat_2"))) int __openat64_2(int dirFd, const char *path, int flags);

} // extern "C"
