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
constexpr int kManifestMalformed = 3;
constexpr int kIterateJarUnreadable = -1;
constexpr int kIterateNoManifest = -2;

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

// The joined lines of the main section of the jar's manifest, in a new
// block from *text to *end (free it with JLI_MemFree): ZIP_OK, also for a
// jar without a manifest (then *text is null), else the ZipStatus that
// stopped the read or kManifestMalformed.
int read_main_section(const char *jarPath, char **text, char **end)
{
    *text = nullptr;
    *end = nullptr;
    if (jarPath == nullptr)
        return ZIP_CANNOT_OPEN;
    char *manifest = nullptr;
    size_t length = 0;
    // Per-entry sections can make a manifest far larger than its main
    // section, which is all that is read of a manifest over the limit.
    SectionEnd sectionEnd;
    HeadScan mainSection = {find_section_end, &sectionEnd};
    ZipStatus status = zip_read_entry(jarPath, kManifestName, kManifestLimit, &mainSection, &manifest, &length);
    if (status == ZIP_NOT_FOUND)
        return ZIP_OK;
    if (status != ZIP_OK)
        return status;
    char *joined = join_lines(manifest, length);
    if (joined == nullptr || !lines_well_formed(manifest, joined)) {
        JLI_MemFree(manifest);
        return kManifestMalformed;
    }
    *text = manifest;
    *end = joined;
    return ZIP_OK;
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
    int status = read_main_section(jarPath, &manifestText, &end);
    if (status == ZIP_BAD_ENTRY)
        return ZIP_INVALID;
    if (status != ZIP_OK)
        return status;
    visit_attributes(manifestText, end, take_attribute, summary);
    return 0;
}

// The runtime's instrumentation library reads agent jars through this.
extern "C" JLI_EXPORT int JLI_ManifestIterate(const char *jarfile,
                                              void (*closure)(const char *name, const char *value, void *user_data),
                                              void *user_data)
{
    char *text = nullptr;
    char *end = nullptr;
    int status = read_main_section(jarfile, &text, &end);
    if (status == ZIP_CANNOT_OPEN || status == ZIP_INVALID)
        return kIterateJarUnreadable;
    if (status != ZIP_OK || text == nullptr)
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
