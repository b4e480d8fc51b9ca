// What --diagnose reads from outside: the command line that makes a run a
// diagnosis, a runtime's release file, the lines of /proc/self/cgroup and
// the ELF identification of a JVM library. Input: argument lines, then NUL
// and the release file, NUL and cgroup lines, NUL and the library's bytes.
#include <elf.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "java.h"

// Holds the launcher's diagnosis parsers against small models written over whole strings. Each
// input is split into four sections, which go in turn to IsDiagnoseRun, CheckRelease,
// ReportCgroupLine and CheckElf. The cgroup lines have no model, so they are only run through the
// reporter. ResetLauncherState ends each input, after the last section.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QuietByDefault(argc, argv, 3);
    return 0;
}

// A diagnosis: exactly one argument after the name that is not a -J word,
// and it is --diagnose.
static bool ExpectedDiagnosis(const std::vector<std::string> &args)
{
    // Position does not matter, only the count: NAME -Jx --diagnose passes, while --diagnose given
    // twice fails because others reaches 2.
    int others = 0;
    bool word = false;
    for (size_t i = 1; i < args.size(); i++) {
        if (args[i].compare(0, 2, "-J") == 0)
            continue;
        others++;
        word = args[i] == "--diagnose";
    }
    return others == 1 && word;
}

// The first line KEY=value, the value less one pair of quotes, cut to size.
static bool ExpectedValue(const std::string &text, const std::string &key, size_t size, std::string *value)
{
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // The '=' must follow the key at once, so JAVA_VERSION_DATE=x is no match for
        // JAVA_VERSION.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            std::string v = line.substr(key.size() + 1);
            // An opening quote goes even when no closing one follows; a closing quote without an
            // opening one stays.
            if (!v.empty() && v[0] == '"') {
                v.erase(0, 1);
                if (!v.empty() && v.back() == '"')
                    v.pop_back();
            }
            *value = v.substr(0, size - 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

static void CheckRelease(const std::string &text)
{
    char *copy = ExactCopy(text);
    for (const char *key : {"JAVA_VERSION", "OS_ARCH"}) {
        // The second size runs from 1 to 7, never 0, which would wrap size - 1 in ExpectedValue. A
        // text of 9 bytes gives 3, room for two characters and the terminator.
        for (size_t size : {size_t{128}, text.size() % 7 + 1}) {
            // The 'x' filling keeps a missing terminator from passing unnoticed, as a zeroed
            // buffer would.
            std::vector<char> value(size, 'x');
            std::string expected;
            bool found = ExpectedValue(copy, key, size, &expected);
            FUZZ_CHECK(ReleaseValue(copy, key, value.data(), size) == found);
            if (!found)
                continue;
            FUZZ_CHECK(value.data() == expected);
            const char *machine = ReleaseArchMachine(value.data());
            FUZZ_CHECK(machine == nullptr || machine[0] != '\0');
        }
    }
    free(copy);
}

static void CheckElf(const std::string &bytes)
{
    static MemFile file;
    if (file.fd < 0)
        MemFileCreate(&file, "libjvm.so");
    MemFileReplace(&file, bytes.data(), bytes.size());
    ElfFacts facts = ReadElfFacts(file.path);
    FUZZ_CHECK(facts.readable);
    // The machine field ends at byte 20 and has the same offset in both ELF classes, so the 32-bit
    // header serves for either.
    bool elf = bytes.size() >= offsetof(Elf32_Ehdr, e_machine) + 2 && bytes.compare(0, SELFMAG, ELFMAG) == 0;
    FUZZ_CHECK(facts.elf == elf);
    if (!elf)
        return;
    const auto byte = [&bytes](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
    bool little = byte(EI_DATA) == ELFDATA2LSB;
    size_t at = offsetof(Elf32_Ehdr, e_machine);
    // Any data encoding other than little-endian is read as big-endian: bytes 00 03 then give 3.
    unsigned machine = little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
    FUZZ_CHECK(facts.machine == machine);
    FUZZ_CHECK(facts.bits == (byte(EI_CLASS) == ELFCLASS64 ? 64 : byte(EI_CLASS) == ELFCLASS32 ? 32 : 0));
    const char *name = ElfMachineName(facts.machine);
    FUZZ_CHECK(name == nullptr || name[0] != '\0');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> sections = SplitInput(data, size, '\0', 4);
    // Input with fewer separators leaves the later sections empty, so the indexing below stays in
    // range.
    sections.resize(4);

    std::vector<std::string> args = SplitInput(reinterpret_cast<const uint8_t *>(sections[0].data()),
                                               sections[0].size(), '\n', 64);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(ExactCopy(arg));
    argv.push_back(nullptr);
    FUZZ_CHECK(IsDiagnoseRun(static_cast<int>(args.size()), argv.data()) == ExpectedDiagnosis(args));
    for (char *arg : argv)
        free(arg);

    CheckRelease(sections[1]);

    const std::string &cgroup = sections[2];
    // Empty lines are passed on too: "a\n\nb" gives "a", "" and "b", but a final newline adds no
    // further line.
    for (size_t at = 0; at < cgroup.size();) {
        size_t end = cgroup.find('\n', at);
        if (end == std::string::npos)
            end = cgroup.size();
        char *line = ExactCopy(cgroup.substr(at, end - at));
        ReportCgroupLine(line, end - at);
        free(line);
        at = end + 1;
    }

    CheckElf(sections[3]);
    ResetLauncherState();
    return 0;
}
