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
#include "read_at.h"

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
// What one inflate step writes: the most an entry read in pieces holds at once.
constexpr size_t kChunkSize = 64 * 1024;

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
    if (!ReadAt(archive->fd, archive->window, fill, offset))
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

// Receives an entry's bytes in order; false stops the stream.
using Sink = bool (*)(void *state, const unsigned char *bytes, size_t length);

enum StreamEnd {
    STREAM_DONE,      // every byte delivered, size and CRC as the directory says
    STREAM_STOPPED,   // the sink asked to stop
    STREAM_BROKEN,    // unreadable, or more or fewer bytes than the directory says
};

struct Delivery {
    const Entry *entry;
    Sink sink;
    void *state;
    uint64_t delivered = 0;
    uint32_t crc = 0;
};

// Hands on what the data yielded, never more than the entry's size;
// STREAM_DONE means go on.
StreamEnd deliver(Delivery *delivery, const unsigned char *bytes, size_t length)
{
    if (length > delivery->entry->size - delivery->delivered)
        return STREAM_BROKEN;
    delivery->delivered += length;
    delivery->crc = static_cast<uint32_t>(crc32_z(delivery->crc, bytes, length));
    return delivery->sink(delivery->state, bytes, length) ? STREAM_DONE : STREAM_STOPPED;
}

StreamEnd finish(const Delivery &delivery)
{
    bool whole = delivery.delivered == delivery.entry->size && delivery.crc == delivery.entry->crc;
    return whole ? STREAM_DONE : STREAM_BROKEN;
}

StreamEnd stream_stored(Archive *archive, uint64_t offset, Delivery *delivery)
{
    uint64_t remaining = delivery->entry->compressedSize;
    while (remaining > 0) {
        uint64_t chunk = remaining < kWindowSize ? remaining : kWindowSize;
        const unsigned char *input = fetch(archive, offset, chunk);
        if (input == nullptr)
            return STREAM_BROKEN;
        StreamEnd end = deliver(delivery, input, static_cast<size_t>(chunk));
        if (end != STREAM_DONE)
            return end;
        offset += chunk;
        remaining -= chunk;
    }
    return finish(*delivery);
}

StreamEnd stream_deflated(Archive *archive, uint64_t offset, Delivery *delivery, unsigned char *scratch)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.zalloc = zlib_alloc;
    stream.zfree = zlib_free;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return STREAM_BROKEN;
    uint64_t remaining = delivery->entry->compressedSize;
    StreamEnd end = STREAM_BROKEN;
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
        stream.next_out = scratch;
        stream.avail_out = static_cast<uInt>(kChunkSize);
        // Z_BUF_ERROR here means no progress: the input has run out before
        // the end of the stream.
        int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        end = deliver(delivery, scratch, kChunkSize - stream.avail_out);
        if (end != STREAM_DONE)
            break;
        if (result == Z_STREAM_END) {
            end = finish(*delivery);
            break;
        }
        end = STREAM_BROKEN;
    }
    inflateEnd(&stream);
    return end;
}

// Streams the data of `entry`, which begins at `dataStart`, to `sink` in
// chunks of at most kChunkSize (deflated) or kWindowSize (stored) bytes.
StreamEnd stream_data(Archive *archive, const Entry &entry, uint64_t dataStart, Sink sink, void *state)
{
    Delivery delivery;
    delivery.entry = &entry;
    delivery.sink = sink;
    delivery.state = state;
    if (entry.method == kMethodStored)
        return stream_stored(archive, dataStart, &delivery);
    auto *scratch = static_cast<unsigned char *>(JLI_MemAlloc(kChunkSize));
    StreamEnd end = stream_deflated(archive, dataStart, &delivery, scratch);
    JLI_MemFree(scratch);
    return end;
}

// Copies into a block sized beforehand; `upTo` bytes, then stops when
// `stopWhenFull`, else the stream keeps going so that its end is checked.
struct Copy {
    unsigned char *out;
    uint64_t length;
    uint64_t upTo;
    bool stopWhenFull;
};

bool copy_bytes(void *state, const unsigned char *bytes, size_t length)
{
    auto *copy = static_cast<Copy *>(state);
    uint64_t room = copy->upTo - copy->length;
    size_t n = length < room ? length : static_cast<size_t>(room);
    memcpy(copy->out + copy->length, bytes, n);
    copy->length += n;
    return !copy->stopWhenFull || copy->length < copy->upTo;
}

// Looks for the end of the head in the first `limit` + 1 bytes: a head of
// `limit` bytes is found on the byte after it.
struct HeadSearch {
    const HeadScan *head;
    uint64_t limit;
    uint64_t seen = 0;
    bool found = false;
    uint64_t end = 0;
};

bool search_head(void *state, const unsigned char *bytes, size_t length)
{
    auto *search = static_cast<HeadSearch *>(state);
    size_t at = 0;
    if (search->head->find(search->head->state, bytes, length, &at)) {
        search->end = search->seen + at;
        search->found = search->end <= search->limit;
        return false;
    }
    search->seen += length;
    return search->seen <= search->limit;
}

// Checks the entry's method and sizes and finds its data through the local
// header; what the directory says is checked against the file first.
ZipStatus locate_data(Archive *archive, const Entry &entry, uint64_t limit, bool headWanted, uint64_t *dataStart)
{
    if ((entry.flags & kFlagEncrypted) != 0)
        return ZIP_INVALID;
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return ZIP_INVALID;
    if (entry.size > limit && !headWanted)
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
    *dataStart = localPos + kLocalSize + get16(local + 26) + get16(local + 28);
    if (*dataStart > archive->cdStart || entry.compressedSize > archive->cdStart - *dataStart)
        return ZIP_INVALID;
    return ZIP_OK;
}

// The first `length` bytes of the entry in a new block with a terminator;
// the whole entry (`whole`) is checked against its size and CRC.
ZipStatus copy_out(Archive *archive, const Entry &entry, uint64_t dataStart, uint64_t length, bool whole,
                   char **data, size_t *size)
{
    auto *out = static_cast<unsigned char *>(JLI_MemAlloc(length + 1));
    Copy copy = {out, 0, length, !whole};
    bool read = true;
    if (whole || length > 0) {
        StreamEnd end = stream_data(archive, entry, dataStart, copy_bytes, &copy);
        read = (whole ? end == STREAM_DONE : end == STREAM_STOPPED) && copy.length == length;
    }
    if (!read) {
        JLI_MemFree(out);
        return ZIP_INVALID;
    }
    out[length] = '\0';
    *data = reinterpret_cast<char *>(out);
    *size = static_cast<size_t>(length);
    return ZIP_OK;
}

ZipStatus read_data(Archive *archive, const Entry &entry, uint64_t limit, const HeadScan *head, char **data,
                    size_t *size)
{
    uint64_t dataStart = 0;
    ZipStatus status = locate_data(archive, entry, limit, head != nullptr, &dataStart);
    if (status != ZIP_OK)
        return status;
    if (entry.size <= limit)
        return copy_out(archive, entry, dataStart, entry.size, true, data, size);

    // Too large to hold: only a head that ends within the limit is read,
    // and the rest of the entry is never looked at.
    HeadSearch search;
    search.head = head;
    search.limit = limit;
    StreamEnd end = stream_data(archive, entry, dataStart, search_head, &search);
    if (end == STREAM_BROKEN)
        return ZIP_INVALID;
    if (!search.found)
        return ZIP_TOO_LARGE;
    return copy_out(archive, entry, dataStart, search.end, false, data, size);
}

} // namespace

ZipStatus zip_read_entry(const char *path, const char *name, uint64_t limit, const HeadScan *head, char **data,
                         size_t *size)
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
    status = read_data(&archive, entry, limit, head, data, size);
    return status == ZIP_INVALID ? ZIP_BAD_ENTRY : status;
}
