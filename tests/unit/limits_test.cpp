// The launcher's 4096-byte path buffers at their exact limits, in process:
// each path one below, at and one above what its buffer holds, built from
// real directories, some deeper than any single path may spell. Where a path
// would be cut to fit, a decoy file waits at the cut spelling, so that a cut
// path that were used would be caught finding it. Also PATH and search
// lists of 100,000 elements and of a megabyte, and the whole launcher with
// megabyte environment values, which no exec would hand it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "harness.h"
#include "unit_support.h"
#include "java.h"

namespace {

using unit_test::Restore;
using unit_test::ScopedEnv;
using unit_test::Stderr;
using unit_test::Stdout;
using unit_test::Taken;

using morlan_test::Image;
using morlan_test::ReadFile;
using morlan_test::RecordValue;
using morlan_test::TempDir;
using morlan_test::TestVmDir;
using morlan_test::CanonicalPath;
using morlan_test::RemoveAt;
using morlan_test::WriteFile;

// Length of the next directory name on the way to `length` characters, so
// that no name exceeds what the file system takes and none is left empty.
size_t NextName(size_t current, size_t length)
{
    size_t remaining = length - current;
    return remaining <= 201 ? remaining - 1 : remaining == 202 ? 199 : 200;
}

// A directory whose path has exactly `length` (at most 4095) characters.
std::string DeepDir(const std::string &base, size_t length)
{
    mkdir(base.c_str(), 0755);
    std::string path = base;
    while (path.size() < length) {
        path += "/" + std::string(NextName(path.size(), length), 'd');
        mkdir(path.c_str(), 0755);
    }
    EXPECT_EQ(path.size(), length);
    return path;
}

// A temporary directory that may hold trees deeper than a path may spell.
class DeepTemp {
public:
    DeepTemp() : root_(CanonicalPath(tmp_.path())) {}
    DeepTemp(const DeepTemp &) = delete;
    DeepTemp &operator=(const DeepTemp &) = delete;
    const std::string &root() const { return root_; }

private:
    TempDir tmp_;
    std::string root_;
};

// Makes the current directory one whose canonical path has `length`
// characters (any length), stepping down by relative names; restores the
// old one on destruction.
class DeepCwd {
public:
    DeepCwd(const std::string &base, size_t length) : saved_(open(".", O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ(chdir(base.c_str()), 0);
        for (size_t current = base.size(); current < length;) {
            std::string name(NextName(current, length), 'd');
            mkdir(name.c_str(), 0755);
            EXPECT_EQ(chdir(name.c_str()), 0) << current;
            current += 1 + name.size();
        }
    }
    ~DeepCwd()
    {
        EXPECT_EQ(fchdir(saved_), 0);
        close(saved_);
    }
    DeepCwd(const DeepCwd &) = delete;
    DeepCwd &operator=(const DeepCwd &) = delete;

    // A file below the current directory, by a relative name.
    static void Put(const std::string &rel, int mode)
    {
        size_t slash = rel.rfind('/');
        if (slash != std::string::npos)
            mkdir(rel.substr(0, slash).c_str(), 0755);
        int fd = open(rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        EXPECT_GE(fd, 0) << rel;
        close(fd);
    }

private:
    int saved_;
};

// A file at `path` (at most 4095 characters), its directories made first.
void Put(const std::string &path, const std::string &content = "", int mode = 0755)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    WriteFile(path, content, mode);
}

// ---- the executable: Resolve's candidate, the current directory, PATH ----

// dir '/' program may be 4096 characters; the system takes 4095 of them.
TEST(LimitsFindExecName, PathCandidatesUpToTheJoinLimitThenTheNextElement)
{
    DeepTemp tmp;
    Put(tmp.root() + "/second/p");
    for (size_t candidate : {4094u, 4095u, 4096u, 4097u}) {
        std::string dir = DeepDir(tmp.root(), candidate - 2);
        if (candidate <= 4095)
            Put(dir + "/p");
        ScopedEnv path("PATH", dir + ":" + tmp.root() + "/second");
        std::string expected = candidate <= 4095 ? dir + "/p" : tmp.root() + "/second/p";
        EXPECT_EQ(Taken(FindExecName("p")), expected) << candidate;
    }
}

TEST(LimitsFindExecName, AbsoluteArgv0UpToTheSystemLimit)
{
    DeepTemp tmp;
    for (size_t length : {4094u, 4095u, 4096u, 4097u}) {
        std::string dir = DeepDir(tmp.root(), length - 2);
        std::string program = dir + "/p";
        if (length <= 4095)
            Put(program);
        EXPECT_EQ(Taken(FindExecName(program.c_str())), length <= 4095 ? program : "(null)") << length;
    }
}

// getcwd is asked with 4098 bytes: it answers up to 4097 characters, and
// the candidate joined to that must still fit Resolve's 4096.
TEST(LimitsFindExecName, RelativeArgv0FromDeepCurrentDirectories)
{
    DeepTemp tmp;
    for (size_t cwdLength : {4090u, 4091u, 4092u, 4096u, 4097u, 4098u, 5000u}) {
        DeepCwd cwd(tmp.root(), cwdLength);
        DeepCwd::Put("b/p", 0755);
        std::string found = Taken(FindExecName("b/p"));
        if (cwdLength + 4 <= 4095) {
            char here[PATH_MAX];
            ASSERT_NE(getcwd(here, sizeof here), nullptr);
            EXPECT_EQ(found, std::string(here) + "/b/p") << cwdLength;
        } else {
            EXPECT_EQ(found, "(null)") << cwdLength;
        }
    }
}

// A relative element is joined to the current directory in 4097 bytes; one
// that does not fit, or whose candidate would not, is passed over.
TEST(LimitsFindExecName, RelativeElementsOfADeepDirectoryAreJoinedWithinTheirBuffer)
{
    DeepTemp tmp;
    Put(tmp.root() + "/second/p");
    for (size_t cwdLength : {4088u, 4089u, 4090u, 4092u, 4093u, 4097u, 4098u}) {
        DeepCwd cwd(tmp.root(), cwdLength);
        DeepCwd::Put("rel/p", 0755);
        ScopedEnv path("PATH", "rel:" + tmp.root() + "/second");
        std::string found = Taken(FindExecName("p"));
        if (cwdLength + 6 <= 4095)
            EXPECT_EQ(found.substr(found.size() - 6), "/rel/p") << cwdLength;
        else
            EXPECT_EQ(found, tmp.root() + "/second/p") << cwdLength;
    }
}

TEST(LimitsFindExecName, HundredThousandElementsAndMegabyteValues)
{
    DeepTemp tmp;
    Put(tmp.root() + "/last/p");
    std::string many;
    for (int i = 0; i < 99999; i++)
        many += i % 3 == 0 ? ":" : "/nonexistent/e" + std::to_string(i) + ":";
    {
        ScopedEnv path("PATH", many + tmp.root() + "/last");
        EXPECT_EQ(Taken(FindExecName("p")), tmp.root() + "/last/p");
        EXPECT_EQ(Taken(FindExecName("q")), "(null)");
    }
    {
        std::string megabyte = "/nonexistent/e:";
        while (megabyte.size() < (1u << 20))
            megabyte += megabyte;
        ScopedEnv path("PATH", megabyte + tmp.root() + "/last");
        EXPECT_EQ(Taken(FindExecName("p")), tmp.root() + "/last/p");
    }
    for (const std::string &element : {"/" + std::string(1u << 20, 'x'), std::string(1u << 20, 'x')}) {
        ScopedEnv path("PATH", element + ":" + tmp.root() + "/last");
        EXPECT_EQ(Taken(FindExecName("p")), tmp.root() + "/last/p") << element.substr(0, 2);
    }
}

// ---- the runtime home ----

// home/lib/i386/libjava.so (or home/jre/lib/...) must fit 4096 bytes. Past
// that, a file at the probe cut to 4095 characters must not count.
TEST(LimitsJrePath, ProbeUpToItsBufferThenNotFound)
{
    const struct {
        const char *layout;
        size_t home;
    } rows[] = {{"", 4074}, {"", 4075}, {"", 4076}, {"/jre", 4070}, {"/jre", 4071}, {"/jre", 4072}};
    for (const auto &row : rows) {
        DeepTemp tmp;
        std::string home = DeepDir(tmp.root(), row.home);
        std::string probe = home + row.layout + "/lib/i386/libjava.so";
        Put(probe.size() <= 4095 ? probe : probe.substr(0, 4095));
        std::string exec = home + "/bin/tool";
        Restore<char *> name(execname, exec.data());
        char dir[MAXPATHLEN];
        bool found = false;
        std::string out, err = Stderr([&] { out = Stdout([&] {
            Restore<char> debug(_launcher_debug, 1);
            found = GetJREPath(dir, sizeof dir, "i386");
        }); });
        if (probe.size() <= 4095) {
            EXPECT_TRUE(found) << row.layout << row.home;
            EXPECT_EQ(std::string(dir), home + row.layout);
            EXPECT_EQ(out, "JRE path is " + home + row.layout + "\n");
            EXPECT_EQ(err, "");
        } else {
            EXPECT_FALSE(found) << row.layout << row.home;
            EXPECT_EQ(err, "Error: could not find libjava.so\n");
        }
    }
}

// ---- the VM library ----

TEST(LimitsJvmPath, LibraryPathUpToTheBufferThenNotFound)
{
    for (bool alternate : {false, true}) {
        for (size_t length : {4094u, 4095u, 4096u}) {
            DeepTemp tmp;
            // runtime/lib/i386/server/libjvm.so, or alternate/libjvm.so.
            size_t tail = alternate ? strlen("/libjvm.so") : strlen("/lib/i386/server/libjvm.so");
            std::string base = DeepDir(tmp.root(), length - tail);
            std::string library = base + (alternate ? "/libjvm.so" : "/lib/i386/server/libjvm.so");
            Put(library.size() <= 4095 ? library : library.substr(0, 4095));
            std::string type = alternate ? base : "server";
            char buffer[MAXPATHLEN + 16];
            memset(buffer, '#', sizeof buffer);
            bool found = GetJVMPath(base.c_str(), type.c_str(), buffer, MAXPATHLEN, "i386");
            EXPECT_EQ(found, length <= 4095) << alternate << length;
            EXPECT_EQ(std::string(buffer), library.substr(0, 4095)) << alternate << length;
            for (size_t i = MAXPATHLEN; i < sizeof buffer; i++)
                ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
        }
    }
}

// ---- the runtime search ----

// The versions file of a runtime directory at the limit is read; one
// character further its path would be cut, and the decoy at the cut
// spelling is not read.
TEST(LimitsRuntimeSearch, VersionsFileUpToTheBufferThenPassedOver)
{
    for (size_t runtime : {4073u, 4074u, 4075u}) {
        DeepTemp tmp;
        Put(tmp.root() + "/rt17/bin/java");
        std::string rt = DeepDir(tmp.root(), runtime);
        std::string launcherDir = rt + "/bin";
        mkdir(launcherDir.c_str(), 0755);
        std::string file = rt + "/lib/zoltversions.txt";
        Put(file.size() <= 4095 ? file : file.substr(0, 4095), "1.7=" + tmp.root() + "/rt17\n", 0644);

        Restore<char *> dir(JavaJREDir, launcherDir.data());
        Restore<char> debug(_launcher_debug, 1);
        ScopedEnv path("JAVA_VERSION_PATH", "");
        ManifestSummary summary{};
        std::string required = "1.7+";
        summary.versionSpec = required.data();
        std::string found;
        std::string out = Stdout([&] { found = Taken(LocateJREIn(&summary, "/nonexistent")); });
        if (file.size() <= 4095) {
            EXPECT_EQ(found, tmp.root() + "/rt17") << runtime;
            EXPECT_NE(out.find("Parsing " + file + "\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(found, "(null)") << runtime;
            EXPECT_NE(out.find("File " + file + " not found\n"), std::string::npos) << out;
        }
    }
}

// dir/name/bin/java with its terminator must fit 4096 bytes.
TEST(LimitsRuntimeSearch, SanityCheckUpToTheBufferThenFalse)
{
    for (size_t dirLength : {4081u, 4082u, 4083u}) {
        DeepTemp tmp;
        std::string dir = DeepDir(tmp.root(), dirLength);
        std::string java = dir + "/jre/bin/java";
        Put(java.size() <= 4095 ? java : java.substr(0, 4095));
        EXPECT_EQ(CheckSanity(dir.c_str(), "jre"), java.size() <= 4095) << dirLength;
    }
}

// In a directory at the limit, a runtime whose name leaves no room is no
// candidate, even when it is the later release.
TEST(LimitsRuntimeSearch, SearchDirectoryEntriesThatDoNotFitArePassedOver)
{
    DeepTemp tmp;
    std::string dir = DeepDir(tmp.root(), 4079);
    Put(dir + "/jre1.7/bin/java");  // 4095 characters
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(mkdirat(fd, "jre1.7.1", 0755), 0);
    ASSERT_EQ(mkdirat(fd, "jre1.7.1/bin", 0755), 0);
    close(openat(fd, "jre1.7.1/bin/java", O_WRONLY | O_CREAT, 0755));
    close(fd);
    ManifestSummary summary{};
    std::string required = "1.7+";
    summary.versionSpec = required.data();
    EXPECT_EQ(Taken(ProcessDir(&summary, dir.c_str())), dir + "/jre1.7");

    std::string shorter = DeepDir(tmp.root() + "/s", 4077);
    Put(shorter + "/jre1.7/bin/java");
    Put(shorter + "/jre1.7.1/bin/java");
    EXPECT_EQ(Taken(ProcessDir(&summary, shorter.c_str())), shorter + "/jre1.7.1");
}

// A megabyte of HOME or JAVA_VERSION_PATH, and 100,000 search directories.
TEST(LimitsRuntimeSearch, MegabyteSearchListsAndAHundredThousandDirectories)
{
    DeepTemp tmp;
    std::string search = tmp.root() + "/search";
    Put(search + "/jre1.7.0/bin/java");
    std::string launcherDir = tmp.root() + "/rt/bin";
    Put(launcherDir + "/tool");
    Restore<char *> dir(JavaJREDir, launcherDir.data());
    auto locate = [](const char *systemDir) {
        ManifestSummary summary{};
        std::string required = "1.7+";
        summary.versionSpec = required.data();
        return Taken(LocateJREIn(&summary, systemDir));
    };
    std::string found = search + "/jre1.7.0";

    std::string many;
    for (int i = 0; i < 100000; i++)
        many += "/nonexistent/s" + std::to_string(i) + ":";
    const struct {
        const char *name;
        std::optional<std::string> versionPath;
        std::optional<std::string> home;
        std::string expected;
    } rows[] = {
        {"empty elements", std::string(1u << 20, ':') + search, std::nullopt, found},
        {"one huge element", "/" + std::string(1u << 20, 'j'), std::nullopt, "(null)"},
        {"hundred thousand directories", many + search, std::nullopt, found},
        {"huge home, then the system directory", std::nullopt, "/" + std::string(1u << 20, 'h'), found},
    };
    for (const auto &row : rows) {
        ScopedEnv versionPath("JAVA_VERSION_PATH", row.versionPath);
        ScopedEnv home("HOME", row.home);
        EXPECT_EQ(locate(search.c_str()), row.expected) << row.name;
    }
}

// The launcher directory of the executable: its absolute path, a relative
// one joined to the current directory, or a PATH candidate must fit 4096
// bytes; otherwise JavaJREDir stays as it was.
TEST(LimitsBuildJREDir, ExecutablePathsUpToTheBufferThenUnchanged)
{
    DeepTemp tmp;
    std::string unchanged = "unchanged";
    for (size_t length : {4094u, 4095u, 4096u}) {
        std::string dir = DeepDir(tmp.root(), length - 5);
        std::string exec = dir + "/tool";
        if (length <= 4095)
            Put(exec);
        Restore<char *> saved(JavaJREDir, unchanged.data());
        ScopedEnv path("PATH", tmp.root());
        BuildJREDir(exec.c_str());
        EXPECT_EQ(std::string(JavaJREDir), length <= 4095 ? dir : unchanged) << length;
    }
    for (size_t cwdLength : {4087u, 4088u, 4089u}) {
        DeepCwd cwd(tmp.root(), cwdLength);
        DeepCwd::Put("x/tool", 0755);
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        Restore<char *> saved(JavaJREDir, unchanged.data());
        BuildJREDir("x/tool");
        EXPECT_EQ(std::string(JavaJREDir), cwdLength + 7 <= 4095 ? std::string(here) + "/x" : unchanged)
            << cwdLength;
    }
    Put(tmp.root() + "/second/tool");
    for (const char *slash : {"", "/"}) {
        for (size_t candidate : {4094u, 4095u, 4096u}) {
            std::string element = DeepDir(tmp.root() + "/p", candidate - 5);
            if (candidate <= 4095)
                Put(element + "/tool");
            Restore<char *> saved(JavaJREDir, unchanged.data());
            ScopedEnv path("PATH", element + slash + ":" + tmp.root() + "/second");
            BuildJREDir("tool");
            EXPECT_EQ(std::string(JavaJREDir), candidate <= 4095 ? element : tmp.root() + "/second")
                << candidate << slash;
        }
    }
}

// A short path through a link to a target too deep to spell canonically
// keeps its own spelling.
TEST(LimitsBuildJREDir, LinkToATargetPastTheLimitKeepsItsSpelling)
{
    DeepTemp tmp;
    std::string unchanged = "unchanged";
    {
        DeepCwd cwd(tmp.root(), 4200);
        DeepCwd::Put("bin/tool", 0755);
        char target[PATH_MAX];
        ASSERT_EQ(getcwd(target, sizeof target), nullptr) << "the target must be past the limit";
    }
    // Two relative links, the second inside the first's target, since no
    // link text may spell the whole way either.
    std::string first, second;
    size_t current = tmp.root().size();
    while (current < 4200) {
        std::string name(NextName(current, 4200), 'd');
        std::string &part = first.size() < 2000 ? first : second;
        part += (part.empty() ? "" : "/") + name;
        current += 1 + name.size();
    }
    ASSERT_EQ(symlink(first.c_str(), (tmp.root() + "/l0").c_str()), 0);
    ASSERT_EQ(symlink(second.c_str(), (tmp.root() + "/l0/l1").c_str()), 0);
    std::string exec = tmp.root() + "/l0/l1/bin/tool";
    Restore<char *> saved(JavaJREDir, unchanged.data());
    BuildJREDir(exec.c_str());
    EXPECT_EQ(std::string(JavaJREDir), tmp.root() + "/l0/l1/bin");
}

// ---- the message catalogue ----

// The launcher directory and the longest name, 29 bytes with its "/" and
// terminator, must fit: in the locale C.UTF-8 that name is 28 characters
// long, so at the limit it fills the 4096 bytes exactly.
TEST(LimitsMessageFile, LauncherDirectoryUpToTheLongestNameThenNoCatalogue)
{
    std::string locale = setlocale(LC_CTYPE, nullptr);
    bool haveLocale = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    setlocale(LC_CTYPE, locale.c_str());
    if (!haveLocale)
        MORLAN_SKIP_FOR_WANT_OF("no C.UTF-8 locale");
    for (size_t length : {4066u, 4067u, 4068u}) {
        DeepTemp tmp;
        std::string dir = DeepDir(tmp.root(), length);
        if (length + 28 <= 4095)
            Put(dir + "/launcher_C.UTF-8.properties", "usage=x\n", 0644);
        Put(dir + "/launcher.properties", "usage=x\n", 0644);
        ScopedEnv all("LC_ALL", "C.UTF-8");
        Restore<char *> name(execname, nullptr);
        Restore<char *> launcherDir(JavaJREDir, dir.data());
        char path[MAXPATHLEN + 16];
        memset(path, '#', sizeof path);
        const char *found = GetMessageFile(path, MAXPATHLEN);
        setlocale(LC_CTYPE, locale.c_str());
        if (length <= 4067) {
            ASSERT_NE(found, nullptr) << length;
            EXPECT_EQ(std::string(found), dir + "/launcher_C.UTF-8.properties");
        } else {
            EXPECT_EQ(found, nullptr) << length;
        }
        for (size_t i = MAXPATHLEN; i < sizeof path; i++)
            ASSERT_EQ(path[i], '#') << "written past the buffer at " << i;
    }
}

// ---- the whole launcher with megabyte environment values ----

// An extended regular expression that matches `text` literally.
std::string Literally(const std::string &text)
{
    std::string pattern;
    for (char c : text) {
        if (strchr("\\.[]()*+?{}|^$", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Runs the launcher's entry in this (forked) process as a fresh process
// would start it: its state as at start, the executable known to be the
// image's, an environment of PATH, the record and `name`=`value` alone, and
// standard output joined to standard error, which the death test reads.
[[noreturn]] void RunWholeLauncher(const Image &image, const std::string &record, const char *name,
                                   const std::string &value, std::vector<std::string> args)
{
    clearenv();
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    setenv("TESTVM_RECORD", record.c_str(), 1);
    setenv(name, value.c_str(), 1);
    static std::string exe;
    exe = image.exe();
    ResetLauncherState();
    execname = exe.data();
    fflush(stdout);
    dup2(2, 1);
    args.insert(args.begin(), exe);
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    exit(morlan_entry(int(args.size()), argv.data()));
}

// Linux hands no single environment string over 128 KiB to a new process,
// so a megabyte value reaches the launcher only this way. Each variable it
// reads, at a megabyte, gives the result the launcher's design gives.
TEST(LimitsWholeLauncherDeathTest, MegabyteValuesOfTheVariablesTheLauncherReads)
{
    const size_t megabyte = 1u << 20;
    TempDir tmp;
    std::string root = CanonicalPath(tmp.path());
    Image image;
    WriteFile(image.path("bin/launcher_en.properties"), "usage=English usage\n");
    WriteFile(root + "/search/jre1.7.0/bin/java", "#!/bin/sh\necho re-executed\n", 0755);
    std::string paths;
    while (paths.size() < megabyte)
        paths += "/nonexistent/bin:";
    const struct {
        const char *name;
        std::string value;
        std::vector<std::string> args;
        int status;
        std::string output;  // an extended regular expression
        bool toolRuns;
    } rows[] = {
        // Not searched while the link of the process is readable.
        {"PATH", paths + "/usr/bin", {"core.dmp"}, 0, "^$", true},
        // Read only for a version requirement.
        {"HOME", "/" + std::string(megabyte, 'h'), {"core.dmp"}, 0, "^$", true},
        // The runtime is found, but no exec can take this environment along.
        {"JAVA_VERSION_PATH", std::string(megabyte, ':') + root + "/search", {"-version:1.7+", "core.dmp"}, 1,
         "^execv\\(\\): Argument list too long\nExec of " + Literally(root + "/search/jre1.7.0/bin/java") +
             " failed\n$",
         false},
        {"_JAVA_LAUNCHER_DEBUG", std::string(megabyte, 'd'), {"core.dmp"}, 0, "^----_JAVA_LAUNCHER_DEBUG----\n", true},
        {"JDK_ALTERNATE_VM", std::string(megabyte, 'v'), {"core.dmp"}, 4,
         "^Error: no `v+' JVM at `" + Literally(image.home() + "/lib/i386/") + "v+'\\.\n$", false},
        // No locale of that name: the catalogue is chosen as for "en".
        {"LANG", "de_DE." + std::string(megabyte, 'l'), {"-J-help"}, 0, "^English usage\n$", false},
        {"LC_ALL", "de_DE." + std::string(megabyte, 'l'), {"-J-help"}, 0, "^English usage\n$", false},
    };
    for (const auto &row : rows) {
        std::string record = root + "/" + row.name + ".rec";
        EXPECT_EXIT(RunWholeLauncher(image, record, row.name, row.value, row.args),
                    testing::ExitedWithCode(row.status), row.output)
            << row.name;
        std::string ran = RecordValue(ReadFile(record), "main.class").value_or("(none)");
        EXPECT_EQ(ran, row.toolRuns ? "com/zolt/jvm/k4/dump/extract/Main" : "(none)") << row.name;
    }
}

} // namespace
