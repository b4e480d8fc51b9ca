// Zip reading for the manifest parser and the entry extraction: the end
// record, the central directory, one entry's local header and its data.
#include "jli_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#define ZLIB_CONST
#include <zlib.h>

#include "jli.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kEnd64LocatorSize = 20;
constexpr uint64_t kEnd64Size = 56;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kLocalSize = 30;
constexpr uint64_t kMaxComment = 65535;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint32_t kEscape32 = 0xFFFFFFFF;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
// Deflate spends at least two bits on a 258-byte match.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Holds the end record with the longest comment, and any name or extra field.
constexpr size_t kWindowSize = 128 * 1024;

struct Archive {
    int fd = -1;
    uint64_t fileSize = 0;
    uint64_t base = 0;       // bytes of a stub in front of the archive proper
    uint64_t cdStart = 0;
    uint64_t cdEnd = 0;
    unsigned char *window = nullptr;
    uint64_t windowStart = 0;
    size_t windowLength = 0;

    ~Archive()
    {
        if (fd >= 0)
            close(fd);
        JLI_MemFree(window);
    }
};

struct Entry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
};

uint16_t get16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t get32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get64(const unsigned char *p)
{
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

bool read_fully(int fd, void *buffer, size_t length, uint64_t offset)
{
    auto *cursor = static_cast<unsigned char *>(buffer);
    while (length > 0) {
        ssize_t n = pread(fd, cursor, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        cursor += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The `length` bytes at `offset`, through the window; null when they are not
// all inside the file. The pointer is valid until the next fetch.
const unsigned char *fetch(Archive *archive, uint64_t offset, uint64_t length)
{
    if (length > kWindowSize || length > archive->fileSize || offset > archive->fileSize - length)
        return nullptr;
    if (offset >= archive->windowStart && offset + length <= archive->windowStart + archive->windowLength)
        return archive->window + (offset - archive->windowStart);
    uint64_t available = archive->fileSize - offset;
    size_t fill = available < kWindowSize ? static_cast<size_t>(available) : kWindowSize;
    archive->windowLength = 0;
    if (!read_fully(archive->fd, archive->window, fill, offset))
        return nullptr;
    archive->windowStart = offset;
    archive->windowLength = fill;
    return archive->window;
}

// Position of the end record: the last signature whose comment ends the
// file exactly; failing that (bytes appended after the archive), the last
// one whose comment fits. A comment may itself hold an end signature.
ZipStatus find_end_record(Archive *archive, uint64_t *endPos)
{
    if (archive->fileSize < kEndSize)
        return ZIP_INVALID;
    uint64_t tailLength = archive->fileSize < kEndSize + kMaxComment ? archive->fileSize : kEndSize + kMaxComment;
    uint64_t tailStart = archive->fileSize - tailLength;
    const unsigned char *tail = fetch(archive, tailStart, tailLength);
    if (tail == nullptr)
        return ZIP_INVALID;
    bool fits = false;
    for (uint64_t i = tailLength - kEndSize + 1; i-- > 0;) {
        const unsigned char *p = tail + i;
        if (get32(p) != kEndSignature)
            continue;
        uint64_t recordEnd = i + kEndSize + get16(p + 20);
        if (recordEnd == tailLength) {
            *endPos = tailStart + i;
            return ZIP_OK;
        }
        if (recordEnd < tailLength && !fits) {
            fits = true;
            *endPos = tailStart + i;
        }
    }
    return fits ? ZIP_OK : ZIP_INVALID;
}

// The central directory's size and offset from the zip64 end record, when
// a locator in front of the end record points to a valid one.
ZipStatus read_end64_record(Archive *archive, uint64_t endPos, uint64_t *cdSize, uint64_t *cdOffset,
                            uint64_t *cdEndPos)
{
    if (endPos < kEnd64LocatorSize)
        return ZIP_INVALID;
    const unsigned char *locator = fetch(archive, endPos - kEnd64LocatorSize, kEnd64LocatorSize);
    if (locator == nullptr || get32(locator) != kEnd64LocatorSignature || get32(locator + 4) != 0)
        return ZIP_INVALID;
    uint64_t recordPos = get64(locator + 8);
    if (recordPos > endPos - kEnd64LocatorSize || endPos - kEnd64LocatorSize - recordPos < kEnd64Size)
        return ZIP_INVALID;
    const unsigned char *record = fetch(archive, recordPos, kEnd64Size);
    if (record == nullptr || get32(record) != kEnd64Signature || get32(record + 16) != 0 ||
        get32(record + 20) != 0)
        return ZIP_INVALID;
    *cdSize = get64(record + 40);
    *cdOffset = get64(record + 48);
    *cdEndPos = recordPos;
    return ZIP_OK;
}

ZipStatus open_archive(const char *path, Archive *archive)
{
    // Non-blocking so that a named pipe cannot hang the open.
    archive->fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (archive->fd < 0)
        return ZIP_CANNOT_OPEN;
    struct stat info;
    if (fstat(archive->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return ZIP_INVALID;
    archive->fileSize = static_cast<uint64_t>(info.st_size);
    archive->window = static_cast<unsigned char *>(JLI_MemAlloc(kWindowSize));

    uint64_t endPos = 0;
    if (find_end_record(archive, &endPos) != ZIP_OK)
        return ZIP_INVALID;
    const unsigned char *end = fetch(archive, endPos, kEndSize);
    if (end == nullptr)
        return ZIP_INVALID;
    uint16_t disk = get16(end + 4);
    uint16_t cdDisk = get16(end + 6);
    uint64_t cdSize = get32(end + 12);
    uint64_t cdOffset = get32(end + 16);
    uint64_t cdEndPos = endPos;
    // A zip64 end record sits between the central directory and the end
    // record even when the latter's own fields suffice.
    if (read_end64_record(archive, endPos, &cdSize, &cdOffset, &cdEndPos) != ZIP_OK) {
        if (cdSize == kEscape32 || cdOffset == kEscape32 || disk != 0 || cdDisk != 0)
            return ZIP_INVALID;
    }
    if (cdSize > cdEndPos || cdOffset > cdEndPos - cdSize)
        return ZIP_INVALID;
    archive->base = cdEndPos - cdSize - cdOffset;
    archive->cdStart = archive->base + cdOffset;
    archive->cdEnd = cdEndPos;
    return ZIP_OK;
}

// Replaces the escaped sizes and offset of `entry` by those of its zip64
// extra field, which holds them in this order, each only when escaped.
ZipStatus apply_zip64_extra(const unsigned char *extra, uint64_t length, Entry *entry)
{
    uint64_t *escaped[3];
    int count = 0;
    if (entry->size == kEscape32)
        escaped[count++] = &entry->size;
    if (entry->compressedSize == kEscape32)
        escaped[count++] = &entry->compressedSize;
    if (entry->localOffset == kEscape32)
        escaped[count++] = &entry->localOffset;
    if (count == 0)
        return ZIP_OK;
    while (length >= 4) {
        uint16_t id = get16(extra);
        uint16_t blockLength = get16(extra + 2);
        if (blockLength > length - 4)
            return ZIP_INVALID;
        if (id == kZip64ExtraId) {
            if (blockLength < 8u * count)
                return ZIP_INVALID;
            for (int i = 0; i < count; i++)
                *escaped[i] = get64(extra + 4 + 8 * i);
            return ZIP_OK;
        }
        extra += 4 + blockLength;
        length -= 4 + blockLength;
    }
    return ZIP_INVALID;
}

ZipStatus find_entry(Archive *archive, const char *name, Entry *entry)
{
    size_t nameLength = strlen(name);
    uint64_t pos = archive->cdStart;
    while (pos < archive->cdEnd) {
        if (archive->cdEnd - pos < kCentralSize)
            return ZIP_INVALID;
        const unsigned char *header = fetch(archive, pos, kCentralSize);
        if (header == nullptr || get32(header) != kCentralSignature)
            return ZIP_INVALID;
        uint64_t fileNameLength = get16(header + 28);
        uint64_t extraLength = get16(header + 30);
        uint64_t commentLength = get16(header + 32);
        uint64_t recordLength = kCentralSize + fileNameLength + extraLength + commentLength;
        if (recordLength > archive->cdEnd - pos)
            return ZIP_INVALID;
        if (fileNameLength == nameLength) {
            Entry candidate;
            candidate.flags = get16(header + 8);
            candidate.method = get16(header + 10);
            candidate.crc = get32(header + 16);
            candidate.compressedSize = get32(header + 20);
            candidate.size = get32(header + 24);
            candidate.localOffset = get32(header + 42);
            const unsigned char *fileName = fetch(archive, pos + kCentralSize, fileNameLength);
            if (fileName == nullptr)
                return ZIP_INVALID;
            if (memcmp(fileName, name, nameLength) == 0) {
                const unsigned char *extra = fetch(archive, pos + kCentralSize + fileNameLength, extraLength);
                if (extra == nullptr || apply_zip64_extra(extra, extraLength, &candidate) != ZIP_OK)
                    return ZIP_INVALID;
                *entry = candidate;
                return ZIP_OK;
            }
        }
        pos += recordLength;
    }
    return ZIP_NOT_FOUND;
}

// zlib's state comes from JLI_MemAlloc as well: a jar that cannot be
// inflated for want of memory ends the process like any other shortage,
// instead of passing for a corrupt jar.
voidpf zlib_alloc(voidpf, uInt items, uInt size)
{
    if (size != 0 && items > SIZE_MAX / size)
        return Z_NULL;
    return JLI_MemAlloc(static_cast<size_t>(items) * size);
}

void zlib_free(voidpf, voidpf block)
{
    JLI_MemFree(block);
}

bool inflate_data(Archive *archive, uint64_t offset, uint64_t compressedSize, unsigned char *out,
                  uint64_t size)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.zalloc = zlib_alloc;
    stream.zfree = zlib_free;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(size);
    uint64_t remaining = compressedSize;
    int result = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            uint64_t chunk = remaining < kWindowSize ? remaining : kWindowSize;
            const unsigned char *input = fetch(archive, offset, chunk);
            if (input == nullptr)
                break;
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(chunk);
            offset += chunk;
            remaining -= chunk;
        }
        // Z_BUF_ERROR here means no progress: the output is full or the
        // input has run out before the end of the stream.
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK)
            break;
    }
    bool complete = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    return complete;
}

ZipStatus read_data(Archive *archive, const Entry &entry, uint64_t limit, char **data, size_t *size)
{
    if ((entry.flags & kFlagEncrypted) != 0)
        return ZIP_INVALID;
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return ZIP_INVALID;
    if (entry.size > limit)
        return ZIP_TOO_LARGE;
    if (entry.method == kMethodStored && entry.compressedSize != entry.size)
        return ZIP_INVALID;
    if (entry.method == kMethodDeflated && entry.size / kMaxDeflateRatio > entry.compressedSize)
        return ZIP_INVALID;

    uint64_t localRoom = archive->cdStart - archive->base;
    if (entry.localOffset > localRoom || localRoom - entry.localOffset < kLocalSize)
        return ZIP_INVALID;
    uint64_t localPos = archive->base + entry.localOffset;
    const unsigned char *local = fetch(archive, localPos, kLocalSize);
    if (local == nullptr || get32(local) != kLocalSignature)
        return ZIP_INVALID;
    uint64_t dataStart = localPos + kLocalSize + get16(local + 26) + get16(local + 28);
    if (dataStart > archive->cdStart || entry.compressedSize > archive->cdStart - dataStart)
        return ZIP_INVALID;

    auto *out = static_cast<unsigned char *>(JLI_MemAlloc(entry.size + 1));
    bool read = entry.method == kMethodStored
                    ? read_fully(archive->fd, out, entry.size, dataStart)
                    : inflate_data(archive, dataStart, entry.compressedSize, out, entry.size);
    if (!read || crc32_z(0, out, entry.size) != entry.crc) {
        JLI_MemFree(out);
        return ZIP_INVALID;
    }
    out[entry.size] = '\0';
    *data = reinterpret_cast<char *>(out);
    *size = entry.size;
    return ZIP_OK;
}

} // namespace

ZipStatus zip_read_entry(const char *path, const char *name, uint64_t limit, char **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    Archive archive;
    ZipStatus status = open_archive(path, &archive);
    if (status != ZIP_OK)
        return status;
    Entry entry;
    status = find_entry(&archive, name, &entry);
    if (status != ZIP_OK)
        return status;
    return read_data(&archive, entry, limit, data, size);
}
