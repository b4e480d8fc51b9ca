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
//   SWAP_ON_OPEN_CUT=N      cuts the file at the path to N bytes where it
//                           lies instead, as a copy rewritten in place
//   SWAP_ON_DLOPEN=1        acts when the program hands the path to dlopen
//                           (the Nth time), before the loader opens it,
//                           instead of after an open
//
// Only the C library's open functions are watched: the dynamic loader opens
// its libraries with system calls of its own, which is what a swap between a
// check and a load is about. The library takes itself out of LD_PRELOAD at
// start, so that the programs the launcher starts run without it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "open_interposer.h"

namespace {

const char *watched = nullptr;
const char *replacement = nullptr;
const char *logPath = nullptr;
unsigned long swapAt = 1;
unsigned long opens = 0;
const char *cutTo = nullptr;
bool atDlopen = false;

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
    cutTo = getenv("SWAP_ON_OPEN_CUT");
    atDlopen = getenv("SWAP_ON_DLOPEN") != nullptr;
    unsetenv("LD_PRELOAD");
}

void Note()
{
    if (logPath == nullptr)
        return;
    int fd = open_interposer::SystemOpen(AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    static const char line[] = "swapped\n";
    ssize_t written = write(fd, line, sizeof line - 1);
    (void)written;
    close(fd);
}

// Right after the Nth event on the watched path: the rename, or the cut.
void SwapOnce(const char *path)
{
    if (watched == nullptr || path == nullptr || strcmp(path, watched) != 0 || ++opens != swapAt)
        return;
    int saved = errno;
    // Large-file form by name: this library is built without the redirection.
    if (cutTo != nullptr ? truncate64(watched, static_cast<off64_t>(strtoull(cutTo, nullptr, 10))) == 0
                         : replacement != nullptr && rename(replacement, watched) == 0)
        Note();
    errno = saved;
}

} // namespace

// Every open function ends here. The errno of the open is kept for the caller.
int InterposedOpen(int dirFd, const char *path, int flags, mode_t mode)
{
    int fd = open_interposer::SystemOpen(dirFd, path, flags, mode);
    if (fd >= 0 && !atDlopen)
        SwapOnce(path);
    return fd;
}

extern "C" __attribute__((visibility("default"))) void *dlopen(const char *path, int mode)
{
    static auto next = reinterpret_cast<void *(*)(const char *, int)>(dlsym(RTLD_NEXT, "dlopen"));
    if (atDlopen)
        SwapOnce(path);
    return next != nullptr ? next(path, mode) : nullptr;
}
