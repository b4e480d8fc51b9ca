// The jar's manifest, as version selection and the runtime's agent loader
// read it, and the extraction of single jar entries for the splash screen.
//
// JLI_ParseManifest results: 0 parsed; -1 the jar cannot be opened; 1 not a
// valid zip, or the manifest entry cannot be read (bad sizes, offsets, data
// or CRC); 2 the manifest is larger than kManifestLimit and its main
// section does not end within it; 3 the manifest's main section is not
// made of "Name: value" lines.
//
// JLI_ManifestIterate reads an agent jar's manifest as the platform's own
// reader does instead, which the class loader applies to the same jar: an
// attribute the runtime's agent loader takes from a manifest the platform
// refuses names a class that cannot be loaded, and the JVM aborts; an
// attribute the platform does not see would run an agent it never names.
#include <climits>
#include <cstdlib>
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
// What the platform's reader takes: a line of at most 512 bytes with its
// line end, a name of at most 70 bytes.
constexpr size_t kPlatformLineLimit = 512;
constexpr size_t kPlatformNameLimit = 70;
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

bool platform_name_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A header line holds a colon and a blank: true with the length of what
// comes before them, the name.
bool platform_header(const char *line, size_t length, size_t *nameLength)
{
    const char *colon = static_cast<const char *>(memchr(line, ':', length));
    if (colon == nullptr || static_cast<size_t>(colon - line) + 1 >= length || colon[1] != ' ')
        return false;
    *nameLength = static_cast<size_t>(colon - line);
    return true;
}

// A name of 1 to kPlatformNameLimit letters, digits, '-' and '_'.
bool platform_name(const char *name, size_t length)
{
    if (length == 0 || length > kPlatformNameLimit)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (!platform_name_byte(name[i]))
            return false;
    }
    return true;
}

struct Attribute {
    char *name;
    char *value;
    size_t length;   // the value's
    size_t position;
};

// The platform's reader, over the whole manifest in one block. It reads a
// line into a buffer of kPlatformLineLimit bytes: a line of that many bytes
// without its end is refused, and a CR that fills the buffer ends its line,
// so that its LF comes as an empty line. A last line without a line end is
// not read at all, nor an attribute whose continuation it would be: the
// platform reads on from a header only when the next byte is a blank.
struct PlatformReader {
    const char *at;
    const char *end;
    size_t count;        // attributes of the main section read
    // With `kept`, each of them is kept there, its name and its joined
    // value written behind `at` from `out` on, each ended by a NUL.
    Attribute *kept;
    char *out;
};

enum LineRead {
    LINE_READ,
    LINE_NONE,      // the end of the text, or a last line without a line end
    LINE_TOO_LONG,
};

// The next physical line, without its line end.
LineRead next_platform_line(PlatformReader *reader, const char **line, size_t *length)
{
    size_t room = static_cast<size_t>(reader->end - reader->at);
    if (room > kPlatformLineLimit)
        room = kPlatformLineLimit;
    const char *eol = reader->at;
    while (eol < reader->at + room && *eol != '\n' && *eol != '\r')
        eol++;
    if (eol == reader->at + room)
        return room == kPlatformLineLimit ? LINE_TOO_LONG : LINE_NONE;
    *line = reader->at;
    *length = static_cast<size_t>(eol - reader->at);
    const char *next = eol + 1;
    if (*eol == '\r' && next < reader->end && *next == '\n' && static_cast<size_t>(next - reader->at) < kPlatformLineLimit)
        next++;
    reader->at = next;
    return LINE_READ;
}

enum SectionVerdict {
    SECTION_ENDED,     // at its empty line
    SECTION_LAST,      // the platform reads no further
    SECTION_REFUSED,
};

// Writes `length` bytes at the reader's output when it keeps the
// attributes. The output never overtakes what is still to be read: a line
// gives less than it takes.
void keep_bytes(PlatformReader *reader, const char *bytes, size_t length)
{
    if (reader->kept == nullptr)
        return;
    memmove(reader->out, bytes, length);
    reader->out += length;
}

// One section up to its empty line: header lines "Name: value", each
// followed by its continuation lines. A later section opens with its Name;
// an empty line where a section would open is passed over. The platform
// checks a name once its value is whole: not at all for an attribute that
// is lost.
SectionVerdict read_platform_section(PlatformReader *reader, bool mainSection)
{
    for (bool first = true;; first = false) {
        const char *line = nullptr;
        size_t length = 0;
        LineRead read = next_platform_line(reader, &line, &length);
        if (read != LINE_READ)
            return read == LINE_NONE ? SECTION_LAST : SECTION_REFUSED;
        if (length == 0)
            return SECTION_ENDED;
        // A continuation comes here only without a header before it.
        size_t nameLength = 0;
        if (line[0] == ' ' || !platform_header(line, length, &nameLength) ||
            (first && !mainSection && !equals_ignoring_case(line, nameLength, "Name")))
            return SECTION_REFUSED;
        bool validName = platform_name(line, nameLength);
        char *name = reader->out;
        keep_bytes(reader, line, nameLength);
        keep_bytes(reader, "", 1);
        char *value = reader->out;
        keep_bytes(reader, line + nameLength + 2, length - nameLength - 2);
        while (reader->at < reader->end && *reader->at == ' ') {
            read = next_platform_line(reader, &line, &length);
            if (read != LINE_READ)
                return read == LINE_NONE ? SECTION_LAST : SECTION_REFUSED;
            keep_bytes(reader, line + 1, length - 1);
        }
        if (!validName)
            return SECTION_REFUSED;
        if (!mainSection)
            continue;
        if (reader->kept != nullptr) {
            reader->kept[reader->count] = {name, value, static_cast<size_t>(reader->out - value), 0};
            keep_bytes(reader, "", 1);
        }
        reader->count++;
    }
}

// True when the platform's reader takes the manifest `text`; reader->count
// is then the number of attributes of its main section.
bool read_as_platform(const char *text, size_t length, PlatformReader *reader)
{
    *reader = {text, text + length, 0, nullptr, nullptr};
    SectionVerdict verdict = read_platform_section(reader, true);
    while (verdict == SECTION_ENDED)
        verdict = read_platform_section(reader, false);
    return verdict == SECTION_LAST;
}

// Keeps the `count` attributes of the main section of `text`, which the
// platform's reader takes, each joined in place.
void keep_main_section(char *text, size_t length, Attribute *attributes)
{
    PlatformReader reader = {text, text + length, 0, attributes, text};
    read_platform_section(&reader, true);
}

int compare_names_then_positions(const void *left, const void *right)
{
    const Attribute *a = *static_cast<const Attribute *const *>(left);
    const Attribute *b = *static_cast<const Attribute *const *>(right);
    for (size_t i = 0;; i++) {
        char ca = ascii_lower(a->name[i]);
        char cb = ascii_lower(b->name[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == '\0')
            break;
    }
    return a->position < b->position ? -1 : a->position > b->position ? 1 : 0;
}

// The platform keeps the last value of a name given twice (names compare
// regardless of case); the agent loader would take the first. Every
// attribute but the last of its name loses its name.
void drop_overridden(Attribute *attributes, size_t count)
{
    if (count < 2)
        return;
    auto **byName = static_cast<Attribute **>(JLI_MemAlloc(count * sizeof(Attribute *)));
    for (size_t i = 0; i < count; i++) {
        attributes[i].position = i;
        byName[i] = &attributes[i];
    }
    qsort(byName, count, sizeof *byName, compare_names_then_positions);
    for (size_t i = 0; i + 1 < count; i++) {
        if (equals_ignoring_case(byName[i]->name, strlen(byName[i]->name), byName[i + 1]->name))
            byName[i]->name = nullptr;
    }
    JLI_MemFree(byName);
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

// The jar's manifest entry in a new block (free it with JLI_MemFree). With
// a head scan, only as much of it as that needs.
SectionRead read_manifest(const char *jarPath, uint64_t limit, const HeadScan *head, char **text, size_t *length)
{
    *text = nullptr;
    *length = 0;
    if (jarPath == nullptr)
        return SECTION_CANNOT_OPEN;
    return section_read(zip_read_entry(jarPath, kManifestName, limit, head, text, length));
}

// The joined lines of the main section of the jar's manifest, in a new
// block from *text to *end (free it with JLI_MemFree) when SECTION_READ;
// both null otherwise.
SectionRead read_main_section(const char *jarPath, char **text, char **end)
{
    *text = nullptr;
    *end = nullptr;
    char *manifest = nullptr;
    size_t length = 0;
    // Per-entry sections can make a manifest far larger than its main
    // section, which is all that is read of a manifest over the limit.
    SectionEnd sectionEnd;
    HeadScan mainSection = {find_section_end, &sectionEnd};
    SectionRead status = read_manifest(jarPath, kManifestLimit, &mainSection, &manifest, &length);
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

// The runtime's instrumentation library reads agent jars through this: the
// attributes of the main section as the platform reads them, each name once.
extern "C" JLI_EXPORT int JLI_ManifestIterate(const char *jarfile,
                                              void (*closure)(const char *name, const char *value, void *user_data),
                                              void *user_data)
{
    char *text = nullptr;
    size_t length = 0;
    SectionRead status = read_manifest(jarfile, kEntryLimit, nullptr, &text, &length);
    if (status == SECTION_CANNOT_OPEN || status == SECTION_NOT_A_ZIP)
        return kIterateJarUnreadable;
    PlatformReader reader;
    if (status != SECTION_READ || !read_as_platform(text, length, &reader)) {
        JLI_MemFree(text);
        return kIterateNoManifest;
    }
    size_t count = reader.count;
    auto *attributes = static_cast<Attribute *>(JLI_MemAlloc((count > 0 ? count : 1) * sizeof(Attribute)));
    keep_main_section(text, length, attributes);
    drop_overridden(attributes, count);
    // The platform's value would hold the NUL, which no C string carries.
    for (size_t i = 0; i < count; i++) {
        if (attributes[i].name != nullptr && memchr(attributes[i].value, '\0', attributes[i].length) != nullptr) {
            JLI_MemFree(attributes);
            JLI_MemFree(text);
            return kIterateNoManifest;
        }
    }
    for (size_t i = 0; closure != nullptr && i < count; i++) {
        if (attributes[i].name != nullptr)
            closure(attributes[i].name, attributes[i].value, user_data);
    }
    JLI_MemFree(attributes);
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
