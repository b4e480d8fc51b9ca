// Extraction of single jar entries, as the splash screen takes its image.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jar_support.h"
#include "jli.h"

using namespace jli_test;

namespace {

std::string Noise(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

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
    int size = -1;
    void *block = JLI_JarUnpackFile(jar.c_str(), entry, &size);
    if (block == nullptr)
        return std::nullopt;
    std::string bytes(static_cast<char *>(block), static_cast<size_t>(size));
    JLI_MemFree(block);
    return bytes;
}

TEST(JarUnpack, ExtractsStoredAndDeflatedEntriesExactly)
{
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
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "with data descriptors" : "sizes in local headers");
        std::string jar = dir / (streamed ? "streamed.jar" : "plain.jar");
        JarOptions options;
        options.streamed = streamed;
        ASSERT_TRUE(MakeJar(jar, entries, options));
        for (const JarEntry &entry : entries) {
            std::optional<std::string> bytes = Unpack(jar, entry.name.c_str());
            ASSERT_TRUE(bytes.has_value()) << entry.name;
            EXPECT_TRUE(*bytes == entry.bytes) << entry.name << ": " << bytes->size() << " bytes, expected "
                                               << entry.bytes.size();
        }
    }
}

TEST(JarUnpack, YieldsNothingForWhatCannotBeRead)
{
    TempDir dir;
    std::string jar = dir / "app.jar";
    ASSERT_TRUE(MakeJar(jar, {{"splash.gif", "GIF89a image", true}, {"stored.gif", "GIF89a stored", false}}));
    std::string over = dir / "over.jar";
    ASSERT_TRUE(MakeJar(over, {{"big", std::string((64 << 20) + 1, '\0'), true}}));

    auto corrupted = [&](const std::string &name, const char *entry, void (*damage)(std::string &, const EntryLayout &)) {
        std::string bytes = ReadBytes(jar);
        std::optional<EntryLayout> at = LocateEntry(bytes, entry);
        EXPECT_TRUE(at.has_value());
        if (at)
            damage(bytes, *at);
        WriteBytes(dir / name, bytes);
        return dir / name;
    };
    std::string badCrc = corrupted("crc.jar", "splash.gif", [](std::string &b, const EntryLayout &at) { b[at.central + 16] ^= 1; });
    std::string badStoredCrc =
        corrupted("crc-stored.jar", "stored.gif", [](std::string &b, const EntryLayout &at) { b[at.central + 19] ^= 0x40; });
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int size = 12345;
        void *block = JLI_JarUnpackFile(c.jar.c_str(), c.entry, &size);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(block, nullptr);
        JLI_MemFree(block);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }
    EXPECT_EQ(Unpack(badCrc, "stored.gif"), std::optional<std::string>("GIF89a stored"));
}

// unzip is a reader that no one here wrote.
TEST(JarUnpack, AgreesWithUnzipOnSystemJars)
{
    std::set<std::string> jars;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(JLI_TEST_SYSTEM_JARS, ec)) {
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
            bool plain = name.find_first_of("*?[]\\") == std::string::npos && !name.empty() && name.back() != '/';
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
    while (symbols >> address >> type >> name)
        exported.insert(name);
    const std::set<std::string> expected = {
        "JLI_AcceptableRelease", "JLI_ExactVersionId", "JLI_FreeManifest", "JLI_JarUnpackFile", "JLI_MemAlloc",
        "JLI_ManifestIterate", "JLI_MemFree", "JLI_ParseManifest", "JLI_StringDup", "JLI_ValidVersionString",
    };
    EXPECT_EQ(exported, expected);
}

} // namespace
