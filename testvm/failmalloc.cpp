// An allocator that runs out on purpose. Preloaded into the launcher, it
// makes one chosen allocation of the launcher's own return null, as an
// exhausted heap would, and passes every other call to the C library.
//
//   FAILMALLOC_AT=N      the Nth counted call of malloc, calloc or realloc
//                        fails (from 1); unset, 0 or not a number: none does
//   FAILMALLOC_LOG=file  gets one line "<N> <function> <size> <caller>"
//                        appended when that call fails (the caller is
//                        "launcher" for the executable, "jli" for
//                        libjli.so), so that a test can tell a run in which
//                        it failed from one that ended first
//
// Only calls made from the launcher's executable and from libjli.so (zlib
// included, which is linked into it) are counted and failed. The C
// library's own allocations (stdio buffers, setlocale, opendir, strdup),
// the dynamic loader's and the JVM library's are left alone: most of those
// failures the C library answers itself, so failing them would test it
// rather than the launcher, and N would land on a different launcher step
// whenever its habits change. The JVM library's calls into libjli.so do
// count.
//
// The library takes itself out of LD_PRELOAD at start, so that a program
// the launcher executes runs with the ordinary allocator. It cannot serve a
// launcher built with AddressSanitizer, whose allocator must come first.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

struct Range {
    uintptr_t start;
    uintptr_t end;
    const char *caller;
};

// Executable segments of the two objects whose calls count.
Range counted[16];
int countedRanges = 0;
unsigned long failAt = 0;
unsigned long calls = 0;
const char *logPath = nullptr;

bool EndsWith(const char *text, const char *suffix)
{
    size_t length = strlen(text);
    size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(text + length - suffixLength, suffix) == 0;
}

// The main program comes first and has an empty name.
int AddObject(struct dl_phdr_info *info, size_t, void *data)
{
    int *index = static_cast<int *>(data);
    const char *caller = *index == 0                               ? "launcher"
                         : EndsWith(info->dlpi_name, "/libjli.so") ? "jli"
                                                                   : nullptr;
    ++*index;
    if (caller == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum && countedRanges < 16; i++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
            continue;
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        counted[countedRanges++] = Range{start, start + segment.p_memsz, caller};
    }
    return 0;
}

unsigned long ParseCount(const char *text)
{
    unsigned long value = 0;
    if (text == nullptr || *text == '\0')
        return 0;
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9' || value > (~0UL - 9) / 10)
            return 0;
        value = value * 10 + static_cast<unsigned long>(*text - '0');
    }
    return value;
}

__attribute__((constructor)) void Start()
{
    failAt = ParseCount(getenv("FAILMALLOC_AT"));
    logPath = getenv("FAILMALLOC_LOG");
    unsetenv("LD_PRELOAD");
    int index = 0;
    dl_iterate_phdr(AddObject, &index);
}

// Which of the two objects the return address lies in, or null.
const char *CallerOf(const void *returnAddress)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(returnAddress);
    for (int i = 0; i < countedRanges; i++)
        if (address >= counted[i].start && address < counted[i].end)
            return counted[i].caller;
    return nullptr;
}

void AppendDecimal(char *line, size_t *used, size_t size, unsigned long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && *used + 1 < size)
        line[(*used)++] = digits[--count];
}

void AppendText(char *line, size_t *used, size_t size, const char *text)
{
    for (; *text != '\0' && *used + 1 < size; text++)
        line[(*used)++] = *text;
}

// Written with plain system calls: there is no heap to lean on here.
void LogFailure(unsigned long call, const char *function, size_t size, const char *caller)
{
    if (logPath == nullptr)
        return;
    char line[96];
    size_t used = 0;
    AppendDecimal(line, &used, sizeof line, call);
    AppendText(line, &used, sizeof line, " ");
    AppendText(line, &used, sizeof line, function);
    AppendText(line, &used, sizeof line, " ");
    AppendDecimal(line, &used, sizeof line, size);
    AppendText(line, &used, sizeof line, " ");
    AppendText(line, &used, sizeof line, caller);
    AppendText(line, &used, sizeof line, "\n");
    int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line, used);
    (void)written;
    close(fd);
}

// True when this call is the one that fails.
bool FailsNow(const void *returnAddress, const char *function, size_t size)
{
    const char *caller = failAt != 0 ? CallerOf(returnAddress) : nullptr;
    if (caller == nullptr)
        return false;
    unsigned long call = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
    if (call != failAt)
        return false;
    LogFailure(call, function, size, caller);
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void *malloc(size_t size) noexcept
{
    if (FailsNow(__builtin_return_address(0), "malloc", size))
        return nullptr;
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t count, size_t size) noexcept
{
    if (FailsNow(__builtin_return_address(0), "calloc", count * size))
        return nullptr;
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void *realloc(void *block, size_t size) noexcept
{
    if (FailsNow(__builtin_return_address(0), "realloc", size))
        return nullptr;
    return __libc_realloc(block, size);
}

__attribute__((visibility("default"))) void free(void *block) noexcept
{
    __libc_free(block);
}

} // extern "C"
