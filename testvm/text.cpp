// Growable text and escaping, shared by the test JVM and the splash double.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "testvm.h"

static void TextReserve(Text *text, size_t more)
{
    size_t needed = text->length + more + 1;
    if (needed <= text->capacity)
        return;
    size_t capacity = text->capacity < 256 ? 256 : text->capacity;
    while (capacity < needed)
        capacity *= 2;
    char *data = static_cast<char *>(realloc(text->data, capacity));
    if (data == nullptr) {
        fputs("testvm: out of memory\n", stderr);
        abort();
    }
    text->data = data;
    text->capacity = capacity;
}

void TextAppend(Text *text, const char *bytes, size_t count)
{
    TextReserve(text, count);
    memcpy(text->data + text->length, bytes, count);
    text->length += count;
    text->data[text->length] = '\0';
}

void TextAppendZ(Text *text, const char *s)
{
    TextAppend(text, s, strlen(s));
}

void TextAppendv(Text *text, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    int needed = vsnprintf(nullptr, 0, format, args);
    if (needed > 0) {
        TextReserve(text, size_t(needed));
        vsnprintf(text->data + text->length, size_t(needed) + 1, format, again);
        text->length += size_t(needed);
    }
    va_end(again);
}

void TextAppendf(Text *text, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    TextAppendv(text, format, args);
    va_end(args);
}

size_t Utf8SequenceLength(const unsigned char *bytes, size_t available)
{
    unsigned char lead = bytes[0];
    size_t count;
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        count = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        count = 3;
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        count = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (available < count)
        return 0;
    for (size_t i = 1; i < count; i++) {
        if (bytes[i] < low || bytes[i] > high)
            return 0;
        low = 0x80;
        high = 0xbf;
    }
    return count;
}

void TextAppendEscaped(Text *text, const char *bytes, size_t count)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < count) {
        unsigned char c = in[i];
        if (c == '\\') {
            TextAppend(text, "\\\\", 2);
            i++;
        } else if (c >= 0x20 && c < 0x7f) {
            TextAppend(text, bytes + i, 1);
            i++;
        } else if (size_t n = c >= 0x80 ? Utf8SequenceLength(in + i, count - i) : 0; n > 0) {
            TextAppend(text, bytes + i, n);
            i += n;
        } else {
            TextAppendf(text, "\\x%02x", c);
            i++;
        }
    }
}

const char *TextZ(Text *text)
{
    TextReserve(text, 0);
    text->data[text->length] = '\0';
    return text->data;
}

void TextFree(Text *text)
{
    free(text->data);
    *text = Text{};
}

void WriteAll(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        count -= size_t(n);
    }
}

bool EqualsIgnoringCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}
