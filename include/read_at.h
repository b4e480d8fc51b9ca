// One read that the launcher and its support library both need: the bytes
// at an offset of a file, whole, through short reads and interrupted ones.
// Inline in both, so that neither exports it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <unistd.h>

// False when the file ends, or a read fails, before size bytes.
inline bool ReadAt(int fd, void *buffer, size_t size, uint64_t offset)
{
    char *to = static_cast<char *>(buffer);
    while (size > 0) {
        ssize_t got = pread(fd, to, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}
