// The jar's manifest, as version selection and the runtime's agent loader
// read it, and the extraction of single jar entries for the splash screen.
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
// JLI_ParseManifest's results but 0; JLI_ManifestIterate's.
constexpr int kParseCannotOpen = -1;
constexpr int kParseInvalid = 1;
constexpr int kParseTooLarge = 2;
constexpr int kParseMalformed = 3;
constexpr int kIterateJarUnreadable = -1;
constexpr int kIterateNoManifest = -2;

// How a read of the main section ended, before either entry point tells
// its caller in its own results.
enum SectionRead {
    SECTION_READ,
    SECTION_NO_MANIFEST,
    SECTION_CANNOT_OPEN,
    SECTION_NOT_A_ZIP,
    SECTION_BAD_ENTRY,   // sizes, offsets, data or CRC of the manifest entry
    SECTION_TOO_LARGE,
    SECTION_MALFORMED,   // lines that are not "Name: value"
};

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

// Joins continuation lines in place, in `text` of `length` bytes plus one
// spare byte, up to the first empty line, leaving the logical lines one
// after the other, each ended by '\n' (no line of a manifest holds one).
// A logical line never outgrows the physical lines it is made of, so the
// write cursor stays behind the read cursor. The end of the joined text;
// null when the text starts with a continuation.
char *join_lines(char *text, size_t length)
{
    char *out = text;
    bool inLine = false;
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
            if (!inLine)
                return nullptr;
            memmove(out, read + 1, lineLength - 1);
            out += lineLength - 1;
        } else {
            if (inLine)
                *out++ = '\n';
            inLine = true;
            memmove(out, read, lineLength);
            out += lineLength;
        }
        read = next;
    }
    if (inLine)
        *out++ = '\n';
    return out;
}

// Every logical line is "Name: value": a colon with a name before it. A
// NUL ends the line's text as it ends the strings handed out.
bool lines_well_formed(const char *lines, const char *end)
{
    while (lines < end) {
        const char *stop = lines;
        while (*stop != ':' && *stop != '\0' && *stop != '\n')
            stop++;
        if (*stop != ':' || stop == lines)
            return false;
        lines = static_cast<const char *>(memchr(stop, '\n', static_cast<size_t>(end - stop))) + 1;
    }
    return true;
}

using AttributeVisitor = void (*)(char *name, char *value, void *state);

// Splits each well-formed line, in place, into its name and its value (one
// blank after the colon is not part of it), and hands both on in order.
void visit_attributes(char *lines, char *end, AttributeVisitor visit, void *state)
{
    while (lines < end) {
        char *eol = static_cast<char *>(memchr(lines, '\n', static_cast<size_t>(end - lines)));
        *eol = '\0';
        char *colon = strchr(lines, ':');
        *colon = '\0';
        char *value = colon + 1;
        if (*value == ' ')
            value++;
        visit(lines, value, state);
        lines = eol + 1;
    }
}

void take_attribute(char *name, char *value, void *state)
{
    auto *summary = static_cast<ManifestSummary *>(state);
    size_t nameLength = strlen(name);
    if (equals_ignoring_case(name, nameLength, "Main-Class"))
        summary->manifestMainClass = value;
    else if (equals_ignoring_case(name, nameLength, "JRE-Version"))
        summary->versionSpec = value;
    else if (equals_ignoring_case(name, nameLength, "JRE-Restrict-Search"))
        summary->restrictSearch = equals_ignoring_case(value, strlen(value), "true") ? 1 : 0;
    else if (equals_ignoring_case(name, nameLength, "SplashScreen-Image"))
        summary->splashImage = value;
}

struct Closure {
    void (*call)(const char *name, const char *value, void *userData);
    void *userData;
};

void call_closure(char *name, char *value, void *state)
{
    auto *closure = static_cast<Closure *>(state);
    closure->call(name, value, closure->userData);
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

SectionRead section_read(ZipStatus status)
{
    switch (status) {
    case ZIP_OK:
        return SECTION_READ;
    case ZIP_NOT_FOUND:
        return SECTION_NO_MANIFEST;
    case ZIP_CANNOT_OPEN:
        return SECTION_CANNOT_OPEN;
    case ZIP_INVALID:
        return SECTION_NOT_A_ZIP;
    case ZIP_TOO_LARGE:
        return SECTION_TOO_LARGE;
    case ZIP_BAD_ENTRY:
        break;
    }
    return SECTION_BAD_ENTRY;
}

// The joined lines of the main section of the jar's manifest, in a new
// block from *text to *end (free it with JLI_MemFree) when SECTION_READ;
// both null otherwise.
SectionRead read_main_section(const char *jarPath, char **text, char **end)
{
    *text = nullptr;
    *end = nullptr;
    if (jarPath == nullptr)
        return SECTION_CANNOT_OPEN;
    char *manifest = nullptr;
    size_t length = 0;
    // Per-entry sections can make a manifest far larger than its main
    // section, which is all that is read of a manifest over the limit.
    SectionEnd sectionEnd;
    HeadScan mainSection = {find_section_end, &sectionEnd};
    SectionRead status =
        section_read(zip_read_entry(jarPath, kManifestName, kManifestLimit, &mainSection, &manifest, &length));
    if (status != SECTION_READ)
        return status;
    char *joined = join_lines(manifest, length);
    if (joined == nullptr || !lines_well_formed(manifest, joined)) {
        JLI_MemFree(manifest);
        return SECTION_MALFORMED;
    }
    *text = manifest;
    *end = joined;
    return SECTION_READ;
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
    char *end = nullptr;
    switch (read_main_section(jarPath, &manifestText, &end)) {
    case SECTION_READ:
        visit_attributes(manifestText, end, take_attribute, summary);
        return 0;
    case SECTION_NO_MANIFEST:
        return 0;
    case SECTION_CANNOT_OPEN:
        return kParseCannotOpen;
    case SECTION_NOT_A_ZIP:
    case SECTION_BAD_ENTRY:
        return kParseInvalid;
    case SECTION_TOO_LARGE:
        return kParseTooLarge;
    case SECTION_MALFORMED:
        break;
    }
    return kParseMalformed;
}

// The runtime's instrumentation library reads agent jars through this.
extern "C" JLI_EXPORT int JLI_ManifestIterate(const char *jarfile,
                                              void (*closure)(const char *name, const char *value, void *user_data),
                                              void *user_data)
{
    char *text = nullptr;
    char *end = nullptr;
    SectionRead status = read_main_section(jarfile, &text, &end);
    if (status == SECTION_CANNOT_OPEN || status == SECTION_NOT_A_ZIP)
        return kIterateJarUnreadable;
    if (status != SECTION_READ)
        return kIterateNoManifest;
    if (closure != nullptr) {
        Closure call = {closure, user_data};
        visit_attributes(text, end, call_closure, &call);
    }
    JLI_MemFree(text);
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
