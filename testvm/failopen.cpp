// A file that cannot be opened, as /dev/null on a system without it or a
// process at its limit of descriptors. Preloaded into the launcher, it
// makes every open of one path fail and passes the others on:
//
//   FAILOPEN_PATH=path   the path, as the program spells it; several
//                        paths are separated by newlines
//
// The open fails with EACCES.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "open_interposer.h"

namespace {

const char *failPath = nullptr;

__attribute__((constructor)) void Start()
{
    failPath = getenv("FAILOPEN_PATH");
}

} // namespace

int InterposedOpen(int dirFd, const char *path, int flags, mode_t mode)
{
    if (failPath != nullptr && path != nullptr) {
        size_t length = strlen(path);
        for (const char *p = failPath; *p != '\0'; p += strcspn(p, "\n") + (p[strcspn(p, "\n")] != '\0')) {
            if (strcspn(p, "\n") == length && strncmp(p, path, length) == 0) {
                errno = EACCES;
                return -1;
            }
        }
    }
    return open_interposer::SystemOpen(dirFd, path, flags, mode);
}
