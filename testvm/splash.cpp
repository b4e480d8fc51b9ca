// Recording double of the splash-screen library: each call appends one line
// to the file named by TESTVM_SPLASH_RECORD.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "testvm.h"

namespace {

void AppendName(Text *line, const char *name)
{
    TextAppend(line, " ", 1);
    if (name == nullptr)
        TextAppendZ(line, "(null)");
    else
        TextAppendEscaped(line, name, strlen(name));
}

void Record(Text *line)
{
    TextAppend(line, "\n", 1);
    const char *path = getenv("TESTVM_SPLASH_RECORD");
    if (path != nullptr && *path != '\0') {
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            WriteAll(fd, line->data, line->length);
            close(fd);
        }
    }
    TextFree(line);
}

} // namespace

TESTVM_EXPORT void SplashInit(void)
{
    Text line = {};
    TextAppendZ(&line, "SplashInit");
    Record(&line);
}

TESTVM_EXPORT int SplashLoadMemory(void *data, int size)
{
    Text line = {};
    TextAppendf(&line, "SplashLoadMemory %d", size);
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    if (bytes != nullptr && size > 0) {
        TextAppend(&line, " ", 1);
        for (int i = 0; i < size && i < 16; i++)
            TextAppendf(&line, "%02x", bytes[i]);
    }
    Record(&line);
    return 1;
}

TESTVM_EXPORT int SplashLoadFile(const char *name)
{
    Text line = {};
    TextAppendZ(&line, "SplashLoadFile");
    AppendName(&line, name);
    Record(&line);
    return 1;
}

TESTVM_EXPORT void SplashSetFileJarName(const char *name, const char *jar)
{
    Text line = {};
    TextAppendZ(&line, "SplashSetFileJarName");
    AppendName(&line, name);
    AppendName(&line, jar);
    Record(&line);
}
