/* The yardstick of the tool's scan: the same survey in C, through one
 * 64 KiB buffer that starts a page, skipping to the next '@' with memchr.
 * Its report is the tool's, byte for byte, so that the two are checked
 * against each other.
 *
 *   scan FILE                  survey FILE
 *   scan --offset N FILE       survey FILE through a buffer that starts N
 *                              bytes past a page (the kernel's copy into a
 *                              buffer 8 to 24 bytes past its source's place
 *                              in a page is several times slower here)
 *   scan --random SIZE FILE    write a dump of SIZE bytes: the magic, then
 *                              pseudo-random bytes (the same for a size)
 *   scan --sparse SIZE FILE    write a dump of SIZE bytes that is a hole but
 *                              for the magic and a record every 256 MiB
 */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { OUTSIDE, ONE_AT, MARKER };
enum { BUFFER_BYTES = 64 * 1024, HEADER_BYTES = 16, PAGE_BYTES = 4096 };

static int fail(const char *what, const char *name)
{
    fprintf(stderr, "scan: %s %s: %s\n", what, name, strerror(errno));
    return 3;
}

static int survey(const char *name, size_t offset)
{
    static _Alignas(PAGE_BYTES) unsigned char pages[BUFFER_BYTES + PAGE_BYTES];
    unsigned char *buffer = pages + offset;
    unsigned char header[HEADER_BYTES];
    size_t headerLength = 0;
    unsigned long long size = 0, threads = 0, segments = 0, others = 0;
    int state = OUTSIDE;
    int fd = open(name, O_RDONLY);
    if (fd < 0)
        return fail("cannot open", name);
    for (;;) {
        ssize_t count = read(fd, buffer, BUFFER_BYTES);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail("cannot read", name);
        if (count == 0)
            break;
        for (size_t i = 0; headerLength < HEADER_BYTES && i < (size_t)count; i++)
            header[headerLength++] = buffer[i];
        size += (unsigned long long)count;
        const unsigned char *p = buffer, *end = buffer + count;
        while (p < end) {
            if (state == OUTSIDE) {
                p = memchr(p, '@', (size_t)(end - p));
                if (p == NULL)
                    break;
            }
            unsigned char b = *p++;
            if (state == MARKER) {
                threads += b == 'T';
                segments += b == 'M';
                others += b != 'T' && b != 'M';
                state = OUTSIDE;
            } else if (b == '@') {
                state = state == ONE_AT ? MARKER : ONE_AT;
            } else {
                state = OUTSIDE;
            }
        }
    }
    close(fd);
    if (headerLength < 4 || memcmp(header, "ZDMP", 4) != 0) {
        fprintf(stderr, "scan: %s is not a dump\n", name);
        return 4;
    }
    printf("Dump file: %s\nSize: %llu bytes\nHeader:", name, size);
    for (size_t i = 0; i < headerLength; i++)
        printf(" %02x", header[i]);
    printf("\nWould extract: %llu thread(s), %llu memory segment(s), %llu other record(s)\n", threads, segments,
           others);
    return 0;
}

static int make(const char *kind, const char *sizeText, const char *name)
{
    char *rest;
    unsigned long long size = strtoull(sizeText, &rest, 10);
    if (*rest != '\0' || size < 4) {
        fprintf(stderr, "scan: bad size %s\n", sizeText);
        return 2;
    }
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return fail("cannot create", name);
    if (strcmp(kind, "--sparse") == 0) {
        static const char record[] = "@@T@@M@@x";
        if (ftruncate(fd, (off_t)size) != 0 || pwrite(fd, "ZDMP", 4, 0) != 4)
            return fail("cannot write", name);
        for (unsigned long long at = 256ull << 20; at + sizeof record - 1 <= size; at += 256ull << 20)
            if (pwrite(fd, record, sizeof record - 1, (off_t)(at - sizeof record + 1)) != (ssize_t)(sizeof record - 1))
                return fail("cannot write", name);
    } else {
        static uint64_t block[BUFFER_BYTES / 8];
        uint64_t x = 0x9e3779b97f4a7c15ull;
        for (unsigned long long done = 0; done < size;) {
            for (size_t i = 0; i < BUFFER_BYTES / 8; i++) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                block[i] = x;
            }
            if (done == 0)
                memcpy(block, "ZDMP", 4);
            size_t n = size - done < BUFFER_BYTES ? (size_t)(size - done) : BUFFER_BYTES;
            if (write(fd, block, n) != (ssize_t)n)
                return fail("cannot write", name);
            done += n;
        }
    }
    return close(fd) == 0 ? 0 : fail("cannot write", name);
}

int main(int argc, char **argv)
{
    if (argc == 2)
        return survey(argv[1], 0);
    if (argc == 4 && strcmp(argv[1], "--offset") == 0) {
        char *rest;
        unsigned long offset = strtoul(argv[2], &rest, 10);
        if (*rest != '\0' || offset > PAGE_BYTES) {
            fprintf(stderr, "scan: bad offset %s\n", argv[2]);
            return 2;
        }
        return survey(argv[3], offset);
    }
    if (argc == 4 && (strcmp(argv[1], "--random") == 0 || strcmp(argv[1], "--sparse") == 0))
        return make(argv[1], argv[2], argv[3]);
    fprintf(stderr, "usage: scan [--offset N] FILE | scan --random|--sparse SIZE FILE\n");
    return 2;
}
