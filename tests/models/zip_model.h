// One entry of a zip file worked out from the format's written rules and
// the support library's documented choices, on the whole file held as a
// string, with nothing of the library's code: the second opinion that the
// extraction tests hold the library against.
//
// The format: the end record ("PK\5\6", 22 bytes and a comment) closes the
// file; a zip64 locator ("PK\6\7", 20 bytes) right in front of it points to
// the zip64 end record ("PK\6\6", 56 bytes), which then gives the central
// directory's size and offset. The directory is a run of central headers
// ("PK\1\2", 46 bytes, a name, an extra field, a comment); a size or an
// offset of 0xFFFFFFFF there is given by the zip64 extra block (id 1) in
// the order size, compressed size, offset. Each entry's local header
// ("PK\3\4", 30 bytes, a name and an extra field of its own lengths) comes
// right before its data, stored or raw deflate, whose CRC-32 and size the
// central header states.
//
// The library's choices: the end record is the last one whose comment ends
// the file, else (bytes appended) the last one whose comment fits; bytes in
// front of the archive (a stub) shift every offset by the difference
// between where the directory ends and where its size and offset say; the
// first central header with the name, compared exactly, is the entry; only
// one disk; no encryption; a deflated entry is at most 1032 times its
// compressed size; an entry larger than the limit is not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zlib.h>

namespace zip_model {

inline uint64_t Le(const std::string &file, uint64_t at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = value << 8 | static_cast<unsigned char>(file[at + static_cast<uint64_t>(i)]);
    return value;
}

inline bool Signature(const std::string &file, uint64_t at, const char *sig)
{
    return at <= file.size() && file.size() - at >= 4 && file.compare(at, 4, sig, 4) == 0;
}

enum class Verdict { Found, NotFound, Refused };

struct Result {
    Verdict verdict;
    std::string bytes;
};

inline Result Refused() { return {Verdict::Refused, {}}; }

// Raw deflate of `in` (trailing bytes after the stream's end allowed) into
// exactly `size` bytes, or nothing.
inline std::optional<std::string> Inflate(const std::string &in, uint64_t size)
{
    std::string out(size + 1, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    uint64_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != size)
        return std::nullopt;
    out.resize(size);
    return out;
}

inline Result Read(const std::string &file, const std::string &name, uint64_t limit)
{
    const uint64_t size = file.size();
    // The end record.
    if (size < 22)
        return Refused();
    uint64_t first = size > 22 + 65535 ? size - 22 - 65535 : 0;
    std::optional<uint64_t> end, fitting;
    for (uint64_t p = size - 22 + 1; p-- > first;) {
        if (!Signature(file, p, "PK\5\6"))
            continue;
        uint64_t recordEnd = p + 22 + Le(file, p + 20, 2);
        if (recordEnd == size) {
            end = p;
            break;
        }
        if (recordEnd < size && !fitting)
            fitting = p;
    }
    if (!end)
        end = fitting;
    if (!end)
        return Refused();

    // The directory, through the zip64 end record where one is found.
    uint64_t cdSize = Le(file, *end + 12, 4), cdOffset = Le(file, *end + 16, 4), cdEnd = *end;
    bool zip64 = false;
    if (*end >= 20 && Signature(file, *end - 20, "PK\6\7") && Le(file, *end - 16, 4) == 0) {
        uint64_t record = Le(file, *end - 12, 8);
        if (record <= *end - 20 && *end - 20 - record >= 56 && Signature(file, record, "PK\6\6") &&
            Le(file, record + 16, 4) == 0 && Le(file, record + 20, 4) == 0) {
            zip64 = true;
            cdSize = Le(file, record + 40, 8);
            cdOffset = Le(file, record + 48, 8);
            cdEnd = record;
        }
    }
    if (!zip64 && (cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF || Le(file, *end + 4, 2) != 0 ||
                   Le(file, *end + 6, 2) != 0))
        return Refused();
    if (cdSize > cdEnd || cdOffset > cdEnd - cdSize)
        return Refused();
    uint64_t base = cdEnd - cdSize - cdOffset;
    uint64_t cdStart = base + cdOffset;

    // The entry's central header.
    uint64_t at = cdStart;
    for (;;) {
        if (at >= cdEnd)
            return {Verdict::NotFound, {}};
        if (cdEnd - at < 46 || !Signature(file, at, "PK\1\2"))
            return Refused();
        uint64_t nameLength = Le(file, at + 28, 2), extraLength = Le(file, at + 30, 2);
        uint64_t recordLength = 46 + nameLength + extraLength + Le(file, at + 32, 2);
        if (recordLength > cdEnd - at)
            return Refused();
        if (file.compare(at + 46, nameLength, name) == 0)
            break;
        at += recordLength;
    }
    uint64_t flags = Le(file, at + 8, 2), method = Le(file, at + 10, 2), crc = Le(file, at + 16, 4);
    uint64_t fields[3] = {Le(file, at + 24, 4), Le(file, at + 20, 4), Le(file, at + 42, 4)};
    int escaped = 0;
    for (uint64_t field : fields)
        escaped += field == 0xFFFFFFFF;
    if (escaped > 0) {
        std::string extra = file.substr(at + 46 + Le(file, at + 28, 2), Le(file, at + 30, 2));
        std::optional<uint64_t> block;
        for (uint64_t b = 0; extra.size() - b >= 4 && !block;) {
            uint64_t id = Le(extra, b, 2), length = Le(extra, b + 2, 2);
            if (length > extra.size() - b - 4)
                break;
            if (id == 1 && length >= 8u * static_cast<unsigned>(escaped))
                block = b + 4;
            else if (id == 1)
                break;
            b += 4 + length;
        }
        if (!block)
            return Refused();
        for (uint64_t &field : fields) {
            if (field == 0xFFFFFFFF) {
                field = Le(extra, *block, 8);
                *block += 8;
            }
        }
    }
    const uint64_t entrySize = fields[0], compressed = fields[1], local = fields[2];

    // What the library reads at all.
    if ((flags & 1) != 0 || (method != 0 && method != 8))
        return Refused();
    if (entrySize > limit)
        return Refused();
    if ((method == 0 && compressed != entrySize) || (method == 8 && entrySize / 1032 > compressed))
        return Refused();

    // The local header, and the data between it and the directory.
    if (local > cdStart - base || cdStart - base - local < 30 || !Signature(file, base + local, "PK\3\4"))
        return Refused();
    uint64_t data = base + local + 30 + Le(file, base + local + 26, 2) + Le(file, base + local + 28, 2);
    if (data > cdStart || compressed > cdStart - data)
        return Refused();
    std::string raw = file.substr(data, compressed);
    std::optional<std::string> bytes = method == 0 ? std::optional<std::string>(raw) : Inflate(raw, entrySize);
    if (!bytes || bytes->size() != entrySize)
        return Refused();
    uLong sum = crc32(0L, reinterpret_cast<const Bytef *>(bytes->data()), static_cast<uInt>(bytes->size()));
    if (sum != crc)
        return Refused();
    return {Verdict::Found, *bytes};
}

} // namespace zip_model
