// A file that breaks part-way through, as a failing disk or a vanished
// network share does. Preloaded into the launcher, it makes reads of one
// chosen file fail with EIO once a given number of its bytes has been
// read, and passes every other call to the kernel unchanged.
//
//   FAILREAD_PATH=path   the file, as the program opens it (the same text)
//   FAILREAD_AFTER=N     bytes read before the failure (a read that would
//                        go past N returns the bytes up to N first); unset
//                        or not a number: 0, the first read fails
//
// Each opening of the file counts its bytes afresh. The calls are made as
// plain system calls, so that nothing here depends on what the C library
// or the JVM has set up when the first file is opened.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "open_interposer.h"

namespace {

// Descriptors of the chosen file still open; far more than a survey needs.
// The JVM opens and closes files on several threads.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
constexpr int kTracked = 64;
int trackedFd[kTracked];
unsigned long long trackedRead[kTracked];
int trackedCount = 0;
const char *failPath = nullptr;
unsigned long long failAfter = 0;

unsigned long long ParseCount(const char *text)
{
    unsigned long long value = 0;
    if (text == nullptr)
        return 0;
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9' || value > (~0ULL - 9) / 10)
            return 0;
        value = value * 10 + static_cast<unsigned long long>(*text - '0');
    }
    return value;
}

__attribute__((constructor)) void Start()
{
    failPath = getenv("FAILREAD_PATH");
    failAfter = ParseCount(getenv("FAILREAD_AFTER"));
}

int Slot(int fd)
{
    for (int i = 0; i < trackedCount; i++)
        if (trackedFd[i] == fd)
            return i;
    return -1;
}

int Track(const char *path, int fd)
{
    if (fd >= 0 && failPath != nullptr && path != nullptr && strcmp(path, failPath) == 0) {
        pthread_mutex_lock(&lock);
        int slot = Slot(fd);
        if (slot < 0 && trackedCount < kTracked)
            slot = trackedCount++;
        if (slot >= 0) {
            trackedFd[slot] = fd;
            trackedRead[slot] = 0;
        }
        pthread_mutex_unlock(&lock);
    }
    return fd;
}

void Forget(int fd)
{
    pthread_mutex_lock(&lock);
    int slot = Slot(fd);
    if (slot >= 0) {
        trackedCount--;
        trackedFd[slot] = trackedFd[trackedCount];
        trackedRead[slot] = trackedRead[trackedCount];
    }
    pthread_mutex_unlock(&lock);
}

// How many bytes a read of `count` from `fd` may return: `count` for any
// other file, 0 once the chosen file's failure is due.
size_t Allowed(int fd, size_t count, bool *tracked)
{
    pthread_mutex_lock(&lock);
    int slot = Slot(fd);
    *tracked = slot >= 0;
    if (*tracked) {
        unsigned long long left = failAfter - trackedRead[slot];
        if (count > left)
            count = static_cast<size_t>(left);
    }
    pthread_mutex_unlock(&lock);
    return count;
}

void Count(int fd, ssize_t got)
{
    pthread_mutex_lock(&lock);
    int slot = Slot(fd);
    if (slot >= 0 && got > 0)
        trackedRead[slot] += static_cast<unsigned long long>(got);
    pthread_mutex_unlock(&lock);
}

} // namespace

int InterposedOpen(int dirFd, const char *path, int flags, mode_t mode)
{
    return Track(path, open_interposer::SystemOpen(dirFd, path, flags, mode));
}

extern "C" {

__attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t count)
{
    bool tracked = false;
    size_t allowed = Allowed(fd, count, &tracked);
    if (tracked && allowed == 0 && count > 0) {
        errno = EIO;
        return -1;
    }
    ssize_t got = syscall(SYS_read, fd, buffer, allowed);
    if (tracked)
        Count(fd, got);
    return got;
}

__attribute__((visibility("default"))) int close(int fd)
{
    Forget(fd);
    return static_cast<int>(syscall(SYS_close, fd));
}

} // extern "C"
