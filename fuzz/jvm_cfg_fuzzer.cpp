// jvm.cfg as the launcher reads it at start-up, against a model of the table
// it must give, then the lookups and the usage rows that work on the table.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "java.h"

static MemFile cfg;
static std::string runtimeDir;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Warnings go to standard error, the trace and the usage rows to standard output.
    QuietByDefault(argc, argv, 3);
    MemFileCreate(&cfg, "jvm.cfg");
    PrivateLink("lib/i386/jvm.cfg", cfg.path);
    runtimeDir = PrivateDir();
    _launcher_debug = 1;
    return 0;
}

struct Entry {
    std::string name;
    int vmType;
    std::string word; // the alias or the server-class name
};

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The text from `at` to the next blank or the end; `at` moves behind it.
static std::string Word(const std::string &text, size_t *at)
{
    size_t start = *at;
    while (*at < text.size() && !IsBlank(text[*at]))
        (*at)++;
    return text.substr(start, *at - start);
}

static void SkipBlanks(const std::string &text, size_t *at)
{
    while (*at < text.size() && IsBlank(text[*at]))
        (*at)++;
}

// What the table must hold: the file read in lines of at most 4115 bytes,
// each line parsed on its own.
static std::vector<Entry> Expected(const uint8_t *data, size_t size)
{
    static const std::pair<const char *, int> keywords[] = {
        {"KNOWN", VM_KNOWN}, {"ALIASED_TO", VM_ALIASED_TO}, {"WARN", VM_WARN},
        {"IGNORE", VM_IGNORE}, {"ERROR", VM_ERROR}, {"IF_SERVER_CLASS", VM_IF_SERVER_CLASS},
    };
    std::vector<Entry> entries;
    const char *text = reinterpret_cast<const char *>(data);
    for (size_t start = 0; start < size;) {
        size_t end = start;
        while (end < size && end - start < 4115 && text[end++] != '\n') {
        }
        std::string line(text + start, end - start);
        start = end;
        if (line[0] == '#')
            continue;
        line.resize(strnlen(line.c_str(), line.size()));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();

        size_t at = 0;
        Entry entry{Word(line, &at), VM_KNOWN, ""};
        SkipBlanks(line, &at);
        if (at == line.size())
            continue;
        for (const auto &[word, vmType] : keywords) {
            if (line.compare(at, strlen(word), word) == 0) {
                entry.vmType = vmType;
                break;
            }
        }
        if (entry.vmType == VM_ALIASED_TO || entry.vmType == VM_IF_SERVER_CLASS) {
            Word(line, &at);
            SkipBlanks(line, &at);
            entry.word = Word(line, &at);
            if (entry.word.empty())
                continue;
        }
        entries.push_back(entry);
    }
    return entries;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemFileReplace(&cfg, data, size);
    int count = ReadKnownVMs(runtimeDir.c_str(), "i386");
    FUZZ_CHECK(count == knownVMsCount && count >= 0 && count <= knownVMsLimit);

    std::vector<Entry> expected = Expected(data, size);
    FUZZ_CHECK(count == static_cast<int>(expected.size()));
    for (int i = 0; i < count; i++) {
        FUZZ_CHECK(knownVMs[i].name == expected[i].name && knownVMs[i].vmType == expected[i].vmType);
        const char *word = knownVMs[i].alias != nullptr ? knownVMs[i].alias : knownVMs[i].server_class;
        FUZZ_CHECK((word != nullptr ? word : "") == expected[i].word);
    }

    for (int i = 0; i < count; i++) {
        const KnownVMEntry &entry = knownVMs[i];
        FUZZ_CHECK(entry.vmType >= VM_KNOWN && entry.vmType <= VM_IGNORE);
        FUZZ_CHECK((entry.alias != nullptr) == (entry.vmType == VM_ALIASED_TO));
        FUZZ_CHECK((entry.server_class != nullptr) == (entry.vmType == VM_IF_SERVER_CLASS));
        FUZZ_CHECK(strpbrk(entry.name, whiteSpace) == nullptr);
        if (entry.alias != nullptr)
            FUZZ_CHECK(*entry.alias != '\0' && strpbrk(entry.alias, whiteSpace) == nullptr);
        if (entry.server_class != nullptr)
            FUZZ_CHECK(*entry.server_class != '\0' && strpbrk(entry.server_class, whiteSpace) == nullptr);

        // Behind one -J a name finds its own entry, or an earlier one of that name.
        std::string prefixed = std::string("-J") + entry.name;
        int index = KnownVMIndex(prefixed.c_str());
        FUZZ_CHECK(index >= 0 && index <= i && strcmp(knownVMs[index].name, entry.name) == 0);
    }

    if (count > 0)
        PrintUsage();
    FreeKnownVMs();
    return 0;
}
