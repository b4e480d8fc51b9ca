/*
 * Gives fuzz targets input files that are reachable by path, and reporting that outlives silenced
 * output. A MemFile is created once and refilled for each input, while links and empty files go
 * under one temporary directory that the first call needing it creates. Set-up errors print a
 * message and exit, whereas a failed property aborts. The saved descriptor and the directory name
 * are process-wide state, set without locking.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Strings handed to the code under test are checked to their terminator,
// and a stack frame is caught when used after its function returned.
extern "C" const char *__asan_default_options()
{
    return "strict_string_checks=1:detect_stack_use_after_return=1";
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}

// Standard error as it was before libFuzzer sent it to /dev/null.
static int reportFd = 2;

[[noreturn]] void FuzzCheckFailed(const char *condition, const char *file, int line)
{
    // dprintf bypasses stdio buffering, so the message is out before abort() ends the process.
    dprintf(reportFd, "%s:%d: property failed: %s\n", file, line, condition);
    abort();
}

void MemFileCreate(MemFile *file, const char *name)
{
    file->fd = memfd_create(name, MFD_CLOEXEC);
    if (file->fd < 0) {
        perror("memfd_create");
        exit(1);
    }
    // The path resolves only while fd stays open, so the descriptor must outlive every use of it.
    snprintf(file->path, sizeof file->path, "/proc/self/fd/%d", file->fd);
}

void MemFileReplace(MemFile *file, const void *data, size_t size)
{
    const char *cursor = static_cast<const char *>(data);
    off_t offset = 0;
    // Emptying first matters when inputs shrink: 4 bytes written over 10 would otherwise leave 6
    // old ones behind.
    if (ftruncate(file->fd, 0) != 0) {
        perror("ftruncate");
        exit(1);
    }
    // pwrite may accept fewer bytes than asked, so the rest is retried from the advanced offset.
    // Size 0 skips the loop and leaves the file empty.
    while (size > 0) {
        ssize_t written = pwrite(file->fd, cursor, size, offset);
        if (written <= 0) {
            perror("pwrite");
            exit(1);
        }
        cursor += written;
        offset += written;
        size -= static_cast<size_t>(written);
    }
}

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static std::string privateDir;

static void RemovePrivateDir(void)
{
    // FTW_DEPTH visits contents before their directory, which remove() needs to find empty.
    // FTW_PHYS keeps the walk from following links out of the tree.
    if (!privateDir.empty())
        nftw(privateDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string &PrivateDir(void)
{
    if (privateDir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morlan-fuzz-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so pattern then holds the real
        // path.
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            exit(1);
        }
        privateDir = pattern;
        atexit(RemovePrivateDir);
    }
    return privateDir;
}

// Creates every directory above PrivateDir()/relative.
static std::string PreparePrivatePath(const std::string &relative)
{
    std::string path = PrivateDir() + "/" + relative;
    // The search starts behind the private directory's own slash. For "lib/i386/jvm.cfg" it makes
    // lib, then lib/i386, and leaves the last component to the caller.
    for (size_t slash = PrivateDir().size() + 1; (slash = path.find('/', slash)) != std::string::npos; slash++) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            perror(dir.c_str());
            exit(1);
        }
    }
    return path;
}

std::string PrivateLink(const std::string &relative, const char *target)
{
    std::string path = PreparePrivatePath(relative);
    // symlink() refuses an existing path, so an earlier link goes first; having none to remove is
    // fine.
    unlink(path.c_str());
    if (symlink(target, path.c_str()) != 0) {
        perror(path.c_str());
        exit(1);
    }
    return path;
}

std::string PrivateFile(const std::string &relative, unsigned mode)
{
    std::string path = PreparePrivatePath(relative);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        perror(path.c_str());
        exit(1);
    }
    close(fd);
    return path;
}

std::vector<std::string> SplitInput(const uint8_t *data, size_t size, char separator, size_t maxPieces)
{
    std::vector<std::string> pieces;
    const char *text = reinterpret_cast<const char *>(data);
    size_t start = 0;
    // One place is kept for the remainder: "a,b,c" cut at ',' with maxPieces 2 gives "a" and
    // "b,c". Empty input still gives one empty piece, so callers may read the first element
    // unchecked.
    while (pieces.size() + 1 < maxPieces) {
        const void *found = memchr(text + start, separator, size - start);
        if (found == nullptr)
            break;
        size_t end = static_cast<size_t>(static_cast<const char *>(found) - text);
        pieces.emplace_back(text + start, end - start);
        start = end + 1;
    }
    pieces.emplace_back(text + start, size - start);
    return pieces;
}

char *ExactCopy(const std::string &text)
{
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void QuietByDefault(int *argc, char ***argv, int mask)
{
    // Duplicated before the early return below, so reports also survive a mask given on the
    // command line.
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0)
        reportFd = saved;
    for (int i = 1; i < *argc; i++)
        if (strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
            return;
    // The new vector lives as long as libFuzzer reads it, to the end of the process.
    static std::vector<char *> extended;
    // Static because the extended vector keeps a pointer to it after this function returns.
    static char flag[32];
    snprintf(flag, sizeof flag, "-close_fd_mask=%d", mask);
    extended.assign(*argv, *argv + *argc);
    extended.push_back(flag);
    // The terminating null is not counted in argc: 2 arguments become 4 elements and an argc of 3.
    extended.push_back(nullptr);
    *argc = static_cast<int>(extended.size()) - 1;
    *argv = extended.data();
}
