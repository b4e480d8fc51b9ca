// What --diagnose reads, in process: the command line that makes a run a
// diagnosis, a runtime's release file and the names of ELF machines.
#include <gtest/gtest.h>

#include <elf.h>

#include <string>
#include <vector>

#include "java.h"

namespace {

struct WordCase {
    std::vector<std::string> args;  // after the program name
    bool diagnosis;
};

// Options starting with -J, a bare -J included, are set aside wherever they stand; what remains
// must be exactly one word, --diagnose. A repeat, a second word or the lower-case -j--diagnose
// makes it an ordinary run.
TEST(DiagnoseWord, IsTheOneArgumentBesidesJOptions)
{
    const WordCase cases[] = {
        {{"--diagnose"}, true},
        {{"-J-Xmx64g", "--diagnose"}, true},
        {{"--diagnose", "-J-Xmx64g"}, true},
        {{"-J", "--diagnose"}, true},
        {{}, false},
        {{"-J-Xmx64g"}, false},
        {{"./--diagnose"}, false},
        {{"--diagnose", "--diagnose"}, false},
        {{"--diagnose", "core.dmp"}, false},
        {{"-version:1.7+", "--diagnose"}, false},
        {{"--diagnosex"}, false},
        {{"-j--diagnose"}, false},
    };
    for (const WordCase &c : cases) {
        // These pointers borrow from the literal and from c.args, which outlives the call, so
        // nothing is copied or freed.
        std::vector<char *> argv = {const_cast<char *>("morlan")};
        for (const std::string &arg : c.args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        // The terminating null is left out of the count passed below: for --diagnose alone the
        // vector holds three entries and argc is 2.
        argv.push_back(nullptr);
        std::string joined;
        for (const std::string &arg : c.args)
            joined += arg + " ";
        EXPECT_EQ(IsDiagnoseRun(static_cast<int>(argv.size() - 1), argv.data()), c.diagnosis) << joined;
    }
}

struct ReleaseCase {
    const char *text;
    const char *key;
    // Counts the terminator: size 4 cuts 17.0.9 to "17." and still reports the key as found.
    size_t size;
    bool found;
    const char *value;
};

TEST(DiagnoseRelease, ReadsAKeysValueWithoutItsQuotes)
{
    // A key matches only at the start of a line and directly before "=", so JAVA_VERSION passes
    // over JAVA_VERSION_DATE. The first of two equal keys wins, and the last line needs no
    // newline.
    const ReleaseCase cases[] = {
        {"JAVA_VERSION=\"17.0.9\"\nOS_ARCH=\"amd64\"\n", "OS_ARCH", 64, true, "amd64"},
        {"JAVA_VERSION_DATE=\"2023\"\nJAVA_VERSION=\"25\"", "JAVA_VERSION", 64, true, "25"},
        {"OS_ARCH=aarch64", "OS_ARCH", 64, true, "aarch64"},
        {"OS_ARCH=\"", "OS_ARCH", 64, true, ""},
        {"OS_ARCH=\"\"", "OS_ARCH", 64, true, ""},
        {"OS_ARCH=\"x86_64\"\nOS_ARCH=\"other\"", "OS_ARCH", 64, true, "x86_64"},
        {"JAVA_VERSION=\"17.0.9\"", "JAVA_VERSION", 4, true, "17."},
        {" OS_ARCH=\"amd64\"", "OS_ARCH", 64, false, ""},
        {"OS_ARCH", "OS_ARCH", 64, false, ""},
        {"", "OS_ARCH", 64, false, ""},
    };
    for (const ReleaseCase &c : cases) {
        // The sentinel shows that a failed lookup leaves the caller's buffer untouched.
        char value[64] = "unchanged";
        // A row with a larger size would let ReleaseValue write past this array.
        ASSERT_LE(c.size, sizeof value);
        EXPECT_EQ(ReleaseValue(c.text, c.key, value, c.size), c.found) << c.text;
        EXPECT_STREQ(value, c.found ? c.value : "unchanged") << c.text;
    }
}

TEST(DiagnoseRelease, NamesTheArchitectureAsTheElfMachine)
{
    EXPECT_STREQ(ReleaseArchMachine("amd64"), ElfMachineName(EM_X86_64));
    EXPECT_STREQ(ReleaseArchMachine("x86_64"), "x86-64");
    EXPECT_STREQ(ReleaseArchMachine("aarch64"), "AArch64");
    EXPECT_STREQ(ReleaseArchMachine("i386"), ElfMachineName(EM_386));
    EXPECT_EQ(ReleaseArchMachine("sparc"), nullptr);
    EXPECT_EQ(ReleaseArchMachine(""), nullptr);
    EXPECT_EQ(ElfMachineName(0xfffe), nullptr);
}

} // namespace
