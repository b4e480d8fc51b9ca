// Reading single entries of a jar (zip) file, shared by the manifest parser
// and the entry extraction. Every offset and size that the file states is
// checked against the file before it is used, and nothing is allocated on
// the strength of a header alone.
#pragma once

#include <cstddef>
#include <cstdint>

enum ZipStatus {
    ZIP_OK = 0,
    ZIP_CANNOT_OPEN = -1,
    ZIP_INVALID = 1,     // not a zip: truncated, or its end records or directory inconsistent
    ZIP_TOO_LARGE = 2,   // the entry is larger than the caller's limit
    ZIP_NOT_FOUND = 3,   // a valid archive without the entry
    ZIP_BAD_ENTRY = 4,   // the entry's method, local header, data, size or CRC is wrong
};

// Finds where the wanted head of an entry ends, as the entry's bytes go by:
// `find` gets them in order, chunk by chunk, and returns true with *at set
// to the head's length counted from the start of this chunk once it has
// seen the end.
struct HeadScan {
    bool (*find)(void *state, const unsigned char *bytes, size_t length, size_t *at);
    void *state;
};

// Reads the entry `name` (compared exactly) of the jar at `path`, stored or
// deflated, its size and CRC-32 checked. On ZIP_OK, *data is a JLI_MemAlloc
// block of *size bytes plus a terminating NUL that is not counted; the
// caller frees it. Entries larger than `limit` bytes give ZIP_TOO_LARGE;
// with a `head`, such an entry gives its head instead, when that ends
// within `limit` bytes. The rest of it is not read, so neither its size nor
// its CRC is checked then.
ZipStatus zip_read_entry(const char *path, const char *name, uint64_t limit, const HeadScan *head,
                         char **data, size_t *size);
