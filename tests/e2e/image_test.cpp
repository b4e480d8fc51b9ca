// The runtime image as the build lays it out and as `cmake --install` installs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "harness.h"

using namespace morlan_test;

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string &binary)
{
    RunResult r = RunProcess("/usr/bin/nm", {"-D", "--defined-only", binary}, BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    for (const auto &line : Lines(r.out)) {
        size_t last = line.rfind(' ');
        if (last != std::string::npos)
            names.insert(line.substr(last + 1));
    }
    return names;
}

std::string DynamicSection(const std::string &binary)
{
    RunResult r = RunProcess("/usr/bin/readelf", {"-d", binary}, BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string LinkTarget(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

void ExpectImageTree(const std::string &root)
{
    struct stat st;
    ASSERT_EQ(stat((root + "/bin/morlan").c_str(), &st), 0) << root;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(access((root + "/lib/i386/jli/libjli.so").c_str(), R_OK), 0);
    std::string cfg = ReadFile(root + "/lib/i386/jvm.cfg");
    EXPECT_TRUE(Contains(cfg, "\n-server KNOWN\n")) << cfg;
    EXPECT_TRUE(Contains(cfg, "\n-client IGNORE\n")) << cfg;
    EXPECT_EQ(access((root + "/lib/zoltorbtools.jar").c_str(), R_OK), 0);
    // The catalogue is made from a template at configure time; the page is the source's.
    std::string catalogue = ReadFile(root + "/bin/launcher.properties");
    EXPECT_TRUE(Contains(catalogue, "\nusage=")) << catalogue;
    EXPECT_FALSE(Contains(catalogue, "@")) << catalogue;
    EXPECT_EQ(ReadFile(root + "/share/man/man1/morlan.1"), ReadFile(SourceDir() + "/morlan.1"));
    if (!ImageJvm().empty()) {
        EXPECT_EQ(LinkTarget(root + "/lib/i386/server/libjvm.so"), ImageJvm());
        EXPECT_EQ(LinkTarget(root + "/lib/i386/libjava.so"), ImageLibjava());
    }
}

TEST(Image, BuiltImageHasTheInstalledLayout)
{
    ExpectImageTree(BuiltImage());
}

TEST(Image, InstallLaysOutTheSameTree)
{
    TempDir prefix;
    RunResult r = RunProcess(CMake(), {"--install", BinaryDir(), "--prefix", prefix.path()}, BaseEnv());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectImageTree(prefix.path());
}

TEST(Image, LauncherExportsExactlyItsFourNames)
{
    std::set<std::string> names = DefinedDynamicSymbols(LauncherBinary());
    // Not ours: the C startup's marker, which the i386 C library looks up to
    // tell its current stdio from the old one.
    names.erase("_IO_stdin_used");
    EXPECT_EQ(names, (std::set<std::string>{"JavaMain", "handle", "initNativeTracker", "_launcher_debug"}));
}

TEST(Image, LauncherFindsItsSupportLibraryThroughItsOrigin)
{
    std::string dyn = DynamicSection(LauncherBinary());
    EXPECT_TRUE(Contains(dyn, "[$ORIGIN/../lib/i386/jli:$ORIGIN/../lib/i386:$ORIGIN/../jre/lib/i386]")) << dyn;
    EXPECT_TRUE(Contains(dyn, "Shared library: [libjli.so]")) << dyn;
}

TEST(Image, SupportLibraryExportsExactlyItsInterface)
{
    // The whole set, so that a library exporting nothing fails as well.
    EXPECT_EQ(DefinedDynamicSymbols(SupportLibrary()),
              (std::set<std::string>{"JLI_MemAlloc", "JLI_MemFree", "JLI_StringDup", "JLI_ParseManifest",
                                     "JLI_FreeManifest", "JLI_ValidVersionString", "JLI_AcceptableRelease",
                                     "JLI_ExactVersionId", "JLI_JarUnpackFile", "JLI_ManifestIterate"}));
}

TEST(Image, ToolJarHoldsTheToolAndTheVersionClasses)
{
    RunResult r = RunProcess(Python(), {"-m", "zipfile", "-l", ToolJar()}, BaseEnv());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *entry : {"com/zolt/jvm/k4/dump/extract/Main.class",
                              "com/zolt/jvm/k4/dump/extract/MorlanFatalException.class",
                              "tev/misc/Version.class", "com/zolt/misc/JarVersion.class"})
        EXPECT_TRUE(Contains(r.out, entry)) << entry;
}

} // namespace
