// Linked into the launcher of a coverage build (cmake/coverage.cmake): the
// counts of a process that executes another program are written before the
// exec, which would otherwise drop them, and start again if it fails.
#include <unistd.h>

extern "C" {
void __gcov_dump(void);
void __gcov_reset(void);
int __real_execv(const char *path, char *const argv[]);
int __wrap_execv(const char *path, char *const argv[]);
}

int __wrap_execv(const char *path, char *const argv[])
{
    __gcov_dump();
    int result = __real_execv(path, argv);
    __gcov_reset();
    return result;
}
