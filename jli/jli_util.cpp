// Allocation of the support library: it ends the process when memory runs
// out, so that no caller has to test for null.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jli.h"
#include "jli_export.h"

extern "C" JLI_EXPORT void *JLI_MemAlloc(size_t size)
{
    void *block = malloc(size);
    if (block == nullptr) {
        perror("malloc");
        exit(1);
    }
    return block;
}

extern "C" JLI_EXPORT void JLI_MemFree(void *block)
{
    free(block);
}

extern "C" JLI_EXPORT char *JLI_StringDup(const char *text)
{
    size_t length = strlen(text) + 1;
    char *copy = static_cast<char *>(JLI_MemAlloc(length));
    memcpy(copy, text, length);
    return copy;
}
