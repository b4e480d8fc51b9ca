// The jar's manifest, as version selection reads it, and the extraction of
// single jar entries for the splash screen.
//
// JLI_ParseManifest results: 0 parsed; -1 the jar cannot be opened; 1 not a
// valid zip, or the manifest entry cannot be read (bad sizes, offsets, data
// or CRC); 2 the manifest is larger than kManifestLimit and its main
// section does not end within it; 3 the manifest's main section is not
// made of "Name: value" lines.
#include <climits>
#include <cstring>

#include "jli.h"
#include "jli_export.h"
#include "jli_zip.h"

namespace {

constexpr const char *kManifestName = "META-INF/MANIFEST.MF";
constexpr uint64_t kManifestLimit = 4u << 20;
constexpr uint64_t kEntryLimit = 64u << 20;
constexpr int kManifestMalformed = 3;

// The text of the last parse; the summary's texts point into it.
char *manifestText = nullptr;

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive in ASCII only, whatever the locale.
bool equals_ignoring_case(const char *text, size_t length, const char *word)
{
    size_t i = 0;
    for (; i < length && word[i] != '\0'; i++) {
        if (ascii_lower(text[i]) != ascii_lower(word[i]))
            return false;
    }
    return i == length && word[i] == '\0';
}

// One logical line "Name: value", NUL-terminated; its value stays in place.
bool take_attribute(char *line, ManifestSummary *summary)
{
    char *colon = strchr(line, ':');
    if (colon == nullptr || colon == line)
        return false;
    size_t nameLength = static_cast<size_t>(colon - line);
    char *value = colon + 1;
    if (*value == ' ')
        value++;
    if (equals_ignoring_case(line, nameLength, "Main-Class"))
        summary->manifestMainClass = value;
    else if (equals_ignoring_case(line, nameLength, "JRE-Version"))
        summary->versionSpec = value;
    else if (equals_ignoring_case(line, nameLength, "JRE-Restrict-Search"))
        summary->restrictSearch = equals_ignoring_case(value, strlen(value), "true") ? 1 : 0;
    else if (equals_ignoring_case(line, nameLength, "SplashScreen-Image"))
        summary->splashImage = value;
    return true;
}

// Joins continuation lines in place, in `text` of `length` bytes plus one
// spare byte, and takes the attributes of the main section. A logical line
// never outgrows the physical lines it is made of, so the write cursor
// stays behind the read cursor.
bool parse_main_section(char *text, size_t length, ManifestSummary *summary)
{
    char *out = text;
    char *line = nullptr;
    const char *read = text;
    const char *end = text + length;
    while (read < end) {
        const char *eol = read;
        while (eol < end && *eol != '\n' && *eol != '\r')
            eol++;
        size_t lineLength = static_cast<size_t>(eol - read);
        const char *next = eol;
        if (next < end) {
            next++;
            if (*eol == '\r' && next < end && *next == '\n')
                next++;
        }
        if (lineLength == 0)
            break;
        if (*read == ' ') {
            if (line == nullptr)
                return false;
            memmove(out, read + 1, lineLength - 1);
            out += lineLength - 1;
        } else {
            if (line != nullptr) {
                *out++ = '\0';
                if (!take_attribute(line, summary))
                    return false;
            }
            line = out;
            memmove(out, read, lineLength);
            out += lineLength;
        }
        read = next;
    }
    if (line == nullptr)
        return true;
    *out = '\0';
    return take_attribute(line, summary);
}

// The main section ends at the first empty line: a line end where a line
// starts. `previous` carries the byte before a chunk across chunks; the
// text itself starts a line.
struct SectionEnd {
    unsigned char previous = '\n';
};

bool find_section_end(void *state, const unsigned char *bytes, size_t length, size_t *at)
{
    auto *scan = static_cast<SectionEnd *>(state);
    unsigned char previous = scan->previous;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = bytes[i];
        bool lineEnd = c == '\n' || c == '\r';
        // After CR, LF ends the same line; CR starts an empty one.
        if (lineEnd && (previous == '\n' || (previous == '\r' && c == '\r'))) {
            *at = i;
            return true;
        }
        previous = c;
    }
    scan->previous = previous;
    return false;
}

} // namespace

extern "C" JLI_EXPORT void JLI_FreeManifest(void)
{
    JLI_MemFree(manifestText);
    manifestText = nullptr;
}

// Fills `summary` from the jar's manifest; a jar without one is valid and
// leaves every field empty. Results are listed at the top of this file.
extern "C" JLI_EXPORT int JLI_ParseManifest(const char *jarPath, ManifestSummary *summary)
{
    JLI_FreeManifest();
    memset(summary, 0, sizeof *summary);
    if (jarPath == nullptr)
        return -1;
    char *text = nullptr;
    size_t length = 0;
    // Per-entry sections can make a manifest far larger than its main
    // section, which is all that is read of a manifest over the limit.
    SectionEnd sectionEnd;
    HeadScan mainSection = {find_section_end, &sectionEnd};
    ZipStatus status = zip_read_entry(jarPath, kManifestName, kManifestLimit, &mainSection, &text, &length);
    if (status == ZIP_NOT_FOUND)
        return 0;
    if (status != ZIP_OK)
        return status;
    manifestText = text;
    if (!parse_main_section(text, length, summary)) {
        JLI_FreeManifest();
        memset(summary, 0, sizeof *summary);
        return kManifestMalformed;
    }
    return 0;
}

// The entry's bytes in a new block that the caller frees with JLI_MemFree;
// null for a null name, a missing entry, a bad jar or an entry over
// kEntryLimit.
extern "C" JLI_EXPORT void *JLI_JarUnpackFile(const char *jarPath, const char *entryName, int *size)
{
    if (jarPath == nullptr || entryName == nullptr)
        return nullptr;
    char *data = nullptr;
    size_t length = 0;
    if (zip_read_entry(jarPath, entryName, kEntryLimit, nullptr, &data, &length) != ZIP_OK)
        return nullptr;
    static_assert(kEntryLimit <= INT_MAX);
    if (size != nullptr)
        *size = static_cast<int>(length);
    return data;
}
