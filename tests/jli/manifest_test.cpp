// The manifest parser against real jars, jars made by Python's zipfile and
// corrupt copies of both.
#include <gtest/gtest.h>

#include <strings.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jar_support.h"
#include "jli.h"

using namespace jli_test;
using namespace std::string_literals;

namespace {

// Exercises three calls of the library, JLI_ParseManifest, JLI_ManifestIterate and
// JLI_JarUnpackFile, on jars built in a temporary directory. A test writes a jar, often patches
// header fields at offsets that LocateEntry found in the intact bytes, writes it back and compares
// what the calls report. Parse and Iterate wrap the first two calls and copy the strings out, so
// that the comparisons do not depend on the library's memory. The two calls use different result
// codes: the parser keeps -1 for a file it cannot open, while the iteration gives -1 for an
// archive it cannot read and -2 for its manifest. Tests of memory use run the parser in a forked
// child.
constexpr const char *kManifest = "META-INF/MANIFEST.MF";
// 4,194,304 bytes. A manifest of up to this size may lack an empty line altogether; in a longer
// one the parser takes the main section alone, and that section must itself fit the limit.
// LargeManifest and ManifestWithoutEmptyLine build their texts against this number.
constexpr size_t kManifestLimit = 4 << 20;

// Owned copies of a ManifestSummary's fields. The optionals keep an attribute that is absent (null
// in the summary) apart from one that is there with an empty value, as in the row "Main-Class: "
// which expects an empty string.
struct Parsed {
    int result = 0;
    std::optional<std::string> mainClass;
    std::optional<std::string> versionSpec;
    int restrictSearch = 0;
    std::optional<std::string> splashImage;
    bool reservedNull = true;
};

std::optional<std::string> Text(const char *text)
{
    // A std::string may not be built from a null pointer, and null is how the summary says that an
    // attribute is absent.
    if (text == nullptr)
        return std::nullopt;
    return std::string(text);
}

// One parse, with a summary full of rubbish beforehand so that fields the
// parser forgets to clear show up.
Parsed Parse(const std::string &jar)
{
    ManifestSummary summary;
    memset(&summary, 0x5A, sizeof summary);
    Parsed parsed;
    parsed.result = JLI_ParseManifest(jar.c_str(), &summary);
    // The fields are read whatever the result was, so the parser has to set them on its failing
    // paths too: after a refusal a pointer left at the 0x5A pattern would be followed here as if
    // it were text.
    parsed.mainClass = Text(summary.manifestMainClass);
    parsed.versionSpec = Text(summary.versionSpec);
    parsed.restrictSearch = summary.restrictSearch;
    parsed.splashImage = Text(summary.splashImage);
    parsed.reservedNull = summary.reservedText == nullptr;
    // The texts belong to the library and last until this call, so it has to come after the copies
    // above. It also lets each Parse start with nothing kept from the one before.
    JLI_FreeManifest();
    return parsed;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Attributes stay a list of pairs, not a map, because the tests check their order and the case in
// which the names were written.
struct Iterated {
    int result = 0;
    Attributes attributes;
};

// Every attribute that JLI_ManifestIterate hands out, copied during the call.
Iterated Iterate(const std::string &jar)
{
    Iterated iterated;
    iterated.result = JLI_ManifestIterate(
        jar.c_str(),
        [](const char *name, const char *value, void *state) {
            // The callback is a plain function pointer, so the lambda captures nothing and reaches
            // the list through the state argument. emplace_back builds strings from both pointers,
            // which keeps the texts after the callback returns.
            static_cast<Attributes *>(state)->emplace_back(name, value);
        },
        &iterated.attributes);
    return iterated;
}

// Over the limit, and no empty line ends its main section.
std::string ManifestWithoutEmptyLine()
{
    // A line is 31 bytes, so 135,300 lines make 4,194,300 bytes, still within the limit, and one
    // more brings the text to 4,194,331.
    std::string manifest;
    while (manifest.size() <= kManifestLimit)
        manifest += "X-Line: no empty line follows\r\n";
    return manifest;
}

std::vector<std::string> SystemJars()
{
    // A set of resolved paths: two links to one jar count once. AgreesWithPythonZipfile relies on
    // this when it compares the number of jars with the size of a map keyed by path. If the
    // directory cannot be opened, the iterator is at its end at once, the list is empty and the
    // callers skip or go on with their own jars.
    std::set<std::string> jars;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(JLI_TEST_SYSTEM_JARS, ec)) {
        if (entry.path().extension() != ".jar")
            continue;
        // A link that leads nowhere sets ec here and is passed over instead of throwing.
        std::filesystem::path real = std::filesystem::canonical(entry.path(), ec);
        if (!ec && std::filesystem::is_regular_file(real, ec))
            jars.insert(real.string());
    }
    return std::vector<std::string>(jars.begin(), jars.end());
}

// Writes a jar of a manifest and one small class entry, and returns its path. The second entry
// gives the directory something besides the manifest. A failure to write is reported with EXPECT,
// since the ASSERT macros return without a value and cannot be used in a function that returns
// one.
std::string OnlyManifest(const std::string &dir, const std::string &name, const std::string &manifest,
                         bool deflated = true)
{
    std::string jar = dir + "/" + name;
    EXPECT_TRUE(MakeJar(jar, {{kManifest, manifest, deflated}, {"app/Main.class", "\xCA\xFE\xBA\xBE", true}}));
    return jar;
}

// Uses Python's zipfile as an independent reader: for each jar found on the machine, the four
// attributes it reports have to match the parser's, absent ones included.
TEST(ManifestOfSystemJars, AgreesWithPythonZipfile)
{
    std::vector<std::string> jars = SystemJars();
    if (jars.empty())
        GTEST_SKIP() << "no jars in " << JLI_TEST_SYSTEM_JARS;
    std::map<std::string, PythonManifest> python = ReadWithPython(jars);
    // Checked before the loop because python[jar] would quietly insert an empty entry for a jar
    // the script did not report.
    ASSERT_EQ(python.size(), jars.size());
    for (const std::string &jar : jars) {
        const PythonManifest &expected = python[jar];
        // "malformed" and "badzip" stop the test, since the comparison below expects the parser to
        // succeed.
        ASSERT_TRUE(expected.status == "ok" || expected.status == "nomanifest") << jar << ": " << expected.status;
        Parsed parsed = Parse(jar);
        EXPECT_EQ(parsed.result, 0) << jar;
        EXPECT_EQ(parsed.mainClass, expected.mainClass) << jar;
        EXPECT_EQ(parsed.versionSpec, expected.versionSpec) << jar;
        EXPECT_EQ(parsed.restrictSearch != 0, expected.restrictSearch) << jar;
        EXPECT_EQ(parsed.splashImage, expected.splashImage) << jar;
    }
}

// The parser's rules for the main section, a row each. A continuation line loses the line end
// before it and one leading blank: "com.exa", " mple.app." and " Main" join to
// com.example.app.Main, while "a" followed by "  b" gives "a b". LF, CR and CR LF all end a line,
// so LF followed by CR is two ends with an empty line between them, and what comes after it is not
// read.
TEST(ManifestFields, MainSectionAttributes)
{
    struct Case {
        const char *what;
        std::string manifest;
        bool deflated;
        std::optional<std::string> mainClass;
        std::optional<std::string> versionSpec = std::nullopt;
        // The defaults here and around it stand for attributes that are absent, so a row spells
        // out its values only as far as the last one it expects.
        int restrictSearch = 0;
        std::optional<std::string> splashImage = std::nullopt;
    } cases[] = {
        {"stored, LF", "Manifest-Version: 1.0\nMain-Class: app.Main\n", false, "app.Main"},
        {"deflated, CR LF, every attribute",
         "Manifest-Version: 1.0\r\nMain-Class: app.Main\r\nJRE-Version: 1.6+\r\nJRE-Restrict-Search: true\r\n"
         "SplashScreen-Image: images/splash.png\r\n",
         true, "app.Main", "1.6+", 1, "images/splash.png"},
        {"CR only", "Manifest-Version: 1.0\rMain-Class: a.B\rJRE-Version: 1.5*\r", true, "a.B", "1.5*"},
        {"continuation lines, mixed line ends",
         "Main-Class: com.exa\r\n mple.app.\r\n Main\r\nJRE-Version: 1.6\n +\rSplashScreen-Image: s\r p.png\n", true,
         "com.example.app.Main", "1.6+", 0, "sp.png"},
        {"continuation keeps the blanks after the first", "Main-Class: a\n  b\n", true, "a b"},
        {"names in odd case", "mAIN-cLASS: X\nJRE-VERSION: 1.7\njre-restrict-search: TRUE\nsplashscreen-IMAGE: s.gif\n",
         false, "X", "1.7", 1, "s.gif"},
        {"no Main-Class", "Manifest-Version: 1.0\nCreated-By: hand\n", true, std::nullopt},
        {"attributes after the first empty line are ignored",
         "Manifest-Version: 1.0\n\nMain-Class: Wrong\nJRE-Version: 9\n", true, std::nullopt},
        {"CR LF empty line ends the section", "Manifest-Version: 1.0\r\n\r\nMain-Class: Wrong\r\n", true, std::nullopt},
        {"LF then CR is an empty line", "Main-Class: A\n\rJRE-Version: 1.6\n", true, "A"},
        {"empty first line: empty main section", "\nMain-Class: Wrong\n", true, std::nullopt},
        {"last line without line end", "Manifest-Version: 1.0\nMain-Class: Last", true, "Last"},
        {"no blank after the colon", "Main-Class:NoBlank\n", true, "NoBlank"},
        {"only one blank is taken off", "Main-Class:  Two\n", true, " Two"},
        {"trailing blanks are kept", "Main-Class: T  \n", true, "T  "},
        {"empty value", "Main-Class: \n", true, ""},
        {"restrict search only for true", "JRE-Restrict-Search: false\n", true, std::nullopt, std::nullopt, 0},
        {"restrict search not for truely", "JRE-Restrict-Search: truely\n", true, std::nullopt, std::nullopt, 0},
        {"later attribute wins", "Main-Class: First\nMain-Class: Second\n", true, "Second"},
        {"names must match whole", "Main-Class-Path: no\nMain-Clas: no\nXMain-Class: no\n", true, std::nullopt},
        {"malformed text after the main section is ignored", "Main-Class: A\n\nno colon\n continued\n", true, "A"},
        {"empty manifest", "", true, std::nullopt},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string jar = OnlyManifest(dir / "", "case" + std::to_string(n++) + ".jar", c.manifest, c.deflated);
        Parsed parsed = Parse(jar);
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.mainClass, c.mainClass);
        EXPECT_EQ(parsed.versionSpec, c.versionSpec);
        EXPECT_EQ(parsed.restrictSearch, c.restrictSearch);
        EXPECT_EQ(parsed.splashImage, c.splashImage);
        // The summary was filled with 0x5A bytes before the call, so null here shows that the
        // parser wrote the field.
        EXPECT_TRUE(parsed.reservedNull);
    }
}

// A broken line spoils the whole main section. Two of the texts also hold a sound "Main-Class: A",
// once after the bad line and once before it, and that value must not be reported either.
TEST(ManifestFields, MalformedMainSectionIsInvalid)
{
    const char *manifests[] = {
        "Manifest-Version: 1.0\nno colon here\n",
        " continuation without a line\nMain-Class: A\n",
        ": empty name\n",
        "Main-Class: A\nbroken\n\n",
    };
    TempDir dir;
    int n = 0;
    for (const char *manifest : manifests) {
        std::string jar = OnlyManifest(dir / "", "bad" + std::to_string(n++) + ".jar", manifest);
        Parsed parsed = Parse(jar);
        EXPECT_NE(parsed.result, 0) << manifest;
        // -1 would say that the file could not be opened; a jar that opens but has a bad manifest
        // needs a different code.
        EXPECT_NE(parsed.result, -1) << manifest;
        EXPECT_FALSE(parsed.mainClass.has_value()) << manifest;
    }
}

// A class only, the manifest's name in another case (entry names compare
// exactly), no entry at all.
std::vector<std::string> JarsWithoutTheManifest(const TempDir &dir)
{
    std::vector<std::string> jars = {dir / "none.jar", dir / "odd.jar", dir / "empty.jar"};
    EXPECT_TRUE(MakeJar(jars[0], {{"app/Main.class", "x", true}}));
    EXPECT_TRUE(MakeJar(jars[1], {{"meta-inf/manifest.mf", "Main-Class: A\n", true}}));
    EXPECT_TRUE(MakeJar(jars[2], {}));
    return jars;
}

// For the parser a jar without a manifest is a valid jar with nothing set. RefusalsCallNothing
// runs the iteration over the same three jars and expects -2 there, so the two calls disagree on
// purpose.
TEST(ManifestFields, JarWithoutManifestIsValidAndEmpty)
{
    TempDir dir;
    for (const std::string &jar : JarsWithoutTheManifest(dir)) {
        Parsed parsed = Parse(jar);
        EXPECT_EQ(parsed.result, 0) << jar;
        EXPECT_FALSE(parsed.mainClass.has_value()) << jar;
        EXPECT_FALSE(parsed.versionSpec.has_value()) << jar;
        EXPECT_EQ(parsed.restrictSearch, 0) << jar;
        EXPECT_FALSE(parsed.splashImage.has_value()) << jar;
    }
}

// ---- the attributes one by one, as the runtime's agent loader reads them ----

TEST(ManifestIterate, MainSectionAttributesInOrder)
{
    // Lengths are counted with the line end, up to 512 bytes: "A: " with 508 letters and LF makes
    // 512, as does "B: " with 507 and CR LF. With 508 letters and CR LF, the CR is byte 512 and
    // closes the line, so the LF left over reads as an empty line and ends the section. For a name
    // given twice in any case, the earlier pair is dropped and the later one keeps its own place:
    // first, B, second gives B, second.
    struct Case {
        const char *what;
        std::string manifest;
        bool deflated;
        Attributes attributes;
    } cases[] = {
        {"in order, LF, stored", "Manifest-Version: 1.0\nPremain-Class: a.Agent\nX-Other: o\n", false,
         {{"Manifest-Version", "1.0"}, {"Premain-Class", "a.Agent"}, {"X-Other", "o"}}},
        {"CR LF", "Manifest-Version: 1.0\r\nPremain-Class: a.Agent\r\n", true,
         {{"Manifest-Version", "1.0"}, {"Premain-Class", "a.Agent"}}},
        {"CR only", "A: 1\rB: 2\r", true, {{"A", "1"}, {"B", "2"}}},
        {"continuation lines joined, mixed line ends",
         "Premain-Class: com.exa\r\n mple.Ag\n ent\rBoot-Class-Path: a.jar\r\n  b.jar\n", true,
         {{"Premain-Class", "com.example.Agent"}, {"Boot-Class-Path", "a.jar b.jar"}}},
        {"one blank after the colon is dropped, the rest kept", "A:  two\nC: trailing  \nD: \n", true,
         {{"A", " two"}, {"C", "trailing  "}, {"D", ""}}},
        {"the first colon ends the name", "Boot-Class-Path: /a:/b\n", true, {{"Boot-Class-Path", "/a:/b"}}},
        {"names as written", "premain-CLASS: a.Agent\nBOOT-class-PATH: b.jar\n", true,
         {{"premain-CLASS", "a.Agent"}, {"BOOT-class-PATH", "b.jar"}}},
        // The platform keeps the last value, the agent loader would take the first.
        {"a name given twice: its last value, in its place", "premain-CLASS: first\nB: 2\nPremain-Class: second\n", true,
         {{"B", "2"}, {"Premain-Class", "second"}}},
        {"the first name in name order given twice", "A: first\nB: 2\na: second\n", true, {{"B", "2"}, {"a", "second"}}},
        {"bytes beyond ASCII pass unchanged", "A: caf\xC3\xA9 \xFF\n", true, {{"A", "caf\xC3\xA9 \xFF"}}},
        {"a last line without a line end is not read", "A: 1\nB: last", true, {{"A", "1"}}},
        {"the main section ends at the first empty line", "A: 1\r\n\r\nName: x\r\nB: 2\r\n", true, {{"A", "1"}}},
        {"LF then CR is an empty line", "A: 1\n\rName: x\n", true, {{"A", "1"}}},
        {"empty first line: no attributes", "\nName: x\nA: 1\n", true, {}},
        {"lines of 512 bytes with their line ends",
         "A: " + std::string(508, 'a') + "\nB: " + std::string(507, 'b') + "\r\nC: " + std::string(508, 'c') +
             "\r D" + std::string(509, 'd') + "\n",
         true,
         {{"A", std::string(508, 'a')}, {"B", std::string(507, 'b')}, {"C", std::string(508, 'c') + "D" + std::string(509, 'd')}}},
        {"a CR that fills the line's 512 bytes ends it, its LF the section", "A: " + std::string(508, 'a') + "\r\n", true,
         {{"A", std::string(508, 'a')}}},
        {"names of digits, '-' and '_', up to 70 bytes", "1-x_Y: 1\n" + std::string(70, 'N') + ": 2\n", true,
         {{"1-x_Y", "1"}, {std::string(70, 'N'), "2"}}},
        {"later sections opened by their Name in any case, blank lines between",
         "A: 1\n\n\nName: x\nB: 2\n\nname: y\r\n\r\nNAME: z\n", true, {{"A", "1"}}},
        {"empty manifest: no attributes", "", true, {}},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Iterated iterated = Iterate(OnlyManifest(dir / "", "it" + std::to_string(n++) + ".jar", c.manifest, c.deflated));
        EXPECT_EQ(iterated.result, 0);
        EXPECT_EQ(iterated.attributes, c.attributes);
    }
}

// What cannot be read gives nothing to the closure: -1 for the jar, -2 for
// its manifest.
TEST(ManifestIterate, RefusalsCallNothing)
{
    TempDir dir;
    for (const std::string &jar : JarsWithoutTheManifest(dir)) {
        // Iterate starts with an empty list, so an empty list afterwards shows that the callback
        // was not run, not merely that the call failed.
        Iterated iterated = Iterate(jar);
        EXPECT_EQ(iterated.result, -2) << jar;
        EXPECT_EQ(iterated.attributes, Attributes{}) << jar;
    }
    std::string badCrc = OnlyManifest(dir / "", "crc.jar", "Premain-Class: A\n");
    std::string bytes = ReadBytes(badCrc);
    std::optional<EntryLayout> at = LocateEntry(bytes, kManifest);
    ASSERT_TRUE(at.has_value());
    // Byte 16 of a central header begins the entry's CRC. One changed bit leaves the directory
    // readable and the data intact, so only the comparison of checksums can refuse the entry, and
    // the result is -2, not -1.
    bytes[at->central + 16] ^= 1;
    WriteBytes(badCrc, bytes);
    std::string cut = OnlyManifest(dir / "", "cut.jar", "Premain-Class: A\n");
    // Without its end record the file has no way to its directory, which makes the archive itself
    // unreadable: -1.
    WriteBytes(cut, ReadBytes(cut).substr(0, at->endRecord));
    WriteBytes(dir / "text.jar", "Premain-Class: A\n");
    std::filesystem::create_directory(dir / "directory.jar");
    // Here -1 covers more than a failed open: text, a directory and /dev/null give it too, where
    // the parser answers with another code (NonJarsAreInvalid). The -2 rows have a readable
    // directory and fail in the entry or its text, several after a good Premain-Class line that
    // must not be handed out. The row with a NUL needs the s suffix, because a string built from a
    // plain literal would end at the NUL.
    struct Case {
        const char *what;
        std::string jar;
        int result;
    } cases[] = {
        {"missing file", dir / "missing.jar", -1},
        {"not a zip", dir / "text.jar", -1},
        {"a directory", dir / "directory.jar", -1},
        {"/dev/null", "/dev/null", -1},
        {"cut before the end record", cut, -1},
        {"manifest CRC wrong", badCrc, -2},
        {"continuation without a line", OnlyManifest(dir / "", "cont.jar", " x\nPremain-Class: A\n"), -2},
        {"line without a colon after good ones", OnlyManifest(dir / "", "colon.jar", "Premain-Class: A\nbroken\n"), -2},
        {"empty name", OnlyManifest(dir / "", "name.jar", "Premain-Class: A\n: v\n"), -2},
        {"NUL in a name", OnlyManifest(dir / "", "nul.jar", "Premain-Class: A\nB\0: v\n"s), -2},
        {"a manifest beyond 64 MiB", OnlyManifest(dir / "", "huge.jar", "Premain-Class: A\nX: " + std::string(64u << 20, 'x') + "\n"), -2},
        {"a path through a file", dir / "text.jar/x.jar", -1},
        {"a name too long to open", dir / (std::string(300, 'n') + ".jar"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Iterated iterated = Iterate(c.jar);
        EXPECT_EQ(iterated.result, c.result);
        EXPECT_EQ(iterated.attributes, Attributes{});
    }
    // With no path there is nothing to read, so the null callback is not reached.
    EXPECT_EQ(JLI_ManifestIterate(nullptr, nullptr, nullptr), -1);
}

// Manifests the platform's own reader refuses, and with it the class loader
// that would load the agent's class from the jar: refused here too, while
// the parser of the tool's jar keeps its own rules.
TEST(ManifestIterate, FormsThePlatformRefuses)
{
    // "A: " and 509 letters make 512 bytes. A line end brings the line to 513, one over; without a
    // line end the 512 bytes are refused as well.
    const std::string a509(509, 'a');
    // The rows with 0 mark where the two calls part. The parser joins "Premain-Cl" and " ass:
    // a.Agent" before it looks for the colon, sets no limit on a line's length here and ignores
    // what follows the main section. The iteration refuses all of these, and checks the later
    // sections although it hands out none of their attributes. Rows with 3 break a rule that both
    // calls share.
    struct Case {
        const char *what;
        std::string manifest;
        int parsed;  // JLI_ParseManifest's result
    } cases[] = {
        {"no blank after the colon", "Manifest-Version: 1.0\nPremain-Class:a.Agent\n", 0},
        {"a tab after the colon", "Premain-Class:\ta.Agent\n", 0},
        {"nothing after the colon", "Premain-Class: a.Agent\nX-Empty:\n", 0},
        {"a line of 513 bytes with its LF", "Premain-Class: a.Agent\nA: " + a509 + "\n", 0},
        {"a line of 513 bytes with its CR", "Premain-Class: a.Agent\rA: " + a509 + "\r", 0},
        {"a CR that fills the line, its LF an empty line, then more", "A: " + std::string(508, 'a') + "\r\nB: 2\r\n", 0},
        {"a last line of 512 bytes without a line end", "Premain-Class: a.Agent\nA: " + a509, 0},
        {"a continuation line of 513 bytes", "Premain-Class: a.Agent\nA: 1\n " + std::string(511, 'a') + "\n", 0},
        {"a byte-order mark", "\xEF\xBB\xBFManifest-Version: 1.0\nPremain-Class: a.Agent\n", 0},
        {"a name beyond ASCII", "Premain-Class: a.Agent\nN\xC3\xA9: x\n", 0},
        {"a name of 71 bytes", "Premain-Class: a.Agent\n" + std::string(71, 'N') + ": x\n", 0},
        {"a dot in a name", "Premain-Class: a.Agent\nX.Y: 1\n", 0},
        {"a blank before the colon", "Premain-Class : a.Agent\n", 0},
        {"a name continued on the next line", "Premain-Cl\n ass: a.Agent\n", 0},
        {"a later section not opened by its Name", "Premain-Class: a.Agent\n\nB: 2\n", 0},
        {"a later section's Name not first", "Premain-Class: a.Agent\n\nB: 2\nName: x\n", 0},
        {"a later section opened by a continuation", "Premain-Class: a.Agent\n\n x\n", 0},
        {"a line without a colon in a later section", "Premain-Class: a.Agent\n\nName: x\nno colon\n", 0},
        {"a line too long in a later section", "Premain-Class: a.Agent\n\nName: x\nB: " + a509 + "\n", 0},
        {"LF then CR ends the main section; a header follows", "Premain-Class: a.Agent\n\rB: 2\n", 0},
        {"an empty first line; a header follows", "\nPremain-Class: a.Agent\n", 0},
        // What the parser refuses as well.
        {"a line without a colon", "Premain-Class: a.Agent\nbroken\n", 3},
        {"a continuation without a line", " x\nPremain-Class: a.Agent\n", 3},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string jar = OnlyManifest(dir / "", "refused" + std::to_string(n++) + ".jar", c.manifest);
        Iterated iterated = Iterate(jar);
        EXPECT_EQ(iterated.result, -2);
        EXPECT_EQ(iterated.attributes, Attributes{});
        // Pins the parser's own verdict on the same file, so that making the iteration stricter
        // cannot change the parser unnoticed.
        EXPECT_EQ(Parse(jar).result, c.parsed);
    }
}

// A manifest over the limit gives its main section, as the parser takes it.
TEST(ManifestIterate, MainSectionOfALargeManifest)
{
    TempDir dir;
    std::string jar = dir / "signed.jar";
    morlan_test::MakeSignedJar(jar, 60000, {"Premain-Class: a.Agent", "Boot-Class-Path: boot.jar"}, false);
    Iterated iterated = Iterate(jar);
    EXPECT_EQ(iterated.result, 0);
    ASSERT_FALSE(iterated.attributes.empty());
    EXPECT_EQ(iterated.attributes.front().first, "Manifest-Version");
    // The two lines given to MakeSignedJar are expected to close the main section. Comparing only
    // the tail and the first name leaves open what the helper writes between them.
    const Attributes tail(iterated.attributes.end() - 2, iterated.attributes.end());
    EXPECT_EQ(tail, (Attributes{{"Premain-Class", "a.Agent"}, {"Boot-Class-Path", "boot.jar"}}));
}

TEST(ManifestIterate, AgreesWithTheParserOnSystemJars)
{
    std::vector<std::string> jars = SystemJars();
    if (jars.empty())
        GTEST_SKIP() << "no jars in " << JLI_TEST_SYSTEM_JARS;
    for (const std::string &jar : jars) {
        Parsed parsed = Parse(jar);
        Iterated iterated = Iterate(jar);
        std::optional<std::string> mainClass;
        for (const auto &[name, value] : iterated.attributes) {
            // The iteration hands out names as they were written, so the comparison has to ignore
            // case to find what the parser finds.
            if (strcasecmp(name.c_str(), "Main-Class") == 0)
                mainClass = value;
        }
        // A jar may be refused here, for instance for want of a manifest, but then it must have
        // handed out nothing. mainClass stays unset in that case, so the next check passes only if
        // the parser found no Main-Class either.
        EXPECT_TRUE(iterated.result == 0 || (iterated.result == -2 && iterated.attributes.empty())) << jar;
        EXPECT_EQ(mainClass, parsed.mainClass) << jar;
    }
}

// This and the two helpers below return options with a single field changed, so that a row of a
// table can name its layout in one expression.
JarOptions Streamed()
{
    JarOptions options;
    options.streamed = true;
    return options;
}

JarOptions Zip64()
{
    JarOptions options;
    options.zip64 = true;
    return options;
}

JarOptions Commented(const std::string &comment)
{
    JarOptions options;
    options.comment = comment;
    return options;
}

// The parser finds app.Main, and the entry reader unpacks the whole manifest.
void ExpectMainClassAndManifest(const std::string &jar, const std::string &manifest)
{
    // The manifest is read in two ways, since the parser and JLI_JarUnpackFile could each fail on
    // a layout that the other copes with.
    Parsed parsed = Parse(jar);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.mainClass, std::optional<std::string>("app.Main"));

    int size = -1;
    // The block is the caller's to release with JLI_MemFree. Its length comes from size, so the
    // comparison below covers exactly the bytes reported and would show one too many or too few.
    void *block = JLI_JarUnpackFile(jar.c_str(), kManifest, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(block), static_cast<size_t>(size)), manifest);
    JLI_MemFree(block);
}

// Layouts that real writers produce: data descriptors, zip64 records, a stub
// in front, comments, a central directory larger than one read.
TEST(ManifestLayouts, ReadFromEveryZipLayout)
{
    const std::string manifest = "Manifest-Version: 1.0\r\nMain-Class: app.Main\r\n";
    std::vector<JarEntry> manyFirst;
    // A central header is 46 bytes plus the name, here at least 46 more, so 3000 of them take over
    // 276,000 bytes. The manifest is listed after them, which makes the reader carry its walk over
    // the edges of its buffer before it finds the entry.
    for (int i = 0; i < 3000; i++)
        manyFirst.push_back({"app/some/rather/long/package/name/Class" + std::to_string(i) + ".class", "", i % 2 == 0});
    manyFirst.push_back({kManifest, manifest, true});

    TempDir dir;
    // prefix and suffix are put around the finished jar without touching its offsets. With a stub
    // in front, the stored offsets are therefore too small by the stub's length, and the reader
    // has to work out that shift. escapeEnd makes it fetch the directory's place from the zip64
    // end record.
    struct Case {
        const char *what;
        std::vector<JarEntry> entries;
        JarOptions options;
        std::string prefix;
        std::string suffix;
        bool escapeEnd;
    } cases[] = {
        {"data descriptors, deflated", {{"a", "aaaa", true}, {kManifest, manifest, true}}, Streamed(), "", "", false},
        {"data descriptors, stored", {{"a", "aaaa", false}, {kManifest, manifest, false}}, Streamed(), "", "", false},
        {"zip64 extra fields", {{"a", "aaaa", true}, {kManifest, manifest, true}}, Zip64(), "", "", false},
        {"zip64 end record", {{"a", "aaaa", true}, {kManifest, manifest, true}}, Zip64(), "", "", true},
        {"stub in front", {{kManifest, manifest, true}}, {}, "#!/bin/sh\nexec run \"$0\"\n", "", false},
        {"comment with an end signature in it",
         {{kManifest, manifest, true}},
         Commented(std::string("PK\x05\x06", 4) + std::string(18, '\0') + "trailing comment"), "", "", false},
        {"bytes after the end record", {{kManifest, manifest, true}}, {}, "", std::string(100, 'z'), false},
        // The last end record whose comment fits wins, not an earlier one.
        {"bytes after the end record, an end signature in an entry before it",
         {{"fake-end", std::string("PK\x05\x06", 4) + std::string(18, '\0'), false}, {kManifest, manifest, true}}, {},
         "", std::string(100, 'z'), false},
        {"central directory larger than one read", manyFirst, {}, "", "", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string jar = dir / ("layout" + std::to_string(n++) + ".jar");
        ASSERT_TRUE(MakeJar(jar, c.entries, c.options));
        std::string bytes = ReadBytes(jar);
        // Confirms that the jar really has the layout the row is about: offset 42 of a central
        // header is the place of the local header, and 0xFFFFFFFF there sends the reader to the
        // extra field. Without this check a plain jar would pass the row and prove nothing.
        if (c.options.zip64) {
            std::optional<EntryLayout> at = LocateEntry(bytes, kManifest);
            ASSERT_TRUE(at.has_value());
            ASSERT_EQ(Get32(bytes, at->central + 42), 0xFFFFFFFFu) << "the offset should be in the extra field";
        }
        if (c.escapeEnd) {
            // An end record without a comment is the last 22 bytes, with the directory's size at
            // 12 and its offset at 16. Escaping both leaves the zip64 end record as the only
            // source. The row that asks for this has no comment, which the arithmetic needs.
            Put32(bytes, bytes.size() - 22 + 12, 0xFFFFFFFF);
            Put32(bytes, bytes.size() - 22 + 16, 0xFFFFFFFF);
        }
        WriteBytes(jar, c.prefix + bytes + c.suffix);
        ExpectMainClassAndManifest(jar, manifest);
    }
}

// The CRC-32 that zip uses, a bit at a time with the reflected polynomial. Starting from all ones
// and inverting at the end, it gives 0 for no bytes and 0xCBF43926 for "123456789".
uint32_t Crc32(const std::string &bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in just for a set bit, without a branch.
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string Bytes16(uint16_t value) { std::string b(2, '\0'); Put16(b, 0, value); return b; }
std::string Bytes32(uint32_t value) { std::string b(4, '\0'); Put32(b, 0, value); return b; }
// The low half goes first, as zip stores numbers little-endian: 50 | 1 << 56 becomes the byte 50,
// six zero bytes and a 1.
std::string Bytes64(uint64_t value) { return Bytes32(static_cast<uint32_t>(value)) + Bytes32(static_cast<uint32_t>(value >> 32)); }

// A stored manifest alone in an archive laid out by hand, so that the
// central header's sizes and extra field can be anything. With
// `escapeSizes` both sizes there are 0xFFFFFFFF, for `extra` to give.
std::string HandMadeJar(const std::string &data, const std::string &extra, bool escapeSizes)
{
    // The fixed parts come to 30 bytes for the local header, 46 for the central one and 22 for the
    // end record. The name has 20 bytes, so 50 bytes of data begin at 50 and the directory at 100.
    // ReadPastTwoGiB patches the result by these offsets.
    const std::string name = kManifest;
    const uint32_t size = static_cast<uint32_t>(data.size());
    std::string local = Bytes32(0x04034b50) + Bytes16(10) + Bytes16(0) + Bytes16(0) + Bytes32(0) +
                        Bytes32(Crc32(data)) + Bytes32(size) + Bytes32(size) + Bytes16(name.size()) + Bytes16(0) +
                        name + data;
    // Only the directory's copy of the sizes is escaped. The local header keeps the true ones, so
    // a reader that took them from there would accept rows whose extra field is broken.
    const uint32_t directorySize = escapeSizes ? 0xFFFFFFFF : size;
    std::string central = Bytes32(0x02014b50) + Bytes16(45) + Bytes16(45) + Bytes16(0) + Bytes16(0) + Bytes32(0) +
                          Bytes32(Crc32(data)) + Bytes32(directorySize) + Bytes32(directorySize) +
                          Bytes16(name.size()) + Bytes16(extra.size()) + Bytes16(0) + Bytes16(0) + Bytes16(0) +
                          Bytes32(0) + Bytes32(0) + name + extra;
    // The directory's offset is the length of the local part, because the archive starts at byte 0
    // and nothing lies between the two.
    std::string end = Bytes32(0x06054b50) + Bytes16(0) + Bytes16(0) + Bytes16(1) + Bytes16(1) +
                      Bytes32(central.size()) + Bytes32(local.size()) + Bytes16(0);
    return local + central + end;
}

// The zip64 extra field must hold every field the central header escapes,
// never borrow the bytes of the blocks after it.
// The end record is searched for in the file's last 65,557 bytes (the
// record and the longest comment), or in the whole of a shorter file: one
// a byte either side of the longest comment's length, and one of that
// tail's length exactly.
TEST(ManifestLayouts, JarsAroundTheLengthOfTheSearchedTail)
{
    TempDir dir;
    const std::string jar = dir / "tail.jar";
    // 65,557 is the record's 22 bytes and a comment of 65,535. The sizes stand on both sides of
    // 65,535 and of 65,557, where a search that starts one byte off, or before the start of the
    // file, would show.
    for (size_t size : {size_t{65534}, size_t{65535}, size_t{65536}, size_t{65556}, size_t{65557}, size_t{65558}}) {
        SCOPED_TRACE(size);
        const std::vector<JarEntry> probe = {{kManifest, "Main-Class: app.Main\n", false}, {"pad", "", false}};
        ASSERT_TRUE(MakeJar(jar, probe));
        // A first jar with an empty pad gives the cost of everything but the padding. The pad is
        // stored, not deflated, so each of its bytes adds one to the file, and size - overhead of
        // them reach the wanted length.
        const size_t overhead = ReadBytes(jar).size();
        ASSERT_TRUE(MakeJar(jar, {probe[0], {"pad", std::string(size - overhead, 'p'), false}}));
        ASSERT_EQ(ReadBytes(jar).size(), size);
        Parsed parsed = Parse(jar);
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.mainClass, "app.Main");
    }
}

TEST(ManifestLayouts, Zip64ExtraFieldHoldsEveryEscapedSize)
{
    std::string manifest = "Main-Class: app.Main\nX: ";
    // The text so far is 24 bytes, so 25 letters and a LF bring it to 50. The size matters:
    // shortBlock below is built so that a reader running past its eight bytes would find the
    // number 50 again, the right answer from the wrong place.
    manifest += std::string(50 - manifest.size() - 1, 'x') + "\n";
    ASSERT_EQ(manifest.size(), 50u);
    // A zip64 block has id 1, the length of its content, then eight bytes for each escaped field
    // in fixed order: the full size and the compressed size.
    const std::string whole = Bytes16(1) + Bytes16(16) + Bytes64(50) + Bytes64(50);
    // Eight bytes for two escaped sizes; the next eight bytes, a block of
    // id 50 and one of id 0, both empty, read as a little-endian 50.
    const std::string shortBlock = Bytes16(1) + Bytes16(8) + Bytes64(50) + Bytes16(50) + Bytes16(0) + Bytes16(0) + Bytes16(0);
    // In the failing rows the data itself is intact, so the verdict rests on the extra field
    // alone. The block "one byte too long" claims 17 bytes where 16 are left. With the highest
    // byte set, a reader that kept only the low four bytes would see 50 and accept the entry.
    struct Row {
        const char *what;
        std::string extra;
        bool escaped;
        int result;
    } rows[] = {
        {"sizes in the header", "", false, 0},
        {"both sizes in the extra field", whole, true, 0},
        {"extra field holds only the first", shortBlock, true, 1},
        {"escaped without an extra field", "", true, 1},
        // Another block first: the zip64 block is found behind it, and may
        // not reach one byte past the field.
        {"zip64 block after another", Bytes16(0x5455) + Bytes16(5) + "xxxxx" + whole, true, 0},
        {"zip64 block after another, one byte too long",
         Bytes16(0x5455) + Bytes16(5) + "xxxxx" + Bytes16(1) + Bytes16(17) + Bytes64(50) + Bytes64(50), true, 1},
        // All eight bytes of each size count, the highest too.
        {"sizes with their highest byte set",
         Bytes16(1) + Bytes16(16) + Bytes64(50 | uint64_t{1} << 56) + Bytes64(50 | uint64_t{1} << 56), true, 1},
    };
    TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string jar = dir / "hand.jar";
        WriteBytes(jar, HandMadeJar(manifest, row.extra, row.escaped));
        Parsed parsed = Parse(jar);
        EXPECT_EQ(parsed.result, row.result);
        EXPECT_EQ(parsed.mainClass.has_value(), row.result == 0);
    }
}

// A zip64 end record, or its locator, that names another disk, or a locator
// that puts the record anywhere but whole before it: the end record's own
// fields are escaped, so nothing else says where the directory is.
TEST(ManifestLayouts, Zip64EndRecordOnAnotherDiskOrOutOfPlaceIsInvalid)
{
    TempDir dir;
    std::string jar = dir / "zip64.jar";
    ASSERT_TRUE(MakeJar(jar, {{"a", "aaaa", true}, {kManifest, "Main-Class: app.Main\n", true}}, Zip64()));
    std::string original = ReadBytes(jar);
    // From the file's end backwards stand the end record of 22 bytes, the zip64 locator of 20 and
    // the zip64 end record, whose offset the locator holds at 8. The two signature checks below
    // make sure that the offsets patched later hit these records.
    const size_t end = original.size() - 22;
    Put32(original, end + 12, 0xFFFFFFFF);
    Put32(original, end + 16, 0xFFFFFFFF);
    const size_t locator = end - 20;
    ASSERT_EQ(Get32(original, locator), 0x07064b50u);
    const size_t record = Get32(original, locator + 8);
    ASSERT_EQ(Get32(original, record), 0x06064b50u);
    // Each place is a four-byte disk number that is 0 in a jar of one piece; the loop writes a 1
    // there. An offset of 0 means that nothing is patched, so the first row proves that the
    // escaped jar is readable before the others are expected to fail.
    struct Row {
        const char *what;
        size_t at;
    } rows[] = {
        {"intact", 0},
        {"locator names another disk", locator + 4},
        {"record on another disk", record + 16},
        {"directory on another disk", record + 20},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes = original;
        if (row.at != 0)
            Put32(bytes, row.at, 1);
        WriteBytes(jar, bytes);
        Parsed parsed = Parse(jar);
        EXPECT_EQ(parsed.result, row.at == 0 ? 0 : 1);
        EXPECT_EQ(parsed.mainClass.has_value(), row.at == 0);
    }
    // Where the locator puts the record: whole, before the locator.
    ASSERT_EQ(locator - record, 56u);
    // The record is 56 bytes and ends exactly where the locator starts, so a shift of a single
    // byte already makes it overlap the locator. The last position, 1 << 63, would turn negative
    // in a signed 64-bit offset.
    const struct {
        const char *what;
        uint64_t recordPos;
        bool valid;
    } positions[] = {
        {"the record", record, true},
        {"a byte later, reaching into the locator", record + 1, false},
        {"the locator", locator, false},
        {"past the locator", locator + 1, false},
        {"past any file", uint64_t{1} << 63, false},
    };
    for (const auto &p : positions) {
        SCOPED_TRACE(p.what);
        std::string bytes = original;
        // The locator's offset is eight bytes wide and written here in two halves: for 1 << 63 the
        // low one is 0 and the high one 0x80000000.
        Put32(bytes, locator + 8, static_cast<uint32_t>(p.recordPos));
        Put32(bytes, locator + 12, static_cast<uint32_t>(p.recordPos >> 32));
        WriteBytes(jar, bytes);
        EXPECT_EQ(Parse(jar).result, p.valid ? 0 : 1);
    }
}

// A jar whose entries and directory lie past the first 2 GiB (a sparse file
// with a hole in front, so that the test costs no disk): a 32-bit build
// reads it through the C library's large-file functions.
TEST(ManifestLayouts, ReadPastTwoGiB)
{
    const std::string manifest = "Manifest-Version: 1.0\nMain-Class: app.Main\n";
    // 2,148,532,224, which is 2 GiB and 1 MiB: past what a signed 32-bit offset can hold, yet
    // below 0xFFFFFFFF, so that plain headers can still state it without zip64 records.
    const uint32_t start = (uint32_t{1} << 31) + (1 << 20);
    std::string bytes = HandMadeJar(manifest, "", false);
    const size_t end = bytes.size() - 22;
    const size_t central = Get32(bytes, end + 16);
    // The local header was at 0 and now lies at start, and the directory moves by the same amount.
    // Both offsets are corrected here, so the jar's fields are true; this is not the case of a
    // stub in front.
    Put32(bytes, central + 42, start);
    Put32(bytes, end + 16, start + static_cast<uint32_t>(central));
    TempDir dir;
    const std::string jar = dir / "large.jar";
    WriteBytes(jar, "");
    // Extending the empty file leaves a hole of start bytes, and the stream below appends the
    // archive behind it.
    ASSERT_EQ(truncate(jar.c_str(), start), 0) << strerror(errno);
    {
        // The inner block closes the stream, which writes out its buffer before stat looks at the
        // file's size.
        std::ofstream out(jar, std::ios::binary | std::ios::app);
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    struct stat st {};
    ASSERT_EQ(stat(jar.c_str(), &st), 0) << strerror(errno);
    ASSERT_EQ(static_cast<unsigned long long>(st.st_size), uint64_t{start} + bytes.size());
    // st_blocks counts units of 512 bytes. More than 1 MiB really allocated means that the file
    // system filled the hole, and the test gives up rather than go on with a file of 2 GiB.
    if (static_cast<long long>(st.st_blocks) * 512 > (1 << 20))
        GTEST_SKIP() << "the temporary directory's file system does not keep holes";

    ExpectMainClassAndManifest(jar, manifest);
}

// An end record whose directory offset is 0xFFFFFFFF, the escape, with no
// zip64 record to say what it stands for, is invalid, though a directory
// lies there: the end of a sparse archive of 4 GiB, its one entry at its
// start; so is one whose size is escaped too.
TEST(ManifestLayouts, EscapedDirectoryOffsetWithoutAZip64RecordIsInvalid)
{
    if (sizeof(off_t) < 8)
        GTEST_SKIP() << "this build's reads reach no offset past 2 GiB (a 32-bit off_t)";
    TempDir dir;
    const std::string small = dir / "small.jar";
    ASSERT_TRUE(MakeJar(small, {{kManifest, "Main-Class: app.Main\n", false}}));
    const std::string bytes = ReadBytes(small);
    const size_t end = bytes.size() - 22;
    const size_t directory = Get32(bytes, end + 16);
    // The escape value serves here as a real position, one byte short of 4 GiB. The directory is
    // written exactly there, so a reader that took 0xFFFFFFFF for a plain offset would find it and
    // accept the jar.
    const uint64_t at = 0xFFFFFFFFu;
    std::string tail = bytes.substr(directory);
    // tail starts at the directory, so positions in the end record are counted from end -
    // directory.
    Put32(tail, end - directory + 16, static_cast<uint32_t>(at));
    const std::string jar = dir / "sparse.jar";
    for (const bool sizeEscaped : {false, true}) {
        SCOPED_TRACE(sizeEscaped ? "size and offset escaped" : "offset escaped");
        std::string last = tail;
        if (sizeEscaped)
            Put32(last, end - directory + 12, 0xFFFFFFFF);
        // Puts the entry's header and data at the start of the file; pwrite then places the
        // directory and end record far behind them, with a hole between.
        WriteBytes(jar, bytes.substr(0, directory));
        int fd = open(jar.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, last.data(), last.size(), static_cast<off_t>(at)), static_cast<ssize_t>(last.size()));
        struct stat info;
        ASSERT_EQ(fstat(fd, &info), 0);
        close(fd);
        if (info.st_blocks * 512 > (1 << 20))
            GTEST_SKIP() << "the temporary directory's file system does not keep holes";
        EXPECT_EQ(Parse(jar).result, 1);
    }
    // The same archive with the directory where the record says: read.
    EXPECT_EQ(Parse(small).mainClass, "app.Main");
}

TEST(ManifestResults, MissingFileCannotBeOpened)
{
    TempDir dir;
    Parsed parsed = Parse(dir / "missing.jar");
    EXPECT_EQ(parsed.result, -1);
    EXPECT_FALSE(parsed.mainClass.has_value());
}

// These paths exist and can be opened, so the parser may not answer -1 as it does for a missing
// file. short.jar holds just the four bytes of the end record's signature, less than the 22 a
// whole record takes.
TEST(ManifestResults, NonJarsAreInvalid)
{
    TempDir dir;
    WriteBytes(dir / "text.jar", "Main-Class: A\n");
    WriteBytes(dir / "short.jar", "PK\x05\x06");
    std::filesystem::create_directory(dir / "directory.jar");
    for (const std::string &path : {dir / "text.jar", dir / "short.jar", dir / "directory.jar", std::string("/dev/null")}) {
        Parsed parsed = Parse(path);
        EXPECT_NE(parsed.result, 0) << path;
        EXPECT_NE(parsed.result, -1) << path;
    }
}

// The texts stay until JLI_FreeManifest; a new parse replaces them, an
// iteration does not.
TEST(ManifestResults, TextsLiveUntilFreed)
{
    TempDir dir;
    std::string first = OnlyManifest(dir / "", "first.jar", "Main-Class: First\n");
    std::string second = OnlyManifest(dir / "", "second.jar", "Main-Class: Second\nJRE-Version: 1.6\n");
    ManifestSummary summary;
    // Calls the library directly, since Parse would free the texts at once. The second parse
    // follows without a free between them, and its values must stand in the summary afterwards.
    ASSERT_EQ(JLI_ParseManifest(first.c_str(), &summary), 0);
    ASSERT_EQ(JLI_ParseManifest(second.c_str(), &summary), 0);
    // An iteration that succeeds and one that fails, both while the summary is still in use:
    // neither may release or overwrite the texts checked below.
    EXPECT_EQ(Iterate(first).attributes, (Attributes{{"Main-Class", "First"}}));
    EXPECT_EQ(Iterate(dir / "missing.jar").result, -1);
    EXPECT_STREQ(summary.manifestMainClass, "Second");
    EXPECT_STREQ(summary.versionSpec, "1.6");
    JLI_FreeManifest();
    // A second call has nothing left to release and must do no harm.
    JLI_FreeManifest();
}

// One way to damage a jar. apply works on a copy of the bytes and takes its offsets from the
// layout of the intact jar, so a row may cut the string and still know where things were. Its
// return value lets a row step aside for a source that it cannot damage.
struct Corruption {
    const char *what;
    bool (*apply)(std::string &jar, const EntryLayout &at);   // false: does not apply
    int iterate;   // JLI_ManifestIterate's result: -1 the archive, -2 the manifest entry is broken
};

// Offsets from a central header: 8 flags, 10 method, 16 CRC, 20 compressed size, 24 size, 28 name
// length, 42 local header; from the end record: 4 and 6 disk numbers, 12 directory size, 16
// directory offset. Damage that stops the walk through the directory gives -1, damage to the
// manifest's entry alone -2. An escaped local offset without its extra field counts among the
// first, while a plain offset beyond the file counts among the second.
const Corruption kCorruptions[] = {
    {"cut to zero bytes", [](std::string &jar, const EntryLayout &) { jar.clear(); return true; }, -1},
    {"cut shorter than an end record", [](std::string &jar, const EntryLayout &) { jar.resize(21); return true; }, -1},
    {"cut inside the end record", [](std::string &jar, const EntryLayout &at) { jar.resize(at.endRecord + 10); return true; }, -1},
    {"cut before the end record", [](std::string &jar, const EntryLayout &at) { jar.resize(at.endRecord); return true; }, -1},
    {"cut inside the central directory",
     [](std::string &jar, const EntryLayout &at) { jar.resize(at.cdOffset + at.cdSize / 2); return true; }, -1},
    {"cut inside the manifest data",
     [](std::string &jar, const EntryLayout &at) { jar.resize(at.data + at.compressedSize / 2); return true; }, -1},
    {"flipped byte in the manifest data",
     [](std::string &jar, const EntryLayout &at) {
         jar[at.data + at.compressedSize / 2] ^= static_cast<char>(0xFF);
         // With no data there was no byte of the manifest to flip, so the row is left out.
         return at.compressedSize > 0;
     }, -2},
    {"flipped CRC", [](std::string &jar, const EntryLayout &at) { jar[at.central + 16] ^= 1; return true; }, -2},
    {"compressed size beyond the file",
     [](std::string &jar, const EntryLayout &at) {
         Put32(jar, at.central + 20, static_cast<uint32_t>(jar.size() + 1000));
         return true;
     }, -2},
    {"both sizes beyond the file",
     [](std::string &jar, const EntryLayout &at) {
         Put32(jar, at.central + 20, static_cast<uint32_t>(jar.size() + 1000));
         // Both sizes get the same number, so for a stored entry they still agree with each other
         // and only the file's length can contradict them.
         Put32(jar, at.central + 24, static_cast<uint32_t>(jar.size() + 1000));
         return true;
     }, -2},
    {"size far beyond any limit", [](std::string &jar, const EntryLayout &at) { Put32(jar, at.central + 24, 0xFFFFFFF0); return true; }, -2},
    {"size one short", [](std::string &jar, const EntryLayout &at) { Put32(jar, at.central + 24, at.size - 1); return at.size > 0; }, -2},
    {"size one long", [](std::string &jar, const EntryLayout &at) { Put32(jar, at.central + 24, at.size + 1); return true; }, -2},
    {"local header beyond the file",
     [](std::string &jar, const EntryLayout &at) {
         Put32(jar, at.central + 42, static_cast<uint32_t>(jar.size() + 100));
         return true;
     }, -2},
    {"local header offset escaped without zip64 field",
     [](std::string &jar, const EntryLayout &at) { Put32(jar, at.central + 42, 0xFFFFFFFF); return true; }, -1},
    {"local header offset one off",
     [](std::string &jar, const EntryLayout &at) { Put32(jar, at.central + 42, static_cast<uint32_t>(at.local + 1)); return true; }, -2},
    {"local name length beyond the file",
     [](std::string &jar, const EntryLayout &at) { Put16(jar, at.local + 26, 0xFFFF); return true; }, -2},
    {"local signature broken", [](std::string &jar, const EntryLayout &at) { jar[at.local] ^= 1; return true; }, -2},
    {"central directory offset beyond the file",
     [](std::string &jar, const EntryLayout &at) {
         Put32(jar, at.endRecord + 16, static_cast<uint32_t>(jar.size() * 2));
         return true;
     }, -1},
    {"central directory size beyond the file",
     [](std::string &jar, const EntryLayout &at) {
         Put32(jar, at.endRecord + 12, static_cast<uint32_t>(jar.size() * 2));
         return true;
     }, -1},
    {"central directory size one short",
     [](std::string &jar, const EntryLayout &at) { Put32(jar, at.endRecord + 12, static_cast<uint32_t>(at.cdSize - 1)); return true; }, -1},
    {"central name length beyond the directory",
     [](std::string &jar, const EntryLayout &at) { Put16(jar, at.central + 28, 0xFFFF); return true; }, -1},
    {"end signature broken", [](std::string &jar, const EntryLayout &at) { jar[at.endRecord] ^= 1; return true; }, -1},
    {"end record on another disk",
     [](std::string &jar, const EntryLayout &at) { Put16(jar, at.endRecord + 4, 1); return true; }, -1},
    {"central directory on another disk",
     [](std::string &jar, const EntryLayout &at) { Put16(jar, at.endRecord + 6, 1); return true; }, -1},
    // The disk numbers are two bytes each: their high bytes count too.
    {"end record on disk 256",
     [](std::string &jar, const EntryLayout &at) { Put16(jar, at.endRecord + 4, 0x100); return true; }, -1},
    {"central directory on disk 256",
     [](std::string &jar, const EntryLayout &at) { Put16(jar, at.endRecord + 6, 0x100); return true; }, -1},
    // Inflating stops at the end of the stream: only the sizes can tell.
    {"compressed data running into the central directory",
     [](std::string &jar, const EntryLayout &at) {
         // One byte more than the room between the data and the directory: with data at 50 and the
         // directory at 200 the entry claims 151 bytes. The text would still inflate correctly, so
         // the range has to be checked by itself.
         Put32(jar, at.central + 20, static_cast<uint32_t>(at.cdOffset - at.data + 1));
         return true;
     }, -2},
    {"unknown method", [](std::string &jar, const EntryLayout &at) { Put16(jar, at.central + 10, 99); return true; }, -2},
    {"encrypted", [](std::string &jar, const EntryLayout &at) { jar[at.central + 8] |= 1; return true; }, -2},
};

// Up to two jars of the machine with a deflated, non-empty manifest, then two of our own, one
// stored and one deflated. The last two are there on a machine without jars as well, so the table
// runs in any case.
std::vector<std::string> CorruptionSources(const TempDir &dir)
{
    std::vector<std::string> sources;
    for (const std::string &jar : SystemJars()) {
        std::optional<EntryLayout> at = LocateEntry(ReadBytes(jar), kManifest);
        if (at && at->method == 8 && at->size > 0)
            sources.push_back(jar);
        if (sources.size() == 2)
            break;
    }
    std::string crlf = "Manifest-Version: 1.0\r\nMain-Class: app.Main\r\nJRE-Version: 1.6+\r\n";
    sources.push_back(OnlyManifest(dir / "", "stored.jar", crlf, false));
    sources.push_back(OnlyManifest(dir / "", "deflated.jar", crlf, true));
    return sources;
}

TEST(ManifestCorruption, EveryDamageIsInvalidAndSilent)
{
    TempDir dir;
    for (const std::string &source : CorruptionSources(dir)) {
        std::string original = ReadBytes(source);
        std::optional<EntryLayout> at = LocateEntry(original, kManifest);
        ASSERT_TRUE(at.has_value()) << source;
        // The intact jar has to parse first, or the failures below would say nothing about the
        // damage.
        ASSERT_EQ(Parse(source).result, 0) << source;
        for (const Corruption &corruption : kCorruptions) {
            SCOPED_TRACE(source + ": " + corruption.what);
            std::string bytes = original;
            if (!corruption.apply(bytes, *at))
                continue;
            std::string copy = dir / "corrupt.jar";
            WriteBytes(copy, bytes);
            // The calls must print nothing, whatever they find. Output is captured around them
            // only and fetched before the checks, so that the messages of a failing check are not
            // swallowed with it.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            Parsed parsed = Parse(copy);
            int size = -1;
            void *block = JLI_JarUnpackFile(copy.c_str(), kManifest, &size);
            Iterated iterated = Iterate(copy);
            std::string out = testing::internal::GetCapturedStdout();
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(parsed.result, 0);
            // Even the copy cut to zero bytes is a file that opens, so -1 would be the wrong
            // answer for every row.
            EXPECT_NE(parsed.result, -1);
            EXPECT_FALSE(parsed.mainClass.has_value());
            EXPECT_EQ(iterated.result, corruption.iterate);
            EXPECT_EQ(iterated.attributes, Attributes{});
            EXPECT_EQ(block, nullptr);
            JLI_MemFree(block);
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "");
        }
    }
}

// Growth of the peak memory of one parse, measured in a child process so
// that earlier peaks of this process cannot hide it.
long ParsePeakGrowthKiB(const std::string &jar, int *result)
{
    // The child sends the parser's result and the growth of its peak through this pipe. ru_maxrss
    // is a high-water mark that does not go down again, and Linux gives it in KiB.
    int fds[2];
    if (pipe(fds) != 0)
        return LONG_MAX;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        ManifestSummary summary;
        long report[2];
        report[0] = JLI_ParseManifest(jar.c_str(), &summary);
        getrusage(RUSAGE_SELF, &after);
        report[1] = after.ru_maxrss - before.ru_maxrss;
        ssize_t written = write(fds[1], report, sizeof report);
        // Leaves the child at once. A normal exit would run the exit handlers and flush the
        // buffers it inherited from the test process.
        _exit(written == sizeof report ? 0 : 1);
    }
    // The parent's copy of the write end has to be closed before the read: otherwise a child that
    // died without a report would leave the read waiting forever.
    close(fds[1]);
    long report[2] = {0, LONG_MAX};
    ssize_t n = read(fds[0], report, sizeof report);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    // On a failed measurement *result keeps what the caller put there and the growth is larger
    // than any bound. Callers start with a value that their check rejects, 0 where a refusal is
    // expected and -2 where a certain result is, so a lost child cannot pass.
    if (n != sizeof report)
        return LONG_MAX;
    *result = static_cast<int>(report[0]);
    return report[1];
}

std::string ManifestOfSize(size_t size)
{
    std::string manifest = "Manifest-Version: 1.0\nMain-Class: app.Main\nX-Long: ";
    // What is already there takes 51 bytes and the LF one, so for 4 MiB 4,194,252 letters are
    // added. size must be at least 52, since the unsigned subtraction would wrap below that.
    manifest.append(size - manifest.size() - 1, 'x');
    manifest += '\n';
    return manifest;
}

// Neither manifest has an empty line. At the limit the text is read whole and needs none; with one
// byte more the main section, which is the entire text, no longer fits.
TEST(ManifestLimits, FourMebibytesAreTheLimit)
{
    TempDir dir;
    std::string atLimit = OnlyManifest(dir / "", "limit.jar", ManifestOfSize(4 << 20));
    Parsed parsed = Parse(atLimit);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.mainClass, std::optional<std::string>("app.Main"));

    std::string over = OnlyManifest(dir / "", "over.jar", ManifestOfSize((4 << 20) + 1));
    parsed = Parse(over);
    EXPECT_NE(parsed.result, 0);
    EXPECT_NE(parsed.result, -1);
}

// Ten million letters in one attribute, deflated, stored and under a false size. The growth
// allowed is 3 MiB, less than a third of the text, so a parser that gathered the attribute before
// refusing it would be noticed.
TEST(ManifestLimits, HugeAttributeIsRefusedWithBoundedMemory)
{
    TempDir dir;
    std::string huge = OnlyManifest(dir / "", "huge.jar", ManifestOfSize(10'000'000));
    std::string stored = OnlyManifest(dir / "", "huge-stored.jar", ManifestOfSize(10'000'000), false);
    // The same data under a central directory that claims far less.
    std::string bytes = ReadBytes(huge);
    std::optional<EntryLayout> at = LocateEntry(bytes, kManifest);
    ASSERT_TRUE(at.has_value());
    // 100,000 lies well within the limit, so the claimed size gives no reason to refuse. The
    // parser finds out while it inflates, and must not let its buffer grow with the real data.
    Put32(bytes, at->central + 24, 100000);
    std::string lying = dir / "lying.jar";
    WriteBytes(lying, bytes);

    for (const std::string &jar : {huge, stored, lying}) {
        int result = 0;
        long growth = ParsePeakGrowthKiB(jar, &result);
        EXPECT_NE(result, 0) << jar;
        EXPECT_NE(result, -1) << jar;
        EXPECT_LT(growth, 3 * 1024) << jar << ": peak memory grew by " << growth << " KiB";
    }
}

// A deflated manifest whose directory claims more than deflate can yield
// from its data is refused before it is read, even where its main section
// would end within the limit.
TEST(ManifestLimits, SizeBeyondWhatTheDataCanYieldIsInvalid)
{
    // The main section ends after 22 bytes. Since the claimed size is over the limit, a parser
    // that read only that section would return app.Main and miss that the size cannot be true.
    std::string manifest = "Main-Class: app.Main\n\nName: x\nX-Noise: ";
    uint32_t seed = 1;
    for (int i = 0; i < 2000; i++) {
        // Pseudo-random letters from a fixed seed, the same in each run; the unsigned product
        // wraps by definition. They keep the data from shrinking to a few bytes, which the check
        // of compressedSize confirms.
        seed = seed * 1103515245 + 12345;
        manifest += static_cast<char>('a' + (seed >> 16) % 26);
    }
    manifest += "\n";
    TempDir dir;
    std::string jar = OnlyManifest(dir / "", "noise.jar", manifest);
    std::string bytes = ReadBytes(jar);
    std::optional<EntryLayout> at = LocateEntry(bytes, kManifest);
    ASSERT_TRUE(at.has_value());
    ASSERT_GT(at->compressedSize, 1000u);
    // Deflate yields at most about 1032 bytes for one. Even if the roughly 2,040 bytes of text had
    // not shrunk at all, that would allow some 2.1 million, far below the 10 million claimed here.
    Put32(bytes, at->central + 24, 10'000'000);
    WriteBytes(jar, bytes);
    Parsed parsed = Parse(jar);
    EXPECT_EQ(parsed.result, 1);
    EXPECT_FALSE(parsed.mainClass.has_value());
}

// ---- manifests beyond the limit: only the main section is read ----

TEST(ManifestBeyondTheLimit, SignedJarOfSixtyThousandEntries)
{
    TempDir dir;
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        std::string jar = dir / "signed.jar";
        morlan_test::MakeSignedJar(jar, 60000, {"Created-By: sample signer", "Main-Class: app.Main", "JRE-Version: 1.6+"},
                                   stored);
        std::optional<EntryLayout> at = LocateEntry(ReadBytes(jar), kManifest);
        ASSERT_TRUE(at.has_value());
        // Makes sure that the manifest is well past the 4 MiB limit, so that the parser has to
        // take the main section alone.
        EXPECT_GT(at->size, 6'000'000u);
        EXPECT_EQ(at->method, stored ? 0 : 8);
        Parsed parsed = Parse(jar);
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.mainClass, std::optional<std::string>("app.Main"));
        EXPECT_EQ(parsed.versionSpec, std::optional<std::string>("1.6+"));
        int result = -2;
        long growth = ParsePeakGrowthKiB(jar, &result);
        EXPECT_EQ(result, 0);
        EXPECT_LT(growth, 3 * 1024) << "peak memory grew by " << growth << " KiB";
    }
}

// A manifest of at least `total` bytes whose main section, `mainLength`
// bytes with `eol` line ends, ends in Main-Class; the sections after it
// name another class and version, which must never be taken.
std::string LargeManifest(size_t mainLength, const std::string &eol, size_t total)
{
    // mainLength counts up to and including the line end after Main-Class; the empty line follows
    // and is not counted. With LF, head is 30 bytes and tail 40, so 1000 asks for 930 letters and
    // the text is 1001 bytes up to the end of the empty line. mainLength must not be less than
    // head and tail together. Whole sections are then added until total is reached, so the result
    // may be a little longer.
    std::string head = "Manifest-Version: 1.0" + eol + "X-Fill: ";
    std::string tail = eol + "JRE-Version: 1.6+" + eol + "Main-Class: app.Main" + eol;
    std::string text = head + std::string(mainLength - head.size() - tail.size(), 'f') + tail + eol;
    const std::string section = "Name: x" + eol + "Main-Class: wrong.Main" + eol + "JRE-Version: 9" + eol + eol;
    while (text.size() < total)
        text += section;
    return text;
}

// Pieces of the entry arrive 64 KiB (inflated) or 128 KiB (stored) at a
// time: a piece opens with each byte of the last two line ends and of the
// empty line in turn, so that one that ends the section early shows too.
TEST(ManifestBeyondTheLimit, MainSectionEndingAcrossPieces)
{
    TempDir dir;
    const std::string lastLine = "Main-Class: app.Main";
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        for (size_t boundary : {size_t(64) << 10, size_t(128) << 10}) {
            // d: where the piece opens, counted back from the end of the empty line.
            for (size_t d = 1; d <= 2 * eol.size() + lastLine.size() + eol.size(); d++) {
                // Puts the end of the empty line at boundary + d. For LF, d = 1 makes the empty
                // line's own LF the first byte of the piece, d = 2 the LF of the Main-Class line
                // and d = 23 the LF before that line.
                size_t mainLength = boundary + d - eol.size();
                std::string manifest = LargeManifest(mainLength, eol, kManifestLimit + 1);
                // Skips the values of d where the piece would open inside the text of the last
                // line. What remains is three cases each for LF and CR and six for CR LF, each run
                // deflated and stored.
                char opening = manifest[boundary];
                if (opening != '\r' && opening != '\n')
                    continue;
                for (bool deflated : {true, false}) {
                    SCOPED_TRACE(testing::Message() << (eol == "\n" ? "LF" : eol == "\r" ? "CR" : "CR LF")
                                                    << ", boundary " << boundary << ", d " << d
                                                    << (deflated ? ", deflated" : ", stored"));
                    Parsed parsed = Parse(OnlyManifest(dir / "", "piece.jar", manifest, deflated));
                    EXPECT_EQ(parsed.result, 0);
                    EXPECT_EQ(parsed.mainClass, std::optional<std::string>("app.Main"));
                    EXPECT_EQ(parsed.versionSpec, std::optional<std::string>("1.6+"));
                }
            }
        }
    }
}

// The limit holds for the main section without its empty line: 4,194,304 bytes pass though the
// empty line comes after them, and one more gives 2. An empty first line makes an empty section, a
// success with no class, although the text behind it names app.Main.
TEST(ManifestBeyondTheLimit, MainSectionItselfStaysWithinTheLimit)
{
    const std::string noEmptyLine = ManifestWithoutEmptyLine();
    struct Row {
        const char *name;
        std::string manifest;
        int result;
        std::optional<std::string> mainClass;
    };
    const Row rows[] = {
        {"main section of exactly the limit", LargeManifest(kManifestLimit, "\r\n", kManifestLimit + 1000), 0,
         "app.Main"},
        {"main section one byte over", LargeManifest(kManifestLimit + 1, "\r\n", kManifestLimit + 1000), 2,
         std::nullopt},
        {"no empty line at all", noEmptyLine, 2, std::nullopt},
        {"empty line first", "\r\n" + LargeManifest(1000, "\r\n", kManifestLimit + 1), 0, std::nullopt},
    };
    TempDir dir;
    for (const Row &row : rows) {
        for (bool deflated : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (deflated ? ", deflated" : ", stored"));
            std::string jar = OnlyManifest(dir / "", "limit.jar", row.manifest, deflated);
            Parsed parsed = Parse(jar);
            EXPECT_EQ(parsed.result, row.result);
            EXPECT_EQ(parsed.mainClass, row.mainClass);
            // The refused rows are measured as well. They may add less than 3 MiB, while the
            // section they hold is over 4 MiB, so the parser has to reach its verdict without
            // keeping the section whole.
            if (row.result != 0) {
                int result = -2;
                long growth = ParsePeakGrowthKiB(jar, &result);
                EXPECT_EQ(result, row.result);
                EXPECT_LT(growth, 3 * 1024) << "peak memory grew by " << growth << " KiB";
            }
        }
    }
}

} // namespace
