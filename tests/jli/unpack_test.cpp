// Extraction of single jar entries, as the splash screen takes its image.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jar_support.h"
#include "jli.h"
#include "zip_model.h"

using namespace jli_test;

namespace {

// Fills the string from a linear congruential generator, so a size and seed give the same bytes on
// every run and a failure can be repeated. The state wraps at 32 bits. With seed 1 the first state
// is 1103527590, whose top byte is 65, an 'A'. Such bytes hardly compress, which keeps a deflated
// entry about as large in the jar as its content.
std::string Noise(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Gives 1024 bytes, every byte value four times in rising order, so a reader that stops at a NUL
// or mishandles bytes above 127 is caught. The repeats also give deflate earlier data to refer
// back to.
std::string AllBytes()
{
    std::string bytes;
    for (int round = 0; round < 4; round++) {
        for (int b = 0; b < 256; b++)
            bytes += static_cast<char>(b);
    }
    return bytes;
}

// The entry's bytes, or nullopt when the library yields nothing.
std::optional<std::string> Unpack(const std::string &jar, const char *entry)
{
    // If the library returned a block without setting the size, -1 would become a huge length and
    // the string constructor would throw, so the mistake cannot pass as an empty entry.
    int size = -1;
    void *block = JLI_JarUnpackFile(jar.c_str(), entry, &size);
    // Only a null block means nothing was read. An empty entry has to come back as a block with
    // size 0, which becomes an empty string, not nullopt.
    if (block == nullptr)
        return std::nullopt;
    // The bytes are copied with their explicit size, since they may hold NULs, and before the
    // block goes back to the library that allocated it.
    std::string bytes(static_cast<char *>(block), static_cast<size_t>(size));
    JLI_MemFree(block);
    return bytes;
}

TEST(JarUnpack, ExtractsStoredAndDeflatedEntriesExactly)
{
    // Makes 348890 bytes of repetitive text, which deflate shrinks strongly: the opposite of the
    // noise entries, where packed and unpacked sizes are nearly equal.
    std::string text;
    for (int i = 0; i < 20000; i++)
        text += "splash line " + std::to_string(i) + "\n";
    const std::vector<JarEntry> entries = {
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n", true},
        {"all-bytes", AllBytes(), true},
        {"all-bytes.stored", AllBytes(), false},
        // Larger than one read of the library, in both methods.
        {"noise.stored", Noise(200 * 1024, 1), false},
        {"noise.deflated", Noise(300 * 1024, 2), true},
        {"images/splash.txt", text, true},
        {"empty.stored", "", false},
        {"empty.deflated", "", true},
    };
    TempDir dir;
    // The same entries are read from both kinds of jar. With data descriptors the sizes and CRC
    // follow the data, so a reader cannot rely on the local header and needs the central
    // directory.
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "with data descriptors" : "sizes in local headers");
        std::string jar = dir / (streamed ? "streamed.jar" : "plain.jar");
        JarOptions options;
        options.streamed = streamed;
        ASSERT_TRUE(MakeJar(jar, entries, options));
        for (const JarEntry &entry : entries) {
            std::optional<std::string> bytes = Unpack(jar, entry.name.c_str());
            // Stops before the optional is dereferenced. For the two empty entries this is the
            // real check, as they must yield a value of length zero.
            ASSERT_TRUE(bytes.has_value()) << entry.name;
            // Compared inside EXPECT_TRUE so that a failure prints the name and two sizes, not
            // hundreds of kilobytes of content.
            EXPECT_TRUE(*bytes == entry.bytes) << entry.name << ": " << bytes->size() << " bytes, expected "
                                               << entry.bytes.size();
        }
    }
}

// Every block a read takes is given back, on success and on failure: the
// runtime's agent loader reads through the library again and again.
TEST(JarUnpack, EveryReadGivesBackWhatItTook)
{
    TempDir dir;
    std::string jar = dir / "app.jar";
    ASSERT_TRUE(MakeJar(jar, {{"META-INF/MANIFEST.MF", "Main-Class: app.Main\n", true},
                              {"deflated", Noise(70 * 1024, 3), true},
                              {"stored", "stored bytes", false}}));
    std::string cut = dir / "cut.jar";
    std::string bytes = ReadBytes(jar);
    // A zip's end record stands at its tail, so half the file has lost it, and reads of this copy
    // take the failure path.
    WriteBytes(cut, bytes.substr(0, bytes.size() / 2));
    // One round covers each reading call on a good and a cut jar, with a missing entry as well.
    // Results are ignored because only the memory left behind matters here.
    auto readAll = [&] {
        for (const std::string &path : {jar, cut}) {
            for (const char *entry : {"deflated", "stored", "missing"})
                (void)Unpack(path, entry);
            ManifestSummary summary;
            JLI_ParseManifest(path.c_str(), &summary);
            // Called whether or not the parse succeeded, so what a failed parse took must be
            // released by it too.
            JLI_FreeManifest();
            JLI_ManifestIterate(path.c_str(), [](const char *, const char *, void *) {}, nullptr);
        }
    };
    EXPECT_EQ(morlan_test::HeapGrowthOfRepeated(readAll), 0);
}

// The limit itself is extracted; a byte more is not (below).
TEST(JarUnpack, AnEntryOfTheLimitExactlyIsExtracted)
{
    TempDir dir;
    std::string jar = dir / "limit.jar";
    // 67108864 zero bytes, which deflate packs to a tiny fraction of that. The limit therefore
    // concerns the unpacked size, not the size of the jar.
    const std::string limit((64 << 20), '\0');
    ASSERT_TRUE(MakeJar(jar, {{"big", limit, true}}));
    std::optional<std::string> bytes = Unpack(jar, "big");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == limit) << bytes->size();
}

TEST(JarUnpack, YieldsNothingForWhatCannotBeRead)
{
    TempDir dir;
    std::string jar = dir / "app.jar";
    ASSERT_TRUE(MakeJar(jar, {{"splash.gif", "GIF89a image", true}, {"stored.gif", "GIF89a stored", false}}));
    std::string over = dir / "over.jar";
    ASSERT_TRUE(MakeJar(over, {{"big", std::string((64 << 20) + 1, '\0'), true}}));

    // Starts from a fresh copy of the good jar each time, so damages do not add up, and returns
    // the new file's path. The lambda returns a value, which rules out ASSERT_TRUE; the check on
    // the layout is repeated with an if before it is used.
    auto corrupted = [&](const std::string &name, const char *entry, void (*damage)(std::string &, const EntryLayout &)) {
        std::string bytes = ReadBytes(jar);
        std::optional<EntryLayout> at = LocateEntry(bytes, entry);
        EXPECT_TRUE(at.has_value());
        if (at)
            damage(bytes, *at);
        WriteBytes(dir / name, bytes);
        return dir / name;
    };
    // The CRC takes bytes 16 to 19 of a central directory header, lowest byte first. This flips
    // its lowest bit, and the stored case below flips bit 30 through byte 19, so a comparison of
    // only part of the CRC would be noticed.
    std::string badCrc = corrupted("crc.jar", "splash.gif", [](std::string &b, const EntryLayout &at) { b[at.central + 16] ^= 1; });
    std::string badStoredCrc =
        corrupted("crc-stored.jar", "stored.gif", [](std::string &b, const EntryLayout &at) { b[at.central + 19] ^= 0x40; });
    // Here the CRC stays and the content changes: the leading 'G' (0x47) becomes 'F' (0x46).
    std::string badData =
        corrupted("data.jar", "stored.gif", [](std::string &b, const EntryLayout &at) { b[at.data] ^= 1; });
    WriteBytes(dir / "text.jar", "not a jar at all");

    struct Case {
        const char *what;
        std::string jar;
        const char *entry;
    } cases[] = {
        {"missing entry", jar, "missing.gif"},
        {"null entry name", jar, nullptr},
        {"empty entry name", jar, ""},
        {"name in another case", jar, "SPLASH.GIF"},
        {"prefix of a name", jar, "splash"},
        {"CRC mismatch, deflated", badCrc, "splash.gif"},
        {"CRC mismatch, stored", badStoredCrc, "stored.gif"},
        {"data changed under its CRC", badData, "stored.gif"},
        {"entry over 64 MiB", over, "big"},
        {"missing jar", dir / "missing.jar", "splash.gif"},
        {"not a jar", dir / "text.jar", "splash.gif"},
    };
    // Each case must yield a null block and print nothing, leaving it to the caller to decide what
    // to report.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int size = 12345;
        void *block = JLI_JarUnpackFile(c.jar.c_str(), c.entry, &size);
        // Both captures end before the expectations run; otherwise the test framework's own
        // failure messages would be swallowed with the output.
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(block, nullptr);
        // When the case passes, this hands over a null pointer, so the release call has to accept
        // null.
        JLI_MemFree(block);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }
    // A bad CRC on one entry must not spoil its neighbours in the same jar.
    EXPECT_EQ(Unpack(badCrc, "stored.gif"), std::optional<std::string>("GIF89a stored"));
}

// The library against the format's rules and its own documented choices
// worked out on the whole file (zip_model.h): jars of the layouts writers
// make, each damaged at every byte (cut there, a bit flipped, the byte set
// to 0xFF or to zero), every entry and a missing one read by both. A
// disagreement names the layout, the damage and the entry; keep it as a
// row of the case above.
TEST(JarUnpack, DamagedJarsAgreeWithTheFormatsRules)
{
    // The entries are kept tiny because the work grows with the jar's size: each byte brings one
    // cut and up to three changes, each read under five names by both readers.
    const std::vector<JarEntry> entries = {
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: a.B\n", true},
        {"a", "aaaa", false},
        {"b", "the same words and the same words again", true},
        // Empty: no data to stand in the way of a header that points past it.
        {"e", "", false},
    };
    // A signature and 18 zero bytes form a complete 22-byte end record of an empty archive. A
    // search backwards from the end of the file meets it before the real one. Its comment length
    // is zero, yet the "x" still follows it, so it does not end where the file does.
    const std::string endInComment = std::string("PK\x05\x06", 4) + std::string(18, '\0') + "x";
    struct Layout {
        const char *what;
        JarOptions options;
        std::string before;
        std::string after;
    };
    JarOptions streamed, zip64, commented;
    streamed.streamed = true;
    zip64.zip64 = true;
    commented.comment = endInComment;
    // The stub is 17 bytes long and is added after the jar is made, so the offsets recorded inside
    // are 17 short of positions in the file. The appended bytes instead separate the end record
    // from the end of the file.
    const Layout layouts[] = {
        {"plain", {}, "", ""},
        {"data descriptors", streamed, "", ""},
        {"zip64 records", zip64, "", ""},
        {"a comment holding an end signature", commented, "", ""},
        {"a stub in front", {}, "#!/bin/sh\nexit 0\n", ""},
        {"bytes appended", {}, "", "appended"},
    };
    // The model is given the library's limit of 64 MiB, so both refuse a damaged size field at the
    // same point.
    const uint64_t limit = 64 << 20;
    TempDir dir;
    for (const Layout &layout : layouts) {
        std::string made = dir / "made.jar";
        ASSERT_TRUE(MakeJar(made, entries, layout.options)) << layout.what;
        const std::string jar = layout.before + ReadBytes(made) + layout.after;
        auto agree = [&](const std::string &bytes, const std::string &damage) {
            // A new file each time: truncating one that holds data makes the
            // file system write it back on close.
            std::string path = dir / "damaged.jar";
            unlink(path.c_str());
            WriteBytes(path, bytes);
            // No entry is called "c", but flipping the lowest bit of the name "b" (0x62) gives "c"
            // (0x63), so damage can make even the missing name appear.
            for (const std::string &name : {entries[0].name, entries[1].name, entries[2].name, entries[3].name,
                                            std::string("c")}) {
                zip_model::Result expected = zip_model::Read(bytes, name, limit);
                std::optional<std::string> found = Unpack(path, name.c_str());
                // When the model finds the entry, the bytes must match too; with any other verdict
                // the library must yield nothing, whatever the reason.
                bool same = expected.verdict == zip_model::Verdict::Found ? found == expected.bytes : !found;
                EXPECT_TRUE(same) << layout.what << ", " << damage << ", entry " << name << ": the model "
                                  << (expected.verdict == zip_model::Verdict::Found ? "reads it" : "reads nothing")
                                  << ", the library " << (found ? "reads it" : "reads nothing");
            }
        };
        agree(jar, "undamaged");
        // Cuts run from an empty file to one that lacks just its last byte.
        for (size_t at = 0; at < jar.size(); at++) {
            agree(jar.substr(0, at), "cut at " + std::to_string(at));
            for (unsigned char change : {0x01, 0xFF, 0x00}) {
                std::string damaged = jar;
                damaged[at] = static_cast<char>(change == 0x01 ? damaged[at] ^ 0x01 : change);
                // A byte that is already 0xFF or zero would repeat the undamaged jar; the bit flip
                // always changes something.
                if (damaged != jar)
                    agree(damaged, "byte " + std::to_string(at) + " made " + std::to_string(change));
            }
        }
    }
}

// unzip is a reader that no one here wrote.
TEST(JarUnpack, AgreesWithUnzipOnSystemJars)
{
    std::set<std::string> jars;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty range instead of an
    // exception, and the test is then skipped.
    for (const auto &entry : std::filesystem::directory_iterator(JLI_TEST_SYSTEM_JARS, ec)) {
        // Links are resolved so that a jar reachable under several names is compared once. A
        // dangling link sets the error and is passed over.
        std::filesystem::path real = std::filesystem::canonical(entry.path(), ec);
        if (!ec && entry.path().extension() == ".jar" && std::filesystem::is_regular_file(real, ec))
            jars.insert(real.string());
    }
    if (jars.empty())
        GTEST_SKIP() << "no jars in " << JLI_TEST_SYSTEM_JARS;
    for (const std::string &jar : jars) {
        int status;
        std::istringstream listing(RunCollecting({"unzip", "-Z1", jar}, &status));
        ASSERT_EQ(status, 0) << jar;
        std::vector<std::string> names;
        std::string name;
        while (std::getline(listing, name)) {
            // unzip reads its entry arguments as patterns, so a name with these characters could
            // select other entries; a name ending in '/' is a directory.
            bool plain = name.find_first_of("*?[]\\") == std::string::npos && !name.empty() && name.back() != '/';
            // Takes the first three plain names, and the manifest wherever it is listed.
            if (plain && (name == "META-INF/MANIFEST.MF" || names.size() < 3))
                names.push_back(name);
        }
        EXPECT_FALSE(names.empty()) << jar << ": no entry to compare";
        for (const std::string &entry : names) {
            std::string expected = RunCollecting({"unzip", "-p", jar, entry}, &status);
            ASSERT_EQ(status, 0) << jar << " " << entry;
            std::optional<std::string> bytes = Unpack(jar, entry.c_str());
            ASSERT_TRUE(bytes.has_value()) << jar << " " << entry;
            EXPECT_TRUE(*bytes == expected) << jar << " " << entry;
        }
    }
}

TEST(SupportLibrary, ExportsOnlyItsInterface)
{
    int status;
    std::istringstream symbols(RunCollecting({"nm", "-D", "--defined-only", JLI_TEST_LIBRARY}, &status));
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    std::string address, type, name;
    // Each line holds an address, a type and a name. Undefined symbols have no address and would
    // shift the fields, which is why nm is told to leave them out.
    while (symbols >> address >> type >> name)
        exported.insert(name);
    const std::set<std::string> expected = {
        "JLI_AcceptableRelease", "JLI_ExactVersionId", "JLI_FreeManifest", "JLI_JarUnpackFile", "JLI_MemAlloc",
        "JLI_ManifestIterate", "JLI_MemFree", "JLI_ParseManifest", "JLI_StringDup", "JLI_ValidVersionString",
    };
    // Set equality fails both for a symbol that is missing and for an internal one that leaks out.
    EXPECT_EQ(exported, expected);
}

} // namespace
