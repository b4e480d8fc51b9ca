// Limits and faults, with real processes: paths at the 4096-byte limits of
// the launcher's buffers (laid out in trees deeper than any single path may
// spell), the launcher's allocations failing one at a time, environment
// values and argument vectors as large as Linux passes, every byte value in
// the places the launcher reads itself, and outside text full of printf
// directives in every message that quotes it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>

#include "harness.h"

using namespace morlan_test;

namespace {

constexpr const char *kFatal = "com/zolt/jvm/k4/dump/extract/MorlanFatalException";
const std::string kNoRuntime = "Error: could not find libjava.so\nError: could not find Java 2 Runtime Environment.\n";
const std::string kOutOfMemory = "malloc: Cannot allocate memory\n";
// Text that printf would act on, and so must never meet as a format.
const std::string kDirectives = "%n%s%x%p%%%1%2";

bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string SupportLibraryDir()
{
    std::string lib = SupportLibrary();
    return lib.substr(0, lib.rfind('/'));
}

// A directory whose canonical path has exactly `length` characters, made
// level by level below `base` (canonical, existing) with the *at() calls,
// because no single path may spell it. path() reaches it through a chain of
// short relative links inside the tree; files go in with put() and link().
// A length equal to base's makes base itself the directory.
class DeepTree {
public:
    DeepTree(const std::string &base, size_t length) : canonical_(base), path_(base)
    {
        baseFd_ = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        int fd = dup(baseFd_);
        int linkDirFd = dup(baseFd_);
        std::string linkTarget;
        while (canonical_.size() < length) {
            size_t remaining = length - canonical_.size();
            size_t take = remaining <= 201 ? remaining - 1 : remaining == 202 ? 199 : 200;
            std::string name(take, 'd');
            mkdirat(fd, name.c_str(), 0755);
            int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            if (first_.empty())
                first_ = name;
            close(fd);
            fd = next;
            canonical_ += "/" + name;
            linkTarget += (linkTarget.empty() ? "" : "/") + name;
            if (linkTarget.size() > 3000 || canonical_.size() >= length) {
                std::string linkName = "l" + std::to_string(links_++);
                symlinkat(linkTarget.c_str(), linkDirFd, linkName.c_str());
                if (links_ == 1)
                    firstLink_ = linkName;
                path_ += "/" + linkName;
                close(linkDirFd);
                linkDirFd = dup(fd);
                linkTarget.clear();
            }
        }
        close(linkDirFd);
        bottomFd_ = fd;
        EXPECT_EQ(canonical_.size(), length);
    }

    ~DeepTree()
    {
        close(bottomFd_);
        if (!firstLink_.empty())
            unlinkat(baseFd_, firstLink_.c_str(), 0);
        if (!first_.empty())
            RemoveAt(baseFd_, first_);
        close(baseFd_);
    }

    DeepTree(const DeepTree &) = delete;
    DeepTree &operator=(const DeepTree &) = delete;

    const std::string &path() const { return path_; }
    // The real spelling; longer than a system call takes once past 4095.
    const std::string &canonical() const { return canonical_; }

    void put(const std::string &rel, const std::string &content, int mode = 0644) const
    {
        makeParents(rel);
        int fd = openat(bottomFd_, rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
        fchmod(fd, mode);
        close(fd);
    }

    void link(const std::string &target, const std::string &rel) const
    {
        makeParents(rel);
        ASSERT_EQ(symlinkat(target.c_str(), bottomFd_, rel.c_str()), 0) << rel;
    }

private:
    void makeParents(const std::string &rel) const
    {
        for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
            mkdirat(bottomFd_, rel.substr(0, at).c_str(), 0755);
    }

    std::string canonical_;
    std::string path_;
    std::string first_;
    std::string firstLink_;
    int links_ = 0;
    int baseFd_ = -1;
    int bottomFd_ = -1;
};

// The files of a runtime image, as the harness's Image lays them out, at
// the bottom of `tree`.
void LayOutImage(const DeepTree &tree, const std::string &jvmCfg = "-server KNOWN\n")
{
    tree.put("bin/morlan", ReadFile(LauncherBinary()), 0755);
    tree.link(SupportLibrary(), "lib/i386/jli/libjli.so");
    tree.put("lib/i386/jvm.cfg", jvmCfg);
    tree.link(TestVmDir() + "/libjvm.so", "lib/i386/server/libjvm.so");
    tree.put("lib/i386/libjava.so", "");
    tree.link(ToolJar(), "lib/zoltorbtools.jar");
}

bool Has(const std::vector<std::string> &values, const std::string &value)
{
    for (const auto &v : values)
        if (v == value)
            return true;
    return false;
}

struct Outcome : Record {
    RunResult run;

    bool recorded() const { return !text.empty(); }
    bool toolRan() const { return value("main.class") == "com/zolt/jvm/k4/dump/extract/Main"; }
};

// One run with the test JVM's record switched on.
Outcome Launch(const std::string &program, const std::vector<std::string> &args, Env env,
            RunOptions options = RunOptions())
{
    TempDir dir;
    env["TESTVM_RECORD"] = dir / "record";
    options.timeoutSeconds = 120;
    Outcome o;
    o.run = RunProcess(program, args, env, options);
    o.load(ReadFile(dir / "record"));
    EXPECT_FALSE(o.run.timedOut);
    EXPECT_EQ(o.run.signal, 0) << o.run.err.substr(0, 2000);
    EXPECT_EQ(o.values("misuse"), std::vector<std::string>{});
    return o;
}

Outcome Launch(const Image &image, const std::vector<std::string> &args, const Env &extra = {})
{
    Env env = BaseEnv();
    for (const auto &[key, value] : extra)
        env[key] = value;
    return Launch(image.exe(), args, env);
}

// Every byte value but NUL, in order; `without` lists bytes to leave out.
std::string AllBytes(const std::string &without = "")
{
    std::string bytes;
    for (int b = 1; b < 256; b++)
        if (without.find(char(b)) == std::string::npos)
            bytes += char(b);
    return bytes;
}

// ---- the executable's own path ----

// The link of the process is read into 4096 bytes, but the kernel gives no
// link text of 4096 characters or more: past that only argv[0] can say where
// the launcher is. argv[0] names the image through its short links, so a run
// that succeeds is one that used it.
TEST(LimitsExecutable, LinkOfTheProcessUpToItsLimitThenArgv0)
{
    const struct {
        size_t exeLength;
        bool linkReadable;
    } rows[] = {{4094, true}, {4095, true}, {4096, false}};
    for (const auto &row : rows) {
        TempDir tmp;
        DeepTree home(CanonicalPath(tmp.path()), row.exeLength - strlen("/bin/morlan"));
        LayOutImage(home);
        ASSERT_EQ((home.canonical() + "/bin/morlan").size(), row.exeLength);
        Env env = BaseEnv();
        // With the link unreadable the loader cannot expand $ORIGIN either.
        env["LD_LIBRARY_PATH"] = SupportLibraryDir();
        Outcome o = Launch(home.path() + "/bin/morlan", {"core.dmp"}, env);
        if (row.linkReadable) {
            // Taken from the link, the home is too long for the runtime probe.
            EXPECT_EQ(o.run.status, 2) << row.exeLength;
            EXPECT_EQ(o.run.err, kNoRuntime) << row.exeLength;
            EXPECT_FALSE(o.toolRan());
        } else {
            EXPECT_EQ(o.run.status, 0) << o.run.err;
            EXPECT_EQ(o.run.err, "");
            EXPECT_TRUE(o.toolRan());
            EXPECT_EQ(o.values("create.option").at(kJvmOutputOptions.size()), "-Dapplication.home=" + home.path());
        }
        EXPECT_EQ(o.run.out, "");
    }
}

// With the link unreadable and a bare argv[0], the launcher searches PATH
// as a shell would: here through 99,999 empty elements (each the current
// directory) to the last one.
TEST(LimitsExecutable, BareArgv0IsFoundThroughAHundredThousandPathElements)
{
    TempDir tmp;
    DeepTree home(CanonicalPath(tmp.path()), 4200);
    LayOutImage(home);
    Env env = BaseEnv();
    env["LD_LIBRARY_PATH"] = SupportLibraryDir();
    env["PATH"] = std::string(99999, ':') + home.path() + "/bin";
    RunOptions options;
    options.argv0 = "morlan";
    options.cwd = tmp.path();
    Outcome o = Launch(home.path() + "/bin/morlan", {"core.dmp"}, env, options);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, "");
    EXPECT_TRUE(o.toolRan());
    EXPECT_EQ(o.values("create.option").at(kJvmOutputOptions.size()), "-Dapplication.home=" + home.path());
}

// A relative argv[0] is joined to the current directory, whose canonical
// spelling here makes the candidate exactly 4096 characters: within the
// join's limit, but no system call takes it, so nothing is found.
TEST(LimitsExecutable, RelativeArgv0FromADirectoryAtTheLimitIsNotFound)
{
    TempDir tmp;
    DeepTree home(CanonicalPath(tmp.path()), 4096 - strlen("/bin/morlan"));
    LayOutImage(home);
    Env env = BaseEnv();
    env["LD_LIBRARY_PATH"] = SupportLibraryDir();
    RunOptions options;
    options.argv0 = "bin/morlan";
    options.cwd = home.path();
    Outcome o = Launch(home.path() + "/bin/morlan", {"core.dmp"}, env, options);
    EXPECT_EQ(o.run.status, 2);
    EXPECT_EQ(o.run.err, kNoRuntime);
    EXPECT_FALSE(o.toolRan());
}

// ---- the VM library's path ----

// An alternate VM directory joined to "/libjvm.so" must fit the 4096-byte
// buffer with its terminator; one character more and the cut path is
// reported as where no JVM was found.
TEST(LimitsVmPath, AlternateVmDirectoryUpToTheBufferThenNotFound)
{
    TempDir tmp;
    std::string base = CanonicalPath(tmp.path());
    for (size_t length : {4084u, 4085u, 4086u}) {
        DeepTree dir(base, length);
        std::string jvm = dir.canonical() + "/libjvm.so";
        if (jvm.size() <= 4095)
            dir.link(TestVmDir() + "/libjvm.so", "libjvm.so");
        Image image;
        Outcome o = Launch(image, {"-J-XXaltjvm=" + dir.canonical(), "core.dmp"});
        if (length <= 4085) {
            EXPECT_EQ(o.run.status, 0) << length << ": " << o.run.err;
            EXPECT_TRUE(o.toolRan()) << length;
        } else {
            EXPECT_EQ(o.run.status, 4);
            EXPECT_EQ(o.run.err, "Error: no `" + dir.canonical() + "' JVM at `" + jvm.substr(0, 4095) + "'.\n");
            EXPECT_FALSE(o.toolRan());
        }
    }
}

// ---- re-execution of another runtime ----

std::string RecordingScript(const std::string &record)
{
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + "'\necho re-executed\n";
}

// The canonical runtime directory takes "/bin/java" and the terminator
// within 4096 bytes: up to 4086 characters it is executed, from 4087 it is
// refused, and past 4095 it cannot even be resolved.
TEST(LimitsReExec, RuntimeDirectoryUpToTheProgramPathLimit)
{
    const struct {
        size_t length;
        const char *outcome;  // "exec", "refused" or "unresolved"
    } rows[] = {{4085, "exec"}, {4086, "exec"}, {4087, "refused"}, {4095, "refused"}, {4096, "unresolved"}};
    for (const auto &row : rows) {
        TempDir tmp;
        std::string record = CanonicalPath(tmp.path()) + "/exec.rec";
        DeepTree rt(CanonicalPath(tmp.path()), row.length);
        rt.put("bin/java", RecordingScript(record), 0755);
        Image image;
        WriteFile(image.path("lib/zoltversions.txt"), "1.7=" + rt.path() + "\n");
        Env env = BaseEnv();
        env["JAVA_VERSION_PATH"] = "";
        Outcome o = Launch(image, {"-version:1.7+", "core.dmp"}, env);
        std::string outcome = row.outcome;
        if (outcome == "exec") {
            EXPECT_EQ(o.run.status, 0) << row.length << ": " << o.run.err;
            EXPECT_EQ(o.run.out, "re-executed\n") << row.length;
            EXPECT_EQ(Lines(ReadFile(record)), (std::vector<std::string>{rt.canonical() + "/bin/java", "core.dmp"}))
                << row.length;
        } else {
            EXPECT_EQ(o.run.status, 1) << row.length;
            EXPECT_EQ(o.run.err, outcome == "refused" ? "Path length exceeds maximum length (PATH_MAX)\n"
                                                      : "Unable to resolve " + rt.path() + "\n")
                << row.length;
            EXPECT_EQ(o.run.out, "");
            EXPECT_EQ(access(record.c_str(), F_OK), -1) << "nothing may run";
        }
        EXPECT_FALSE(o.toolRan());
    }
}

// ---- the message catalogue ----

// The catalogue is looked for only when the launcher directory and the
// longest file name (29 bytes with "/" and terminator) fit 4096 bytes.
TEST(LimitsCatalogue, LauncherDirectoryUpToTheLongestNameThenBuiltInUsage)
{
    for (size_t launcherDir : {4066u, 4067u, 4068u}) {
        TempDir tmp;
        DeepTree home(CanonicalPath(tmp.path()), launcherDir - strlen("/bin"));
        LayOutImage(home);
        home.put("bin/launcher.properties", "usage=From the catalogue %1%2\n");
        Env env = BaseEnv();
        env["LC_ALL"] = "C";
        Outcome o = Launch(home.path() + "/bin/morlan", {"-J-help"}, env);
        EXPECT_EQ(o.run.status, 0) << launcherDir << ": " << o.run.err;
        EXPECT_EQ(o.run.err, "");
        if (launcherDir <= 4067)
            EXPECT_EQ(o.run.out, "From the catalogue java:\n") << launcherDir;
        else
            EXPECT_TRUE(StartsWith(o.run.out, "Usage: java [-options] class [args...]\n")) << o.run.out;
    }
}

// ---- allocation failure ----

std::string FailMalloc()
{
    return TestVmDir() + "/failmalloc/libfailmalloc.so";
}

// AddressSanitizer brings its own allocator, which must come first.
bool LauncherHasItsOwnAllocator()
{
    return LauncherIsSanitized();
}

struct AllocationCase {
    const char *name;
    std::vector<std::string> args;  // "<tmp>" stands for the test's directory
    Env env;
    std::function<void(const Image &, const std::string &tmp)> setUp;
    int status;  // of the run without a failure
    bool reExecs = false;  // another runtime's program replaces the launcher
};

void PrintTo(const AllocationCase &c, std::ostream *os) { *os << c.name; }

class AllocationFailure : public ::testing::TestWithParam<AllocationCase> {};

// Each launcher allocation in turn fails, whether the executable's MemAlloc,
// the support library's JLI_MemAlloc or the calloc of the command-line
// variable; the C library's and the JVM library's own allocations are not
// counted (see testvm/failmalloc.cpp). A failure ends the run at once with
// perror's line and status 1, after whatever the run had printed up to
// there; only the command-line variable is given up silently.
TEST_P(AllocationFailure, EndsWithTheMallocLineAndStatusOne)
{
    if (LauncherHasItsOwnAllocator())
        GTEST_SKIP() << "the launcher is built with AddressSanitizer";
    const AllocationCase &c = GetParam();
    TempDir tmp;
    std::string dir = CanonicalPath(tmp.path());
    Image image;
    if (c.setUp)
        c.setUp(image, dir);
    std::vector<std::string> args;
    for (const auto &arg : c.args)
        args.push_back(ReplaceAll(arg, "<tmp>", dir));
    Env env = BaseEnv();
    for (const auto &[key, value] : c.env)
        env[key] = ReplaceAll(value, "<tmp>", dir);
    env["LD_PRELOAD"] = FailMalloc();
    env["FAILMALLOC_LOG"] = dir + "/failmalloc.log";

    Outcome clean = Launch(image.exe(), args, env);
    ASSERT_EQ(clean.run.status, c.status) << clean.run.err;

    int failed = 0;
    std::vector<std::string> tolerated;
    std::string objects;
    for (int n = 1; n <= 2000; n++) {
        unlink((dir + "/failmalloc.log").c_str());
        env["FAILMALLOC_AT"] = std::to_string(n);
        Outcome o = Launch(image.exe(), args, env);
        std::string log = ReadFile(dir + "/failmalloc.log");
        if (log.empty()) {
            // Fewer than n allocations: the run went as without a failure.
            EXPECT_EQ(o.run.status, clean.run.status);
            EXPECT_EQ(o.run.out, clean.run.out);
            EXPECT_EQ(o.run.err, clean.run.err);
            break;
        }
        failed++;
        objects += Contains(log, " jli\n") ? "j" : "l";
        if (Contains(log, " calloc ")) {
            tolerated.push_back(log);
            EXPECT_EQ(o.run.status, clean.run.status) << log;
            EXPECT_EQ(o.run.out, clean.run.out) << log;
            EXPECT_EQ(o.run.err, clean.run.err) << log;
            if (clean.recorded()) {
                for (const auto &entry : o.values("create.env"))
                    EXPECT_FALSE(StartsWith(entry, "ZOLT_JAVA_COMMAND_LINE=")) << log;
            }
            continue;
        }
        EXPECT_EQ(o.run.status, 1) << log << o.run.err;
        ASSERT_TRUE(EndsWith(o.run.err, kOutOfMemory)) << log << o.run.err;
        std::string before = o.run.err.substr(0, o.run.err.size() - kOutOfMemory.size());
        EXPECT_TRUE(StartsWith(clean.run.err, before)) << log << o.run.err;
        EXPECT_TRUE(StartsWith(clean.run.out, o.run.out)) << log << o.run.out;
    }
    // Version selection allocates through the support library alone; from
    // the execution environment on, the executable allocates too.
    EXPECT_GE(failed, 5) << objects;
    EXPECT_NE(objects.find('j'), std::string::npos) << objects;
    if (!c.reExecs) {
        EXPECT_NE(objects.find('l'), std::string::npos) << objects;
        EXPECT_EQ(tolerated.size(), 1u) << "the command-line variable is allocated once";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, AllocationFailure,
    ::testing::Values(
        // An inherited command line that the lost one must not leave behind.
        AllocationCase{"TypicalRun",
                       {"-J-Xmx1g", "-J-cp", "-J<tmp>/extra.jar", "-J-verbosegc", "-J-Xmso256k", "core.dmp", "x"},
                       {{"CLASSPATH", "/cp"},
                        {"ZOLT_JAVA_OPTIONS", "-Xargencoding:utf8"},
                        {"ZOLT_JAVA_COMMAND_LINE", "an inherited line"}},
                       nullptr,
                       0},
        AllocationCase{"UsageFromTheCatalogue",
                       {"-J-help"},
                       {{"LC_ALL", "C"}},
                       [](const Image &image, const std::string &) {
                           WriteFile(image.path("bin/launcher.properties"),
                                     "usage=From the catalogue %1%2\\n  and a second line\\u00e9\n");
                       },
                       0},
        AllocationCase{"FullVersionFallback", {"-J-fullversion"}, {}, nullptr, 0},
        AllocationCase{"VersionSearchAndReExec",
                       {"-version:1.7+", "-splash:<tmp>/image.png", "core.dmp"},
                       {{"JAVA_VERSION_PATH", "<tmp>/none:<tmp>/search"}},
                       [](const Image &image, const std::string &tmp) {
                           WriteFile(image.path("lib/zoltversions.txt"), "1.8=" + tmp + "/nothing\n");
                           WriteFile(tmp + "/search/jre1.7.0/bin/java", "#!/bin/sh\necho re-executed\n", 0755);
                           WriteFile(tmp + "/search/jdk1.7.1/bin/java", "#!/bin/sh\necho re-executed 1.7.1\n", 0755);
                       },
                       0, true},
        AllocationCase{"JarWithSplashImage",
                       {"-jar", "<tmp>/app.jar", "core.dmp"},
                       {{"LD_LIBRARY_PATH", TestVmDir() + "/splash"}},
                       [](const Image &, const std::string &tmp) {
                           MakeJar(tmp + "/app.jar", {"Main-Class: app.Main", "SplashScreen-Image: splash.png"},
                                   {{"splash.png", std::string(5000, 's')}});
                       },
                       0},
        AllocationCase{"MainClassMissing",
                       {"-J-Dx=1", "core.dmp"},
                       {{"TESTVM_MISSING", "com/zolt/jvm/k4/dump/extract/Main"}},
                       nullptr,
                       1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- environment values as large as Linux passes ----

// One variable at the largest size exec hands on (a 1 MB value cannot
// reach a process; the in-process tests take those), each with the result
// the launcher's design gives.
TEST(LimitsEnvironment, LargestValuesOfTheVariablesTheLauncherReads)
{
    auto fill = [](const std::string &name, const std::string &head, char filler) {
        return head + std::string(kMaxExecString - name.size() - 2 - head.size(), filler);
    };

    {
        // 100,000 elements, never searched while the link of the process is readable.
        Image image;
        std::string path = "/usr/local/bin:/usr/bin:/bin" + std::string(100000 - 3, ':');
        path += std::string(kMaxExecString - strlen("PATH=") - 1 - path.size(), 'p');
        Outcome o = Launch(image, {"core.dmp"}, {{"PATH", path}});
        EXPECT_EQ(o.run.status, 0) << "PATH: " << o.run.err;
        EXPECT_EQ(o.run.err, "");
        EXPECT_TRUE(o.toolRan());
    }
    {
        // Read only for a version requirement; with none the run is as usual.
        Image image;
        Outcome o = Launch(image, {"core.dmp"}, {{"HOME", fill("HOME", "/", 'h')}});
        EXPECT_EQ(o.run.status, 0) << "HOME: " << o.run.err;
        EXPECT_TRUE(o.toolRan());
    }
    {
        // Empty elements are passed over; the last one holds the runtime.
        Image image;
        TempDir tmp;
        std::string search = CanonicalPath(tmp.path()) + "/search";
        WriteFile(search + "/jre1.7.0/bin/java", "#!/bin/sh\necho re-executed \"$@\"\n", 0755);
        std::string value = std::string(kMaxExecString - strlen("JAVA_VERSION_PATH=") - 1 - search.size(), ':') + search;
        Outcome o = Launch(image, {"-version:1.7+", "core.dmp"}, {{"JAVA_VERSION_PATH", value}});
        EXPECT_EQ(o.run.status, 0) << "JAVA_VERSION_PATH: " << o.run.err;
        EXPECT_EQ(o.run.out, "re-executed core.dmp\n");
    }
    {
        // Only its existence counts.
        Image image;
        Outcome o = Launch(image, {"core.dmp"}, {{"_JAVA_LAUNCHER_DEBUG", fill("_JAVA_LAUNCHER_DEBUG", "", 'd')}});
        EXPECT_EQ(o.run.status, 0) << "_JAVA_LAUNCHER_DEBUG: " << o.run.err;
        EXPECT_TRUE(StartsWith(o.run.out, "----_JAVA_LAUNCHER_DEBUG----\n")) << o.run.out.substr(0, 200);
        EXPECT_TRUE(o.toolRan());
    }
    for (const std::string head : {"", "/"}) {
        // A VM name or directory: the library's path is cut and not found.
        Image image;
        std::string vm = fill("JDK_ALTERNATE_VM", head, 'v');
        std::string tried = head.empty() ? image.home() + "/lib/i386/" + vm + "/libjvm.so" : vm + "/libjvm.so";
        Outcome o = Launch(image, {"core.dmp"}, {{"JDK_ALTERNATE_VM", vm}});
        EXPECT_EQ(o.run.status, 4) << "JDK_ALTERNATE_VM";
        EXPECT_EQ(o.run.err, "Error: no `" + vm + "' JVM at `" + tried.substr(0, 4095) + "'.\n");
    }
    for (const std::string name : {"LANG", "LC_ALL"}) {
        // No locale of that name: the catalogue is chosen as for "en".
        Image image;
        WriteFile(image.path("bin/launcher_en.properties"), "usage=English usage\n");
        Outcome o = Launch(image, {"-J-help"}, {{name, fill(name, "de_DE.", 'l')}});
        EXPECT_EQ(o.run.status, 0) << name << ": " << o.run.err;
        EXPECT_EQ(o.run.out, "English usage\n") << name;
        EXPECT_EQ(o.run.err, "") << name;
    }
}

// ---- argument vectors ----

TEST(LimitsArguments, TwoHundredThousandArgumentsReachMain)
{
    Image image;
    std::vector<std::string> args;
    for (int i = 0; i < 200000; i++)
        args.push_back("a" + std::to_string(i));
    Outcome o = Launch(image, args);
    ASSERT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_EQ(o.value("main.argc"), "200001");
    std::vector<std::string> received = o.values("main.arg");
    ASSERT_EQ(received.size(), 200001u);
    EXPECT_EQ(received[1], "a0");
    EXPECT_EQ(received.back(), "a199999");
}

// Every byte value where the launcher reads an argument itself: a JVM
// option's value, the class path of -cp, a VM directory or a VM name,
// from the command line, the environment or jvm.cfg.
TEST(LimitsArguments, EveryByteValueInTheLaunchersOwnPlaces)
{
    const std::string all = AllBytes();
    {
        Image image;
        Outcome o = Launch(image, {"-J-Dall=" + all, "-J-cp", "-J" + all, "core.dmp"});
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        std::vector<std::string> options = o.values("create.option");
        EXPECT_TRUE(Has(options, "-Dall=" + all));
        EXPECT_TRUE(Has(options, "-Djava.class.path=" + all));
        EXPECT_TRUE(o.toolRan());
    }
    {
        // Holding a '/', the value names a directory: one that is not there.
        Image image;
        Outcome o = Launch(image, {"-J-XXaltjvm=" + all, "core.dmp"});
        EXPECT_EQ(o.run.status, 4);
        EXPECT_EQ(o.run.err, "Error: no `" + all + "' JVM at `" + all + "/libjvm.so'.\n");
    }

    // A VM name holds anything but the blanks and newline that end it in
    // jvm.cfg and the '/' that would make it a directory.
    const std::string name = AllBytes(" \t\n/");
    ImageSpec layout;
    layout.jvmCfg = "-server KNOWN\n-" + name + " KNOWN\n";
    Image image(layout);
    image.addVm(name, "testvm");
    const std::vector<std::pair<std::vector<std::string>, Env>> choices = {
        {{"-J-" + name, "core.dmp"}, {}},
        {{"-J-XXaltjvm=" + name, "core.dmp"}, {}},
        {{"core.dmp"}, {{"JDK_ALTERNATE_VM", name}}},
    };
    for (const auto &[args, env] : choices) {
        Outcome o = Launch(image, args, env);
        EXPECT_EQ(o.run.status, 0) << args[0] << ": " << o.run.err;
        EXPECT_EQ(o.run.err, "");
        EXPECT_TRUE(o.toolRan()) << args[0];
    }
    Outcome help = Launch(image, {"-J-help"});
    EXPECT_EQ(help.run.status, 0);
    EXPECT_TRUE(Contains(help.run.out, "    -" + name + "\t  to select the \"" + name + "\" VM\n"));
}

// ---- outside text in messages ----

struct MessageCase {
    const char *name;
    std::vector<std::string> args;  // "<tmp>" the test's directory, "<d>" the directives
    Env env;
    std::function<void(const std::string &tmp, const std::string &d)> setUp;
    int status;
    std::string err;       // exact; after "..." what it must end with
    std::string out = "";  // exact; after "..." what it must hold
    std::string jvmCfg = "-server KNOWN\n";
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class OutsideText : public ::testing::TestWithParam<MessageCase> {};

// Arguments, environment values, file names and file contents full of printf
// directives are quoted byte for byte in every message: none of them is ever
// a format. The runtime home itself lies below a directory of that name.
TEST_P(OutsideText, ReachesEveryMessageVerbatim)
{
    const MessageCase &c = GetParam();
    TempDir tmp;
    std::string dir = CanonicalPath(tmp.path()) + "/" + kDirectives;
    auto expand = [&](const std::string &text) {
        return ReplaceAll(ReplaceAll(ReplaceAll(text, "<tmp>", dir), "<home>", dir + "/rt"), "<d>", kDirectives);
    };
    MakeDirs(dir + "/rt");
    DeepTree home(dir + "/rt", (dir + "/rt").size());
    LayOutImage(home, expand(c.jvmCfg));
    if (c.setUp)
        c.setUp(dir, kDirectives);
    std::vector<std::string> args;
    for (const auto &arg : c.args)
        args.push_back(expand(arg));
    Env env = BaseEnv();
    env["JAVA_VERSION_PATH"] = "";
    for (const auto &[key, value] : c.env)
        env[key] = expand(value);
    Outcome o = Launch(dir + "/rt/bin/morlan", args, env);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    std::string err = expand(c.err);
    if (StartsWith(err, "..."))
        EXPECT_TRUE(EndsWith(o.run.err, err.substr(3))) << o.run.err;
    else
        EXPECT_EQ(o.run.err, err);
    std::string out = expand(c.out);
    if (StartsWith(out, "..."))
        EXPECT_TRUE(Contains(o.run.out, out.substr(3))) << o.run.out;
    else
        EXPECT_EQ(o.run.out, out);
}

void MakeRuntimeAt(const std::string &dir, const std::string &program)
{
    WriteFile(dir + "/bin/java", program, 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, OutsideText,
    ::testing::Values(
        MessageCase{"AlternateVmNotThere", {"-J-XXaltjvm=<tmp>/<d>"}, {}, nullptr, 4,
                    "Error: no `<tmp>/<d>' JVM at `<tmp>/<d>/libjvm.so'.\n"},
        MessageCase{"AlternateVmTracedWhereItIsLookedFor", {"-J-XXaltjvm=<tmp>/<d>"}, {{"_JAVA_LAUNCHER_DEBUG", "<d>"}},
                    nullptr, 4, "Error: no `<tmp>/<d>' JVM at `<tmp>/<d>/libjvm.so'.\n",
                    "...Does `<tmp>/<d>/libjvm.so' exist ... no.\n"},
        MessageCase{"AlternateVmUnloadable", {"-J-XXaltjvm=<tmp>/<d>"}, {},
                    [](const std::string &tmp, const std::string &d) { WriteFile(tmp + "/" + d + "/libjvm.so", ""); },
                    6,
                    "dl failure\nError: failed <tmp>/<d>/libjvm.so, because <tmp>/<d>/libjvm.so: file too "
                    "short\n"},
        MessageCase{"UnresolvedAlias", {"-J-old"}, {}, nullptr, 1, "Error: Unable to resolve VM alias -<d>\n", "",
                    "-server KNOWN\n-old ALIASED_TO -<d>\n"},
        MessageCase{"VmNotSupported", {"-J-<d>"}, {}, nullptr, 1, "Error: <d> VM not supported\n", "",
                    "-server KNOWN\n-<d> ERROR\n"},
        MessageCase{"VmWarned", {"-J-<d>", "core.dmp"}, {}, nullptr, 0,
                    "Warning: <d> VM not supported; server VM will be used\n", "", "-server KNOWN\n-<d> WARN\n"},
        MessageCase{"UsageRows", {"-J-help"}, {}, nullptr, 0, "",
                    "...    -<d>\t  to select the \"<d>\" VM\n    -<d>x\t  is a synonym for the \"<d>\" VM  [deprecated]\n",
                    "-server KNOWN\n-<d> KNOWN\n-<d>x ALIASED_TO -<d>\n"},
        MessageCase{"HomeInJvmCfgWarnings", {"core.dmp"}, {}, nullptr, 0,
                    "Warning: no leading - on line 2 of `<home>/lib/i386/jvm.cfg'\n", "", "-server KNOWN\n<d> KNOWN\n"},
        MessageCase{"HomeInTheMissingJvmCfg", {"core.dmp"}, {},
                    [](const std::string &tmp, const std::string &) { unlink((tmp + "/rt/lib/i386/jvm.cfg").c_str()); },
                    1, "Error: could not open `<home>/lib/i386/jvm.cfg'\n"},
        MessageCase{"JarNotThere", {"-jar", "<tmp>/<d>.jar"}, {}, nullptr, 1, "Unable to access jarfile <tmp>/<d>.jar\n"},
        MessageCase{"JarInvalid", {"-jar", "<tmp>/<d>.jar"}, {},
                    [](const std::string &tmp, const std::string &d) { WriteFile(tmp + "/" + d + ".jar", "no jar"); },
                    1, "Invalid or corrupt jarfile <tmp>/<d>.jar\n"},
        MessageCase{"VersionSyntax", {"-version:1..<d>"}, {}, nullptr, 1,
                    "Syntax error in version specification \"1..<d>\"\n"},
        MessageCase{"VersionUnmet", {"-version:<d>"}, {{"_JAVA_LAUNCHER_DEBUG", ""}}, nullptr, 1,
                    "Unable to locate JRE meeting specification \"<d>\"\n",
                    "...JRE-Version = <d>, JRE-Restrict-Search = false Selected = null\n"},
        MessageCase{"ReExecFailure", {"-version:1.7+", "<d>"}, {{"JAVA_VERSION_PATH", "<tmp>/<d>"}, {"_JAVA_LAUNCHER_DEBUG", ""}},
                    [](const std::string &tmp, const std::string &d) { MakeRuntimeAt(tmp + "/" + d + "/jre1.7.0", ""); },
                    1, "execv(): Exec format error\nExec of <tmp>/<d>/jre1.7.0/bin/java failed\n",
                    "...ReExec Command: <tmp>/<d>/jre1.7.0/bin/java (<tmp>/<d>/jre1.7.0/bin/java)\nReExec Args: <d>\n"},
        MessageCase{"MainClassNotFound", {"-Jpkg.<d>"}, {}, nullptr, 1,
                    "...Could not find the main class: pkg.<d>.  Program will exit.\n"},
        MessageCase{"JarWithoutMainClass", {"-J-jar", "-J<tmp>/<d>.jar"}, {},
                    [](const std::string &tmp, const std::string &d) { MakeJar(tmp + "/" + d + ".jar", {"Created-By: x"}); },
                    1, "Failed to load Main-Class manifest attribute from\n<tmp>/<d>.jar\n"},
        MessageCase{"JarMainClassNotFound", {"-J-jar", "-J<tmp>/<d>.jar"}, {{"TESTVM_MISSING", "pkg/<d>"}},
                    [](const std::string &tmp, const std::string &d) {
                        MakeJar(tmp + "/" + d + ".jar", {"Main-Class: pkg." + d});
                    },
                    1, "...Could not find the main class: pkg.<d>. Program will exit.\n"},
        MessageCase{"FatalExceptionMessage", {"core.dmp"},
                    {{"TESTVM_THROW", kFatal}, {"TESTVM_THROW_MESSAGE", "<d>"}, {"TESTVM_THROW_CODE", "3"}}, nullptr, 3,
                    "<d>\n"},
        MessageCase{"CatalogueText", {"-J-help"}, {{"LC_ALL", "C"}},
                    [](const std::string &tmp, const std::string &d) {
                        WriteFile(tmp + "/rt/bin/launcher.properties", "usage=" + d + "\n");
                    },
                    0, "", "%n%s%x%p%java:\n"},
        MessageCase{"TraceOfOptionsAndArguments", {"-J-D<d>=<d>", "<d>"}, {{"_JAVA_LAUNCHER_DEBUG", "<d>"}}, nullptr, 0,
                    "", "...= '-D<d>=<d>'\n"},
        MessageCase{"TraceOfTheToolsArguments", {"-J-D<d>=<d>", "<d>"}, {{"_JAVA_LAUNCHER_DEBUG", "<d>"}}, nullptr, 0,
                    "", "...    argv[ 1] = '<d>'\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
