// Runtime files that are not what they claim to be: a JVM library that is cut
// short, text, empty or of the wrong word size ends with the load failure;
// a pipe, a directory or a device in the place of the library, jvm.cfg, the
// versions file or a catalogue counts as a missing file. None of them may
// hang the launcher or kill it with a signal.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "harness.h"

using namespace morlan_test;

namespace {

// A fault would hang or loop: keep it short of the suite's own limit.
constexpr int kTimeout = 20;

RunResult Launch(const Image &image, const std::vector<std::string> &args, const Env &env)
{
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    RunResult r = RunProcess(image.exe(), args, env, options);
    EXPECT_FALSE(r.timedOut) << "the launcher hung";
    // A launcher that loops may have written gigabytes: enough to see how.
    if (r.timedOut) {
        r.out.resize(std::min<size_t>(r.out.size(), 4096));
        r.err.resize(std::min<size_t>(r.err.size(), 4096));
    }
    EXPECT_EQ(r.signal, 0) << "the launcher was killed by a signal";
    return r;
}

// ---- things that are not regular files ----

enum class Odd { Pipe, Directory, DevZero, Dangling };

const char *OddName(Odd odd)
{
    switch (odd) {
    case Odd::Pipe: return "Pipe";
    case Odd::Directory: return "Directory";
    case Odd::DevZero: return "LinkToDevZero";
    case Odd::Dangling: return "DanglingLink";
    }
    return "?";
}

void MakeOdd(const std::string &path, Odd odd)
{
    MakeDirs(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    switch (odd) {
    case Odd::Pipe:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        break;
    case Odd::Directory:
        MakeDirs(path);
        break;
    case Odd::DevZero:
        Symlink("/dev/zero", path);
        break;
    case Odd::Dangling:
        Symlink(path + ".gone", path);
        break;
    }
}

// ---- the JVM library ----

// Where a test puts the library and how the launcher is told of it.
enum class Naming { Image, AltJvmOption, AlternateVmVariable };

const char *NamingName(Naming naming)
{
    switch (naming) {
    case Naming::Image: return "InTheImage";
    case Naming::AltJvmOption: return "ByAltJvmOption";
    case Naming::AlternateVmVariable: return "ByAlternateVmVariable";
    }
    return "?";
}

struct Placed {
    std::string vmType;    // as the messages quote it
    std::string library;   // the path tried
    std::vector<std::string> args;
    Env env;
};

Placed PlaceLibrary(const Image &image, Naming naming)
{
    Placed placed;
    placed.env = BaseEnv();
    placed.args = {"core.dmp"};
    std::string dir = image.path(naming == Naming::Image ? "lib/i386/server" : "vm");
    MakeDirs(dir);
    placed.library = dir + "/libjvm.so";
    placed.vmType = naming == Naming::Image ? "server" : dir;
    if (naming == Naming::AltJvmOption)
        placed.args.insert(placed.args.begin(), "-J-XXaltjvm=" + dir);
    if (naming == Naming::AlternateVmVariable)
        placed.env["JDK_ALTERNATE_VM"] = dir;
    return placed;
}

// The first `size` bytes of a library.
std::string Head(const std::string &library, size_t size)
{
    std::string text = ReadFile(library);
    EXPECT_GT(text.size(), size) << library;
    return text.substr(0, size);
}

// The test JVM library with one byte of its ELF header replaced.
std::string Patched(size_t offset, unsigned char value)
{
    std::string text = ReadFile(TestVmDir() + "/libjvm.so");
    text[offset] = static_cast<char>(value);
    return text;
}

// The build's own word size, whatever the architecture.
#if defined(__LP64__)
using ElfHeader = Elf64_Ehdr;
using ElfSegment = Elf64_Phdr;
#else
using ElfHeader = Elf32_Ehdr;
using ElfSegment = Elf32_Phdr;
#endif

// Where the test JVM library's program-header table ends, and where its
// loadable segments lie: the one that ends last, and the end of all others.
struct LoadLayout {
    size_t tableEnd = 0;
    size_t lastStart = 0;
    size_t lastEnd = 0;
    size_t othersEnd = 0;
};

LoadLayout TestLibraryLayout()
{
    std::string text = ReadFile(TestVmDir() + "/libjvm.so");
    LoadLayout layout;
    ElfHeader header;
    if (text.size() < sizeof header)
        return layout;
    memcpy(&header, text.data(), sizeof header);
    layout.tableEnd = header.e_phoff + size_t{header.e_phnum} * sizeof(ElfSegment);
    for (size_t i = 0; i < header.e_phnum && header.e_phoff + (i + 1) * sizeof(ElfSegment) <= text.size(); i++) {
        ElfSegment segment;
        memcpy(&segment, text.data() + header.e_phoff + i * sizeof(ElfSegment), sizeof segment);
        if (segment.p_type != PT_LOAD)
            continue;
        size_t end = segment.p_offset + segment.p_filesz;
        if (end > layout.lastEnd) {
            layout.othersEnd = std::max(layout.othersEnd, layout.lastEnd);
            layout.lastStart = segment.p_offset;
            layout.lastEnd = end;
        } else {
            layout.othersEnd = std::max(layout.othersEnd, end);
        }
    }
    return layout;
}

// Cut one byte short of the end of its last segment, past every other: the
// dynamic loader would map it without complaint.
std::string CutInsideTheLastSegment()
{
    LoadLayout layout = TestLibraryLayout();
    EXPECT_GT(layout.lastEnd - 1, std::max(layout.othersEnd, layout.lastStart)) << "no such cut in this library";
    return Head(TestVmDir() + "/libjvm.so", layout.lastEnd - 1);
}

// Cut just after the program-header table: the table is whole, its
// segments are not.
std::string CutAtTheEndOfTheHeaders()
{
    LoadLayout layout = TestLibraryLayout();
    EXPECT_LT(layout.tableEnd, layout.lastEnd);
    return Head(TestVmDir() + "/libjvm.so", layout.tableEnd);
}

// The test JVM library with one field of its ELF header set to `value`.
template <typename Field>
std::string WithHeaderField(Field ElfHeader::*field, uint64_t value)
{
    std::string text = ReadFile(TestVmDir() + "/libjvm.so");
    ElfHeader header;
    memcpy(&header, text.data(), sizeof header);
    header.*field = static_cast<Field>(value);
    memcpy(text.data(), &header, sizeof header);
    return text;
}

// The test JVM library with its program headers moved to a table of `total`
// entries at its end: its own, then empty ones, the one at `loadAt` a load
// command one byte past the end of the file. The launcher reads the table
// in batches of 32 entries.
std::string WithLongHeaderTable(size_t total, size_t loadAt)
{
    std::string text = ReadFile(TestVmDir() + "/libjvm.so");
    ElfHeader header;
    memcpy(&header, text.data(), sizeof header);
    std::string table = text.substr(header.e_phoff, size_t{header.e_phnum} * sizeof(ElfSegment));
    EXPECT_LT(header.e_phnum, loadAt);
    table.resize(total * sizeof(ElfSegment), '\0');
    ElfSegment load = {};
    load.p_type = PT_LOAD;
    load.p_offset = text.size() + table.size();
    load.p_filesz = 1;
    memcpy(table.data() + loadAt * sizeof(ElfSegment), &load, sizeof load);
    header.e_phoff = text.size();
    header.e_phnum = static_cast<uint16_t>(total);
    memcpy(text.data(), &header, sizeof header);
    return text + table;
}

constexpr unsigned char kOtherClass = sizeof(void *) == 8 ? ELFCLASS32 : ELFCLASS64;
// The other architecture the launcher is built for: a library of the right
// class and the wrong machine, as an x86-64 runtime in an aarch64 image.
#if defined(__aarch64__)
constexpr unsigned char kOtherArchitecture = EM_X86_64;
#else
constexpr unsigned char kOtherArchitecture = EM_AARCH64;
#endif
const std::string kOtherClassName = sizeof(void *) == 8 ? "ELFCLASS32" : "ELFCLASS64";

struct LibraryCase {
    const char *name;
    std::function<std::string()> content;   // the file written as the library
    std::string reason;                     // what the loader's failure says after the path
    bool needsRealJvm = false;
};

void PrintTo(const LibraryCase &c, std::ostream *os) { *os << c.name; }

const LibraryCase kUnloadable[] = {
    {"MachineLibraryCutShort", [] { return Head(RealJvm(), 1000000); }, "ELF load command past end of file", true},
    {"TestLibraryCutToItsFirstPage", [] { return Head(TestVmDir() + "/libjvm.so", 4096); },
     "ELF load command past end of file"},
    {"TestLibraryCutInItsHeaders", [] { return Head(TestVmDir() + "/libjvm.so", 100); },
     "ELF program headers past end of file"},
    {"TestLibraryCutInsideItsLastSegment", CutInsideTheLastSegment, "ELF load command past end of file"},
    {"TestLibraryCutAtTheEndOfItsHeaders", CutAtTheEndOfTheHeaders, "ELF load command past end of file"},
    {"TestLibraryCutOneByteInsideItsHeaders",
     [] { return Head(TestVmDir() + "/libjvm.so", TestLibraryLayout().tableEnd - 1); },
     "ELF program headers past end of file"},
    {"HeadersStartAtTheEnd",
     [] { return WithHeaderField(&ElfHeader::e_phoff, ReadFile(TestVmDir() + "/libjvm.so").size()); },
     "ELF program headers past end of file"},
    {"HeadersStartPastTheEnd",
     [] { return WithHeaderField(&ElfHeader::e_phoff, ReadFile(TestVmDir() + "/libjvm.so").size() + 1); },
     "ELF program headers past end of file"},
    {"MoreHeadersThanTheFileHolds", [] { return WithHeaderField(&ElfHeader::e_phnum, 0xffff); },
     "ELF program headers past end of file"},
    {"HeaderEntriesOfAnotherSize",
     [] { return WithHeaderField(&ElfHeader::e_phentsize, sizeof(ElfSegment) - 1); },
     "ELF file's phentsize not the expected size"},
    {"LoadPastTheEndLastInTheFirstBatch", [] { return WithLongHeaderTable(32, 31); },
     "ELF load command past end of file"},
    {"LoadPastTheEndFirstInTheSecondBatch", [] { return WithLongHeaderTable(33, 32); },
     "ELF load command past end of file"},
    {"LoadPastTheEndLastInTheThirdBatch", [] { return WithLongHeaderTable(96, 95); },
     "ELF load command past end of file"},
    {"Text", [] { return std::string(40, '#') + " not a shared library\n" + std::string(80, 'x') + "\n"; },
     "invalid ELF header"},
    {"Empty", [] { return std::string(); }, "file too short"},
    {"TextShorterThanAHeader", [] { return std::string("not a shared library\n"); }, "file too short"},
    {"WrongElfClass", [] { return Patched(EI_CLASS, kOtherClass); }, "wrong ELF class: " + kOtherClassName},
    {"BigEndian", [] { return Patched(EI_DATA, ELFDATA2MSB); }, "ELF file data encoding not little-endian"},
    {"Relocatable", [] { return Patched(offsetof(Elf32_Ehdr, e_type), ET_REL); }, "not a shared object"},
    {"OtherMachine", [] { return Patched(offsetof(Elf32_Ehdr, e_machine), EM_ARM); }, "ELF file of another machine"},
    {"OtherArchitecture", [] { return Patched(offsetof(Elf32_Ehdr, e_machine), kOtherArchitecture); },
     "ELF file of another machine"},
};

class UnloadableLibrary : public ::testing::TestWithParam<std::tuple<LibraryCase, Naming>> {};

TEST_P(UnloadableLibrary, EndsWithTheLoadFailure)
{
    const auto &[c, naming] = GetParam();
    if (c.needsRealJvm && !HaveRealJvm())
        GTEST_SKIP() << "no JVM library on this machine";
    ImageSpec spec;
    spec.jvm = "";
    Image image(spec);
    Placed placed = PlaceLibrary(image, naming);
    WriteFile(placed.library, c.content());
    RunResult r = Launch(image, placed.args, placed.env);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.err, "dl failure\nError: failed " + placed.library + ", because " + placed.library + ": " +
                         c.reason + "\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnloadableLibrary,
                         ::testing::Combine(::testing::ValuesIn(kUnloadable),
                                            ::testing::Values(Naming::Image, Naming::AltJvmOption,
                                                              Naming::AlternateVmVariable)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + NamingName(std::get<1>(info.param));
                         });

// A read that fails while the library is checked is told by the system's
// reason, not as a file that ends early: in its header, in its segment
// table, and not at all once the check has read what it needs.
TEST(LibraryReadError, IsToldByTheSystemsReason)
{
    Image image;
    const std::string library = image.path("lib/i386/server/libjvm.so");
    Env env = BaseEnv();
    env["LD_PRELOAD"] = TestVmDir() + "/failread/libfailread.so";
    env["FAILREAD_PATH"] = library;
    if (const char *asan = getenv("ASAN_OPTIONS"))
        env["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
    const size_t header = sizeof(void *) == 8 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    for (size_t after : {size_t{0}, header}) {
        env["FAILREAD_AFTER"] = std::to_string(after);
        RunResult r = RunProcess(image.exe(), {"core.dmp"}, env);
        EXPECT_EQ(r.status, 6) << after << ": " << r.err;
        EXPECT_EQ(r.err, "dl failure\nError: failed " + library + ", because " + library + ": " + strerror(EIO) + "\n")
            << after;
    }
    env["FAILREAD_AFTER"] = std::to_string(1 << 20);
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
}

// The jar reader reads a jar's tail once, and then one window of 128 KiB
// from the manifest's local header, where the manifest lies too: with a
// read failure placed just past those bytes the manifest is read; one byte
// earlier it is not. A window any smaller, or a range that ends at the
// window's end read again, moves where a failure is felt.
TEST(JarReadError, FallsJustPastTheBytesTheReaderNeeds)
{
    Image image;
    TempDir dir;
    const std::string jar = dir / "app.jar";
    // Bytes that deflate keeps as long: the jar is larger than the window
    // and its tail together.
    std::string pad;
    uint32_t state = 1;
    while (pad.size() < 300 * 1024) {
        state = state * 1103515245u + 12345u;
        pad += static_cast<char>(state >> 24);
    }
    MakeJar(jar, {"Main-Class: A"}, {{"pad.bin", pad}});
    const uint64_t size = ReadFile(jar).size();
    const uint64_t tail = 22 + 65535;
    ASSERT_GT(size, tail + 128 * 1024);
    Env env = BaseEnv();
    env["LD_PRELOAD"] = TestVmDir() + "/failread/libfailread.so";
    env["FAILREAD_PATH"] = jar;
    if (const char *asan = getenv("ASAN_OPTIONS"))
        env["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
    const uint64_t needed = tail + 128 * 1024;
    env["FAILREAD_AFTER"] = std::to_string(needed - 1);
    RunResult cut = RunProcess(image.exe(), {"-J-jar", "-J" + jar}, env);
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(Contains(cut.err, "java.util.zip.ZipException: error in opening zip file " + jar)) << cut.err;
    env["FAILREAD_AFTER"] = std::to_string(needed);
    RunResult whole = RunProcess(image.exe(), {"-J-jar", "-J" + jar}, env);
    EXPECT_EQ(whole.status, 0) << whole.err;
}

class LibraryNotAFile : public ::testing::TestWithParam<std::tuple<Odd, Naming>> {};

TEST_P(LibraryNotAFile, IsNoLibrary)
{
    const auto &[odd, naming] = GetParam();
    ImageSpec spec;
    spec.jvm = "";
    Image image(spec);
    Placed placed = PlaceLibrary(image, naming);
    MakeOdd(placed.library, odd);
    Env env = placed.env;
    env["_JAVA_LAUNCHER_DEBUG"] = "";
    RunResult r = Launch(image, placed.args, env);
    EXPECT_EQ(r.status, 4) << r.err;
    if (odd == Odd::Dangling)
        EXPECT_EQ(r.err, "Error: no `" + placed.vmType + "' JVM at `" + placed.library + "': it links to `" +
                             CanonicalPath(placed.library.substr(0, placed.library.rfind('/'))) +
                             "/libjvm.so.gone', which does not exist.\n");
    else
        EXPECT_EQ(r.err, "Error: no `" + placed.vmType + "' JVM at `" + placed.library + "'.\n");
    EXPECT_TRUE(Contains(r.out, "Does `" + placed.library + "' exist ... no.\n")) << r.out;
}

// A packaged image links its library to a runtime's, relatively: when that
// runtime has lost it, the line names the file to restore, wherever the
// chain of links ends. A loop has no such file.
TEST(LibraryLink, WhoseTargetIsMissingIsNamed)
{
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links; // link, target; the first is the library
        const char *missing;                                     // below <tmp>; null: no name
    } cases[] = {
        {"RelativeIntoARemovedRuntime", {{"<lib>", "../../../../rt/jvm/lib/server/libjvm.so"}},
         "/rt/jvm/lib/server/libjvm.so"},
        {"ChainOfLinks", {{"<lib>", "<tmp>/hop"}, {"<tmp>/hop", "gone/libjvm.so"}}, "/gone/libjvm.so"},
        {"Loop", {{"<lib>", "<tmp>/hop"}, {"<tmp>/hop", "<lib>"}}, nullptr},
    };
    for (const auto &c : cases) {
        ImageSpec spec;
        spec.jvm = "";
        spec.below = "image";
        Image image(spec);
        const std::string library = image.path("lib/i386/server/libjvm.so");
        MakeDirs(library.substr(0, library.rfind('/')));
        auto expand = [&](const std::string &text) {
            return ReplaceAll(ReplaceAll(text, "<lib>", library), "<tmp>", image.home() + "/..");
        };
        for (const auto &[link, target] : c.links)
            Symlink(expand(target), expand(link));
        RunResult r = RunProcess(image.exe(), {"core.dmp"}, BaseEnv());
        EXPECT_EQ(r.status, 4) << c.name;
        std::string expected = "Error: no `server' JVM at `" + library + "'";
        if (c.missing != nullptr)
            expected += ": it links to `" + CanonicalPath(image.home() + "/..") + c.missing + "', which does not exist";
        EXPECT_EQ(r.err, expected + ".\n") << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LibraryNotAFile,
                         ::testing::Combine(::testing::Values(Odd::Pipe, Odd::Directory, Odd::DevZero, Odd::Dangling),
                                            ::testing::Values(Naming::Image, Naming::AltJvmOption,
                                                              Naming::AlternateVmVariable)),
                         [](const auto &info) {
                             return std::string(OddName(std::get<0>(info.param))) + NamingName(std::get<1>(info.param));
                         });

// ---- the library replaced between its check and its load ----

// The library is loaded by its path once checked, and the file the loader
// mapped must be the one that was checked: a file renamed over the path
// after the check, or the checked one cut where it lies, is refused with
// status 6 and a line naming both files, whether the loader fails on it,
// faults on its missing pages (which the launcher outlives) or loads it
// whole. Nothing in it is called. Cut past its last segment, the file loads
// without a fault, and is refused all the same.
TEST(LibrarySwappedAfterItsCheck, IsRefused)
{
    const std::string built = TestVmDir() + "/libjvm.so";
    const size_t loadedPart = TestLibraryLayout().lastEnd;
    const struct {
        const char *name;
        std::function<std::string()> replacement; // null: the checked file is cut in place, to cutTo bytes
        size_t cutTo;
        bool overTheFile;                         // else over the image's link to the library
        bool atDlopen;                            // else right after the check opened it
        const char *found;                        // how the line names the other file
    } cases[] = {
        {"a copy cut to its first page, over the link", [&] { return Head(built, 4096); }, 0, false, false,
         "its path leads to "},
        {"a copy cut in its headers, over the link", [&] { return Head(built, 100); }, 0, false, false,
         "its path leads to "},
        {"text, over the link", [] { return std::string("not a library\n"); }, 0, false, false,
         "its path leads to "},
        {"a copy cut to its first page, over the file", [&] { return Head(built, 4096); }, 0, true, false,
         "its path leads to "},
        {"a whole copy, over the file", [&] { return ReadFile(built); }, 0, true, false, "the loader mapped "},
        {"a whole copy, over the file as it is loaded", [&] { return ReadFile(built); }, 0, true, true,
         "the loader mapped "},
        {"the file cut to its first page as it is loaded", nullptr, 4096, true, true, nullptr},
        {"the file cut past its last segment as it is loaded", nullptr, loadedPart, true, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        ImageSpec spec;
        spec.jvm = "";
        Image image(spec);
        std::string library = CanonicalPath(image.home()) + "/lib/i386/server/libjvm.so";
        if (c.overTheFile)
            WriteFile(library, ReadFile(built), 0755);
        else
            Symlink(built, library);
        const std::string checked = FileIdentity(library);
        const std::string checkedSize = std::to_string(ReadFile(library).size());
        Env env = BaseEnv();
        env["TESTVM_RECORD"] = tmp / "vm.rec";
        if (c.replacement)
            WriteFile(tmp / "other.so", c.replacement(), 0755);
        else
            env["SWAP_ON_OPEN_CUT"] = std::to_string(c.cutTo);
        SwapAfterFirstOpen(env, library, tmp / "other.so", tmp / "swapped");
        if (c.atDlopen)
            env["SWAP_ON_DLOPEN"] = "1";
        // The leak check's symbolizer would read the library cut in place,
        // still mapped at exit, and fault there; the vectors the start-up
        // leaves behind by design are all it would find.
        if (c.replacement == nullptr && LauncherIsSanitized())
            env["ASAN_OPTIONS"] += ":detect_leaks=0";
        RunResult r = Launch(image, {"core.dmp"}, env);
        ASSERT_EQ(ReadFile(tmp / "swapped"), "swapped\n") << "the launcher never opened " << library;
        EXPECT_EQ(r.status, 6);
        const std::string reason = c.found != nullptr
                                       ? "replaced while it was loaded: " + std::string(c.found) +
                                             FileIdentity(library) + ", the check read " + checked
                                       : "cut short while it was loaded: " + std::to_string(c.cutTo) +
                                             " bytes, the check read " + checkedSize;
        EXPECT_EQ(r.err, "dl failure\nError: failed " + library + ", because " + library + ": " + reason + "\n");
        EXPECT_EQ(RecordValue(ReadFile(tmp / "vm.rec"), "vm"), std::nullopt);
    }
}

// A library that finds what it needs beside it through RUNPATH $ORIGIN
// loads, copied into the image or reached through the image's link to it:
// the loader takes the origin from the directory of the file itself.
// Without the dependency beside the copy, the loader's own failure shows
// that nothing else finds it.
TEST(LibraryOrigin, DependencyBesideTheLibraryIsFound)
{
    const std::string built = CanonicalPath(TestVmDir() + "/origin");
    const std::string dependency = "libtestvm_origin_dependency.so";
    const struct {
        const char *name;
        bool linked;         // else copied
        bool withDependency; // copied beside it
    } cases[] = {
        {"copied with its dependency", false, true},
        {"linked from the image", true, false},
        {"copied alone", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        ImageSpec spec;
        spec.jvm = "";
        Image image(spec);
        const std::string dir = CanonicalPath(image.home()) + "/lib/i386/server";
        if (c.linked) {
            Symlink(built + "/libjvm.so", dir + "/libjvm.so");
        } else {
            WriteFile(dir + "/libjvm.so", ReadFile(built + "/libjvm.so"), 0755);
            if (c.withDependency)
                WriteFile(dir + "/" + dependency, ReadFile(built + "/" + dependency), 0755);
        }
        Env env = BaseEnv();
        env["TESTVM_RECORD"] = tmp / "vm.rec";
        RunResult r = Launch(image, {"core.dmp"}, env);
        const std::string record = ReadFile(tmp / "vm.rec");
        if (c.linked || c.withDependency) {
            const std::string origin = c.linked ? built : dir;
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(RecordValue(record, "create.library"), origin + "/libjvm.so");
            EXPECT_EQ(RecordValue(record, "create.dependency"), origin + "/" + dependency);
            EXPECT_EQ(RecordValue(record, "main.class"), "com/zolt/jvm/k4/dump/extract/Main");
        } else {
            EXPECT_EQ(r.status, 6);
            EXPECT_EQ(r.err, "dl failure\nError: failed " + dir + "/libjvm.so, because " + dependency +
                                 ": cannot open shared object file: No such file or directory\n");
        }
    }
}

// The dynamic loader, and so a debugger, an error report or the JVM's own
// search for its home, knows the library by its file: loaded through the
// image's link, by the path the link leads to.
TEST(LibraryDescriptor, LoaderNamesTheLibraryByItsFile)
{
    TempDir tmp;
    Image image;
    Env env = BaseEnv();
    env["TESTVM_RECORD"] = tmp / "vm.rec";
    RunResult r = Launch(image, {"core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RecordValue(ReadFile(tmp / "vm.rec"), "create.library"), CanonicalPath(TestVmDir() + "/libjvm.so"));
}

// The launcher guards the load with fault handlers of its own and puts back
// what was there only where its own are still in place: a handler that the
// library sets as it is loaded stays.
TEST(LibraryLoad, HandlerTheLibrarySetsAsItIsLoadedStays)
{
    TempDir tmp;
    Image image;
    Env env = BaseEnv();
    env["TESTVM_RECORD"] = tmp / "vm.rec";
    env["TESTVM_LOAD_HANDLER"] = "1";
    RunResult r = Launch(image, {"core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RecordValue(ReadFile(tmp / "vm.rec"), "create.loadhandler"), "own");
}

// A fault in the load that no change of the file explains is the library's
// own: it meets the action it had before the load as the fault it was, and
// the launcher ends by the signal, not with a load failure. The sanitizer's
// handler, the action before the load there, reports the address that
// faulted.
TEST(LibraryLoad, FaultOfTheLibraryItselfIsNotALoadFailure)
{
    TempDir tmp;
    Image image;
    Env env = BaseEnv();
    env["TESTVM_LOAD_FAULT"] = tmp / "page";
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    bool sanitized = LauncherIsSanitized();
    if (sanitized) {
        // The report then names the library and an offset, as for a real JVM.
        const char *asan = getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":symbolize=0";
        options.jvmFaultIsAResult = true;
    }
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, env, options);
    const std::string page = ReadFile(tmp / "page");
    ASSERT_FALSE(page.empty()) << "the library did not fault as it was loaded";
    EXPECT_FALSE(Contains(r.err, "dl failure")) << r.err;
    if (sanitized) {
        EXPECT_NE(r.status, 0);
        const std::string address = page.substr(0, page.find('\n'));
        EXPECT_TRUE(Contains(r.err, "AddressSanitizer: SEGV on unknown address " + address)) << address << "\n" << r.err;
    } else {
        EXPECT_EQ(r.signal, SIGSEGV) << r.status << ": " << r.err;
    }
}

// The guard unblocks the two faults for the load alone: a process that
// blocked them has them blocked again, the runner too once the JVM runs.
TEST(LibraryLoad, FaultsTheProcessBlockedStayBlocked)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the emulator keeps the emulated program's signal mask to itself: /proc shows its own";
    TempDir tmp;
    Image image;
    Env env = BaseEnv();
    env["TESTVM_RECORD"] = tmp / "vm.rec";
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    options.blockedSignals = {SIGBUS, SIGSEGV};
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, env, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::optional<std::string> mask = RecordValue(ReadFile(tmp / "vm.rec"), "main.thread.sigblk");
    ASSERT_TRUE(mask.has_value());
    const uint64_t faults = (uint64_t(1) << (SIGBUS - 1)) | (uint64_t(1) << (SIGSEGV - 1));
    EXPECT_EQ(std::stoull(*mask, nullptr, 16) & faults, faults) << *mask;
}

// The descriptor the library was checked through is closed once the library
// is loaded, and was never to be inherited: what the JVM starts has none.
TEST(LibraryDescriptor, IsNotInheritedByWhatTheJvmStarts)
{
    TempDir tmp;
    Image image;
    WriteFile(tmp / "fds.sh", "#!/bin/sh\nls -l /proc/$$/fd > '" + (tmp / "fds") + "'\n", 0755);
    Env env = BaseEnv();
    env["TESTVM_EXEC"] = tmp / "fds.sh";
    RunResult r = Launch(image, {"core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string fds = ReadFile(tmp / "fds");
    EXPECT_TRUE(Contains(fds, " 0 -> ")) << fds;
    EXPECT_FALSE(Contains(fds, "libjvm.so")) << fds;
}

// The other files the launcher checks and then reads are read through the
// descriptor it checked, or checked again when opened again: a file renamed
// over one right after the launcher opened it neither hangs nor kills it.
struct SwapCase {
    const char *name;
    std::string file;          // below the image, or "<tmp>/..."
    std::function<void(const Image &, const std::string &tmp)> setUp;
    std::function<void(const std::string &path)> replacement;  // made at the path given
    std::vector<std::string> args;
    Env env;
    int status;
    std::string out;           // what standard output begins with
};

void PrintTo(const SwapCase &c, std::ostream *os) { *os << c.name; }

class FileSwappedAfterItsFirstOpen : public ::testing::TestWithParam<SwapCase> {};

TEST_P(FileSwappedAfterItsFirstOpen, NeitherHangsNorKills)
{
    const SwapCase &c = GetParam();
    TempDir tmpDir;
    const std::string tmp = CanonicalPath(tmpDir.path());
    Image image;
    const std::string home = CanonicalPath(image.home());
    c.setUp(image, tmp);
    const std::string file = ReplaceAll(ReplaceAll(c.file, "<tmp>", tmp), "<home>", home);
    c.replacement(tmp + "/replacement");
    std::vector<std::string> args;
    for (const auto &arg : c.args)
        args.push_back(ReplaceAll(arg, "<tmp>", tmp));
    Env env = BaseEnv();
    for (const auto &[key, value] : c.env)
        env[key] = ReplaceAll(value, "<tmp>", tmp);
    SwapAfterFirstOpen(env, file, tmp + "/replacement", tmp + "/swapped");
    RunResult r = Launch(image, args, env);
    EXPECT_EQ(ReadFile(tmp + "/swapped"), "swapped\n") << "the launcher never opened " << file;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
}

void NoSetUp(const Image &, const std::string &) {}
void Fifo(const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

// A jar whose manifest names a main class and a splash image, and the same
// jar cut in its middle.
void SplashJar(const Image &, const std::string &tmp)
{
    MakeJar(tmp + "/app.jar", {"Main-Class: A", "SplashScreen-Image: in.gif"}, {{"in.gif", std::string(5000, 'g')}});
}
void CutJar(const std::string &path)
{
    std::string jar = ReadFile(path.substr(0, path.rfind('/')) + "/app.jar");
    WriteFile(path, jar.substr(0, jar.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileSwappedAfterItsFirstOpen,
    ::testing::Values(
        // Read once, through the descriptor that was checked.
        SwapCase{"JvmCfgByAPipe", "<home>/lib/i386/jvm.cfg", NoSetUp, Fifo, {"core.dmp"}, {}, 0, ""},
        SwapCase{"VersionsFileByAPipe", "<home>/lib/zoltversions.txt",
                 [](const Image &image, const std::string &tmp) {
                     WriteFile(tmp + "/jre1.7.0/bin/java", "#!/bin/sh\necho re-executed\n", 0755);
                     WriteFile(image.path("lib/zoltversions.txt"), "1.7=" + tmp + "/jre1.7.0\n");
                 },
                 Fifo, {"-version:1.7+", "core.dmp"}, {{"JAVA_VERSION_PATH", "<tmp>/none"}}, 0, "re-executed\n"},
        // Checked again at every open: a pipe there is no catalogue.
        SwapCase{"CatalogueByAPipe", "<home>/bin/launcher.properties",
                 [](const Image &image, const std::string &) {
                     WriteFile(image.path("bin/launcher.properties"), "usage=from the catalogue\n");
                 },
                 Fifo, {"-J-help"}, {{"LC_ALL", "C"}}, 0, "from the catalogue\n"},
        // Read again for the splash screen, which finds the cut jar damaged
        // and shows no image; the tool runs (the jar is one of its arguments).
        SwapCase{"JarCutShort", "<tmp>/app.jar", SplashJar, CutJar, {"-jar", "<tmp>/app.jar"},
                 {{"LD_LIBRARY_PATH", TestVmDir() + "/splash"}}, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Without /proc the loader's mapping cannot be seen: the library is taken
// for the checked file while its path still leads to that file, and the
// trace says so; a copy renamed over the path after the check is refused
// all the same. Needs a mount namespace of its own, in which an empty file
// system hides /proc; there the dynamic loader learns where the executable
// lies from LD_ORIGIN_PATH alone. The preload is put in place for the
// launcher alone, since it takes itself out of the environment.
TEST(LibraryLoadWithoutProc, TakesTheLibraryWhileItsPathLeadsToTheCheckedFile)
{
    if (LauncherIsSanitized())
        GTEST_SKIP() << "AddressSanitizer reads its options, and its leak check the threads, from /proc";
    const std::string unshare = "/usr/bin/unshare";
    const std::string hideProc = "mount -t tmpfs none /proc && ";
    RunResult probe = RunProcess(unshare, {"-m", "--propagation", "private", "sh", "-c", hideProc + "exec \"$0\"", "/bin/true"},
                                 BaseEnv());
    if (probe.status != 0)
        GTEST_SKIP() << "no mount namespace of the test's own here: " << probe.err;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "a whole copy renamed over the path after the check" : "the library as it is");
        TempDir tmp;
        ImageSpec spec;
        spec.jvm = "";
        Image image(spec);
        const std::string library = CanonicalPath(image.home()) + "/lib/i386/server/libjvm.so";
        WriteFile(library, ReadFile(TestVmDir() + "/libjvm.so"), 0755);
        const std::string checked = FileIdentity(library);
        Env env = BaseEnv();
        env["TESTVM_RECORD"] = tmp / "vm.rec";
        env["_JAVA_LAUNCHER_DEBUG"] = "";
        env["LD_ORIGIN_PATH"] = image.path("bin");
        if (swapped) {
            WriteFile(tmp / "copy.so", ReadFile(library), 0755);
            SwapAfterFirstOpen(env, library, tmp / "copy.so", tmp / "swapped");
            env["LAUNCHER_PRELOAD"] = env["LD_PRELOAD"];
            env.erase("LD_PRELOAD");
        }
        const std::string runHidden =
            hideProc + "LD_PRELOAD=\"$LAUNCHER_PRELOAD\" exec " + ShellRunCommand("\"$0\"") + " \"$@\"";
        RunResult r = RunProcess(unshare, {"-m", "--propagation", "private", "sh", "-c", runHidden, image.exe(), "core.dmp"}, env);
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(Contains(r.out, "JVM path is " + library + "\nThe loaded library's mapping is not shown in "
                                    "/proc/self/maps: " + library + " is taken for the checked file while its path leads to it\n"))
            << r.out;
        if (swapped) {
            EXPECT_EQ(ReadFile(tmp / "swapped"), "swapped\n");
            EXPECT_EQ(r.status, 6);
            EXPECT_EQ(r.err, "dl failure\nError: failed " + library + ", because " + library +
                                 ": replaced while it was loaded: its path leads to " + FileIdentity(library) +
                                 ", the check read " + checked + "\n");
            EXPECT_EQ(RecordValue(ReadFile(tmp / "vm.rec"), "vm"), std::nullopt);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(RecordValue(ReadFile(tmp / "vm.rec"), "main.class"), "com/zolt/jvm/k4/dump/extract/Main");
            EXPECT_EQ(RecordValue(ReadFile(tmp / "vm.rec"), "create.library"), library);
        }
    }
}

// ---- jvm.cfg, the versions file and the catalogue ----

class RuntimeFileNotAFile : public ::testing::TestWithParam<Odd> {};

TEST_P(RuntimeFileNotAFile, JvmCfgCannotBeOpened)
{
    ImageSpec spec;
    spec.writeJvmCfg = false;
    Image image(spec);
    MakeOdd(image.path("lib/i386/jvm.cfg"), GetParam());
    RunResult r = Launch(image, {"core.dmp"}, BaseEnv());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: could not open `" + image.path("lib/i386/jvm.cfg") + "'\n");
    EXPECT_EQ(r.out, "");
}

// The search goes on past the versions file to the search directories.
TEST_P(RuntimeFileNotAFile, VersionsFileIsNotFound)
{
    Image image;
    TempDir tmp;
    std::string record = tmp / "ran";
    WriteFile(tmp / "search/jre1.7.0/bin/java", "#!/bin/sh\necho ran > '" + record + "'\n", 0755);
    std::string versions = image.path("lib/zoltversions.txt");
    MakeOdd(versions, GetParam());
    Env env = BaseEnv();
    env["JAVA_VERSION_PATH"] = tmp / "search";
    env["_JAVA_LAUNCHER_DEBUG"] = "";
    RunResult r = Launch(image, {"-version:1.7+", "core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "File " + versions + " not found\n")) << r.out;
    EXPECT_EQ(ReadFile(record), "ran\n");
}

// The next catalogue is tried, and without one the built-in usage prints.
TEST_P(RuntimeFileNotAFile, CatalogueIsPassedOver)
{
    Image image;
    Env env = BaseEnv();
    env["LC_ALL"] = "C";
    MakeOdd(image.path("bin/launcher_C.properties"), GetParam());
    WriteFile(image.path("bin/launcher.properties"), "usage=from the next catalogue\n");
    RunResult next = Launch(image, {"-J-help"}, env);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "from the next catalogue\n");
    EXPECT_EQ(next.err, "");

    MakeOdd(image.path("bin/launcher.properties"), GetParam());
    RunResult builtIn = Launch(image, {"-J-help"}, env);
    EXPECT_EQ(builtIn.status, 0) << builtIn.err;
    EXPECT_EQ(builtIn.out.rfind("Usage: java [-options] class [args...]\n", 0), 0u) << builtIn.out;
    EXPECT_EQ(builtIn.err, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RuntimeFileNotAFile, ::testing::Values(Odd::Pipe, Odd::Directory, Odd::DevZero),
                         [](const auto &info) { return std::string(OddName(info.param)); });

} // namespace
