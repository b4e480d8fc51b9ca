// Helpers shared by the fuzz targets: inputs turned into files that the code
// under test opens by name, inputs split into pieces, and quiet output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An in-memory file that can be opened by its path, /proc/self/fd/N, so a
// run costs no file-system writes.
struct MemFile {
    int fd = -1;
    char path[64] = "";
};

// Creates the file; a failure ends the process, as a target cannot run without it.
void MemFileCreate(MemFile *file, const char *name);
// Makes the file's content exactly these bytes.
void MemFileReplace(MemFile *file, const void *data, size_t size);

// A directory of this process's own, removed when the process exits.
const std::string &PrivateDir(void);
// Puts a symbolic link at PrivateDir()/relative pointing to target, creating
// the directories above it; returns the link's path.
std::string PrivateLink(const std::string &relative, const char *target);
// Puts an empty file at PrivateDir()/relative with the given mode; returns its path.
std::string PrivateFile(const std::string &relative, unsigned mode);

// The input cut at every separator byte into at most maxPieces pieces; the
// last piece keeps any further separators.
std::vector<std::string> SplitInput(const uint8_t *data, size_t size, char separator, size_t maxPieces);

// A copy of the text in a block of exactly its size plus the terminator, so
// that the sanitizer sees any read past it. Free with free().
char *ExactCopy(const std::string &text);

// Called from LLVMFuzzerInitialize: unless the command line already says
// otherwise, libFuzzer is asked to send the standard streams that `mask`
// names (1 output, 2 error) to /dev/null while keeping its own reports;
// failed properties are reported on standard error as it was.
void QuietByDefault(int *argc, char ***argv, int mask);

// Ends the run as a finding when a property does not hold.
#define FUZZ_CHECK(condition)                                                                                   \
    do {                                                                                                        \
        if (!(condition))                                                                                       \
            FuzzCheckFailed(#condition, __FILE__, __LINE__);                                                    \
    } while (0)
[[noreturn]] void FuzzCheckFailed(const char *condition, const char *file, int line);
