// The record of a run: one key=value line per event, each written with one
// append as it happens, because the launcher may exit before the VM ends.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "testvm.h"

static int recordFd = -1;

void RecordOpen(const char *path)
{
    if (recordFd >= 0)
        close(recordFd);
    recordFd = -1;
    if (path != nullptr && *path != '\0')
        recordFd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool Recording(void)
{
    return recordFd >= 0;
}

static void RecordText(const char *key, Text *value)
{
    if (recordFd < 0)
        return;
    Text line = {};
    TextAppendZ(&line, key);
    TextAppend(&line, "=", 1);
    TextAppend(&line, value->data != nullptr ? value->data : "", value->length);
    TextAppend(&line, "\n", 1);
    WriteAll(recordFd, line.data, line.length);
    TextFree(&line);
}

void RecordBytes(const char *key, const char *bytes, size_t count)
{
    // Without a record there is nothing to escape for: runs that measure the
    // launcher must not pay for it.
    if (recordFd < 0)
        return;
    Text value = {};
    TextAppendEscaped(&value, bytes, count);
    RecordText(key, &value);
    TextFree(&value);
}

void RecordValue(const char *key, const char *value)
{
    RecordBytes(key, value, strlen(value));
}

void RecordFormat(const char *key, const char *format, ...)
{
    if (recordFd < 0)
        return;
    Text value = {};
    va_list args;
    va_start(args, format);
    TextAppendv(&value, format, args);
    va_end(args);
    RecordText(key, &value);
    TextFree(&value);
}

// A misuse is a launcher bug: it always goes to the record, and to standard
// error as well under TESTVM_STRICT.
void RecordMisuse(const char *format, ...)
{
    Text text = {};
    va_list args;
    va_start(args, format);
    TextAppendv(&text, format, args);
    va_end(args);
    RecordBytes("misuse", TextZ(&text), text.length);
    if (config.strict) {
        Text line = {};
        TextAppendZ(&line, "testvm: misuse: ");
        TextAppendEscaped(&line, text.data, text.length);
        TextAppend(&line, "\n", 1);
        WriteAll(2, line.data, line.length);
        TextFree(&line);
    }
    TextFree(&text);
}
