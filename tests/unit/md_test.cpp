// The Linux half of the launcher, in process: locating the executable and its
// runtime, the VM library path, the server-class test, the runtime search,
// re-exec and environment editing, the runner's thread and message output.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "unit_support.h"
#include "java.h"
#include "splashscreen.h"

// Calls the launcher's Linux platform functions directly and checks their return values, the
// globals they set and the text they print. The functions share globals such as execname,
// JavaJREDir, _launcher_debug and the two probe pointers, so the fixtures derive from
// LauncherState, which resets them before and after a test. A typical test builds a directory tree
// in a TempDir, points those globals and the environment at it, runs the function inside Stdout or
// Stderr, and compares, often in a loop over a table of cases. Calls that are expected to end or
// replace the process run in an EXPECT_EXIT child, where only the exit status and standard error
// are seen.
extern char **environ;

namespace {

using unit_test::Restore;
using unit_test::ScopedEnv;
using unit_test::Stderr;
using unit_test::Stdout;
using unit_test::Taken;

using morlan_test::MakeDirs;
using morlan_test::ReadFile;
using morlan_test::Symlink;
using morlan_test::TempDir;
using morlan_test::CanonicalPath;
using morlan_test::WriteFile;

// Every test starts from the launcher's start state and leaves it so.
class LauncherState : public testing::Test {
protected:
    // Before the members of a derived fixture take their values.
    LauncherState() { ResetLauncherState(); }
    // Test bodies point execname and JavaJREDir at the storage of their own local strings, which
    // is gone when this runs. The reset keeps a later test from starting with those pointers.
    void TearDown() override { ResetLauncherState(); }
};
using ApplicationHome = LauncherState;
using ApplicationJRE = LauncherState;
using BuildJREDirTest = LauncherState;
using CheckSanityTest = LauncherState;
using ContinueInNewThreadTest = LauncherState;
using ContinueInNewThreadDeathTest = LauncherState;
using Execname = LauncherState;
using ExecutionEnvironment = LauncherState;
using ExecutionEnvironmentDeathTest = LauncherState;
using JrePath = LauncherState;
using JvmPath = LauncherState;
using LoadJavaVMTest = LauncherState;
using MachineDependentOptions = LauncherState;
using ProcessDirTest = LauncherState;
using ReportErrorMessageTest = LauncherState;
using ServerClassProbe = LauncherState;
using ShowUnicodeTest = LauncherState;
using Splash = LauncherState;
using UnsetEnvTest = LauncherState;
using UnsetAllEnvTest = LauncherState;

// Replaces each {key} of text by its value.
std::string Expand(std::string text, const std::map<std::string, std::string> &values)
{
    // The keys are replaced one after the other in map order, each over the whole text, so a value
    // that itself contained a later {key} would be expanded too. With a = /t/a and b = /t/b,
    // "{a}::{b}" becomes "/t/a::/t/b". Text without a key comes back unchanged.
    for (const auto &[key, value] : values)
        text = morlan_test::ReplaceAll(text, "{" + key + "}", value);
    return text;
}

// Holds the process in another current directory for the length of a scope. The directory is
// process-wide, so objects must end in reverse order of creation, which local variables do by
// themselves.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir)
    {
        char old[PATH_MAX];
        // If the current directory cannot be read, the root serves as the place to return to, so
        // the destructor still has a directory to enter.
        saved_ = getcwd(old, sizeof old) != nullptr ? old : "/";
        // ADD_FAILURE records the failure and goes on. The fatal ASSERT macros contain a return
        // statement and so cannot be used in a constructor or destructor.
        if (chdir(dir.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << dir;
    }
    ~ScopedCwd()
    {
        // The tests here create the object after their TempDir, so this runs first and the process
        // has left the tree before the TempDir's destructor starts.
        if (chdir(saved_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_;
    }
    // A copy would change the directory back a second time, at the end of its own lifetime.
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    std::string saved_;
};

// Puts LC_CTYPE back at the end of a scope. Code that calls setlocale would otherwise change the
// character encoding for the tests that run later in the same process.
class ScopedLocale {
public:
    // With a null second argument setlocale only reports the current name. The name is copied into
    // a string because a later setlocale call may overwrite the storage it returned.
    ScopedLocale() : saved_(setlocale(LC_CTYPE, nullptr)) {}
    ~ScopedLocale() { setlocale(LC_CTYPE, saved_.c_str()); }
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
    std::string saved_;
};

// A runtime's launcher: dir/bin/java, executable or not.
void MakeRuntime(const std::string &dir, int mode = 0755)
{
    // The mode is what the tests vary: with 0644 the file exists but is not executable, and
    // CheckSanity, ProcessDir and LocateJREIn must then pass the runtime over.
    WriteFile(dir + "/bin/java", "#!/bin/sh\n", mode);
}

// A directory name as long as wanted, built of components the file system takes.
std::string DeepDir(const std::string &base, size_t length)
{
    // Appends components of at most 200 characters, below the usual 255 limit for one name, until
    // the path has exactly the wanted length. A base that is already within one character of that
    // length, or longer, is returned as it is.
    std::string path = base;
    // Another round needs space for a slash and at least one letter. A path just one character
    // short could not be completed, which is why the piece size below has a special case.
    while (path.size() + 1 < length) {
        size_t room = length - path.size() - 1;  // for the next name, behind its '/'
        // With room 201, a piece of 200 would add 201 characters with its slash and leave the path
        // one short. A piece of 198 adds 199 instead and leaves room 2 for the last component,
        // which adds the remaining 3 characters.
        size_t piece = room <= 200 ? room : room == 201 ? 198 : 200;
        path += "/" + std::string(piece, 'd');
        // The result is not checked here. The caller resolves the finished path and asserts its
        // length, which fails if a directory was not made.
        mkdir(path.c_str(), 0755);
    }
    return path;
}

// ---- small platform answers ---------------------------------------------

TEST_F(MachineDependentOptions, OnlyTheExactDataModelOptionsAreRemovable)
{
    // The table pairs the two exact options with near misses: a -J prefix, an extra letter, a
    // shortened form, another case, a lost dash and the empty string. Each of these must stay in
    // the argument list.
    const struct {
        const char *option;
        bool removable;
    } cases[] = {
        {"-d32", true}, {"-d64", true},   {"-J-d32", false}, {"-d32x", false},
        {"-d", false},  {"-D32", false},  {"", false},       {"d64", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RemovableMachineDependentOption(c.option), c.removable) << c.option;
}

TEST_F(MachineDependentOptions, UsageRowsAreTheDataModelOptions)
{
    std::string out = Stdout([] { PrintMachineDependentOptions(); });
    EXPECT_EQ(out, "    -d32          use a 32-bit data model if available\n\n"
                   "    -d64          use a 64-bit data model if available\n");
}

TEST_F(MachineDependentOptions, ProcessIdPropertyIsAdded)
{
    SetJavaLauncherPlatformProps();
    // The fixture has just reset the launcher, so a count of 1 shows that the call added one
    // option and nothing else. It is an ASSERT because the next lines index the array with
    // numOptions - 1.
    ASSERT_EQ(numOptions, 1);
    EXPECT_EQ(std::string(options[numOptions - 1].optionString),
              "-Dtev.java.launcher.pid=" + std::to_string(getpid()));
    EXPECT_EQ(options[numOptions - 1].extraInfo, nullptr);
}

// ---- executable and runtime home ------------------------------------------

TEST_F(Execname, LinkOfTheProcessWinsAndIsCached)
{
    // Before SetExecname has run, GetExecname has nothing to return and gives null instead of
    // working the path out itself.
    execname = nullptr;
    EXPECT_EQ(GetExecname(), nullptr);
    // This program does not exist, so a result equal to the /proc link cannot have come from
    // argv[0].
    char bogus[] = "/no/such/program";
    char *argv[] = {bogus, nullptr};
    char *first = SetExecname(argv);
    ASSERT_NE(first, nullptr);
    char link[PATH_MAX];
    // readlink does not terminate its result. One byte is held back for the terminator that is
    // written after the length check.
    ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
    ASSERT_GT(length, 0);
    link[length] = '\0';
    EXPECT_STREQ(first, link);
    // Pointers are compared, not texts: the second call must hand back the stored string and not
    // build a new one.
    EXPECT_EQ(SetExecname(argv), first);
    EXPECT_EQ(GetExecname(), first);
}

TEST_F(ApplicationHome, DerivedFromTheExecutablePath)
{
    // The file name is dropped, then bin must be the last directory or the one before it:
    // /opt/rt/bin/i386/tool gives /opt/rt, but two directories behind bin are one too many.
    // "/bin/tool" succeeds with an empty home, so an empty buffer alone does not mean failure and
    // callers must look at the return value.
    const struct {
        const char *exec;
        bool ok;
        const char *home;
    } cases[] = {
        {"/opt/rt/bin/tool", true, "/opt/rt"},
        {"/opt/rt/bin/i386/tool", true, "/opt/rt"},
        {"/opt/rt/tools/tool", false, ""},
        {"/opt/tool", false, ""},
        {"/bin/tool", true, ""},
        {"/tool", false, ""},
        {"tool", false, ""},
        {"/opt/rt/bin/a/b/tool", false, ""},
    };
    for (const auto &c : cases) {
        std::string exec = c.exec;
        execname = exec.data();
        // The filler shows what a failing call does to the buffer: with an executable path that
        // has no home, the buffer must end up empty and not keep its old text.
        char home[MAXPATHLEN] = "untouched";
        EXPECT_EQ(GetApplicationHome(home, sizeof home), c.ok) << c.exec;
        EXPECT_STREQ(home, c.home) << c.exec;
    }
}

TEST_F(ApplicationHome, NoExecutableLeavesTheBufferAlone)
{
    // This differs from the other failures: with no executable path at all the function returns
    // before it writes to the buffer.
    execname = nullptr;
    char home[16] = "untouched";
    EXPECT_FALSE(GetApplicationHome(home, sizeof home));
    EXPECT_STREQ(home, "untouched");
}

TEST_F(ApplicationHome, PathIsCutToTheBuffer)
{
    std::string exec = "/opt/rt/bin/tool";
    execname = exec.data();
    char home[12];  // holds "/opt/rt/bin": the file name is lost, so is bin
    // The cut copy "/opt/rt/bin" has 11 characters and fills the buffer with its terminator. Its
    // last component is taken for the file name, and /opt/rt then has no bin to find.
    EXPECT_FALSE(GetApplicationHome(home, sizeof home));
    EXPECT_STREQ(home, "");
}

TEST_F(JrePath, RuntimeIsTheHomeOrItsJreDirectory)
{
    // A runtime is recognised by lib/<arch>/libjava.so, looked for first below the home and then
    // below home/jre. The architecture is an argument, so the table gives the same answers on
    // every host, and a library of another architecture does not count.
    const struct {
        const char *name;
        std::vector<const char *> probes;
        bool ok;
        const char *suffix;
    } cases[] = {
        {"home is a runtime", {"lib/i386/libjava.so"}, true, ""},
        {"runtime below jre", {"jre/lib/i386/libjava.so"}, true, "/jre"},
        {"both: the home wins", {"lib/i386/libjava.so", "jre/lib/i386/libjava.so"}, true, ""},
        {"neither", {}, false, ""},
        {"other architecture only", {"lib/amd64/libjava.so"}, false, ""},
    };
    for (const auto &c : cases) {
        TempDir tmp;
        // The expected paths are compared as text, so the temporary directory is resolved first in
        // case it is reached through a symbolic link.
        std::string home = CanonicalPath(tmp.path());
        std::string exec = home + "/bin/tool";
        for (const char *probe : c.probes)
            WriteFile(home + "/" + probe, "");
        execname = exec.data();
        _launcher_debug = 1;
        char dir[MAXPATHLEN];
        bool ok = false;
        std::string out;
        // The captures are nested so that one call yields both streams. The trace goes to standard
        // output and the error to standard error, and a success must leave the second empty.
        std::string err = Stderr([&] { out = Stdout([&] { ok = GetJREPath(dir, sizeof dir, "i386"); }); });
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::string(dir), home + c.suffix) << c.name;
            EXPECT_EQ(out, "JRE path is " + home + c.suffix + "\n") << c.name;
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_EQ(out, "") << c.name;
            EXPECT_EQ(err, "Error: could not find libjava.so\n") << c.name;
        }
    }
}

TEST_F(JrePath, HomeTooLongForTheProbeIsNotFound)
{
    // The executable path has 4090 characters and still fits a path buffer. The home has 4081, and
    // with "/lib/i386/libjava.so" behind it the probe would need 4101, more than MAXPATHLEN. The
    // function must report this as an ordinary "not found".
    std::string exec = "/" + std::string(4080, 'h') + "/bin/tool";
    execname = exec.data();
    char dir[MAXPATHLEN];
    bool ok = true;
    std::string err = Stderr([&] { ok = GetJREPath(dir, sizeof dir, "i386"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Error: could not find libjava.so\n");
}

// The PATH search of argv[0], in a tree of its own: a/, b/, work/ (the
// current directory) and work/bin/.
class FindExecNameTest : public LauncherState {
protected:
    // The root is resolved because FindExecName returns resolved paths. Making work/bin creates
    // work as well.
    void SetUp() override
    {
        root_ = CanonicalPath(tmp_.path());
        for (const char *dir : {"a", "b", "work/bin"})
            MakeDirs(root_ + "/" + dir);
    }
    std::string Dir(const std::string &name) const { return root_ + "/" + name; }
    // Runs the search from work/ with the given PATH. An absent value leaves PATH unset, which is
    // a different case from an empty one. A null result becomes an empty string so that the tables
    // can hold plain text.
    std::string Find(std::optional<std::string> path, const char *program = "tool")
    {
        ScopedEnv env("PATH", path);
        ScopedCwd cwd(Dir("work"));
        char *found = FindExecName(program);
        return found == nullptr ? "" : Taken(found);
    }

    TempDir tmp_;
    std::string root_;
};

TEST_F(FindExecNameTest, PathElementsAreTriedInOrder)
{
    // Lower-ranked directories often hold the program too, so a wrong order shows up as a wrong
    // directory. An empty element between or before colons means the current directory, but the
    // end of the list after a trailing colon does not. Elements too long for a path are skipped
    // whole, and the search goes on with the next one.
    const struct {
        const char *name;
        std::optional<std::string> path;
        std::vector<const char *> holders;  // directories that hold an executable tool
        const char *found;                  // directory expected, "" for none
    } cases[] = {
        {"first element wins", "{a}::{b}", {"a", "work", "b"}, "a"},
        {"empty middle element is the current directory", "{a}::{b}", {"work", "b"}, "work"},
        {"last element", "{a}::{b}", {"b"}, "b"},
        {"empty leading element", ":{b}", {"work", "b"}, "work"},
        {"trailing colon names nothing", "{a}:", {"work"}, ""},
        {"unset PATH: current directory", std::nullopt, {"work"}, "work"},
        {"unset PATH: nothing else", std::nullopt, {"a"}, ""},
        {"empty PATH: current directory", "", {"work"}, "work"},
        {"relative element joins the current directory", "bin:{b}", {"work/bin", "b"}, "work/bin"},
        {"element too long is passed over", "/" + std::string(5000, 'x') + ":{b}", {"b"}, "b"},
        {"relative element too long is passed over", std::string(4100, 'x') + ":{b}", {"b"}, "b"},
    };
    for (const auto &c : cases) {
        for (const char *holder : c.holders)
            WriteFile(Dir(holder) + "/tool", "", 0700);
        std::optional<std::string> path;
        // An absent path stays absent, so the unset cases are not turned into an empty PATH.
        if (c.path)
            path = Expand(*c.path, {{"a", Dir("a")}, {"b", Dir("b")}});
        std::string expected = *c.found ? Dir(c.found) + "/tool" : "";
        EXPECT_EQ(Find(path), expected) << c.name;
        // The programs are removed but the directories stay, so the next case starts with no tool
        // anywhere.
        for (const char *holder : c.holders)
            unlink((Dir(holder) + "/tool").c_str());
    }
}

TEST_F(FindExecNameTest, OnlyProgramsWithTheOwnerExecuteBitCount)
{
    // The program in b is the fallback: whenever the entry in a is refused, the search must go on
    // and find this one instead of giving up.
    WriteFile(Dir("b") + "/tool", "", 0700);
    std::string path = Dir("a") + ":" + Dir("b");

    // A new directory normally has the owner's execute bit set, as search permission, so the mode
    // alone would let it through and the type has to be checked as well.
    MakeDirs(Dir("a") + "/tool");
    EXPECT_EQ(Find(path), Dir("b") + "/tool") << "a directory is no program";
    rmdir((Dir("a") + "/tool").c_str());

    // Mode 0611 gives execute permission to group and others but not to the owner, which shows
    // that the owner's bit alone is tested.
    WriteFile(Dir("a") + "/tool", "", 0611);
    EXPECT_EQ(Find(path), Dir("b") + "/tool") << "group and other execute bits do not count";
    unlink((Dir("a") + "/tool").c_str());

    // A pipe with mode 0700 is accepted, since the search looks at type and mode without opening
    // the file.
    ASSERT_EQ(mkfifo((Dir("a") + "/tool").c_str(), 0700), 0);
    EXPECT_EQ(Find(path), Dir("a") + "/tool") << "any file type but a directory is accepted";
}

TEST_F(FindExecNameTest, FoundProgramIsCanonical)
{
    WriteFile(Dir("b") + "/real", "", 0700);
    // The result is the target of the link, so the file name changes too, from tool to real.
    // Callers cannot rely on getting back the name they searched for.
    Symlink(Dir("b") + "/real", Dir("a") + "/tool");
    EXPECT_EQ(Find(Dir("a")), Dir("b") + "/real");
}

// PATH names b, which holds a tool of its own, so getting work/tool shows that PATH was not
// consulted. A name with a slash that does not exist gives nothing, without falling back to PATH.
TEST_F(FindExecNameTest, PathsWithSlashAreNotSearched)
{
    WriteFile(Dir("work") + "/tool", "", 0700);
    WriteFile(Dir("b") + "/tool", "", 0700);
    EXPECT_EQ(Find(Dir("b"), "./tool"), Dir("work") + "/tool");
    // This needs work/bin to exist, because the system walks through bin before it applies the
    // "..".
    EXPECT_EQ(Find(Dir("b"), "bin/../tool"), Dir("work") + "/tool");
    std::string absolute = Dir("work") + "/tool";
    EXPECT_EQ(Find(Dir("b"), absolute.c_str()), absolute);
    EXPECT_EQ(Find(Dir("b"), "./missing"), "");
}

// ---- VM library path and loading --------------------------------------------

TEST_F(JvmPath, BuiltFromTheRuntimeOrTheVmDirectory)
{
    TempDir tmp;
    std::string rt = CanonicalPath(tmp.path());
    WriteFile(rt + "/lib/i386/server/libjvm.so", "");
    // This and the next entries put something other than a regular file at the library's place: a
    // directory, a pipe, and links to a device and to nothing. They all must count as absent,
    // whereas a link to a regular file is accepted.
    MakeDirs(rt + "/lib/i386/dirvm/libjvm.so");
    MakeDirs(rt + "/lib/i386/fifovm");
    ASSERT_EQ(mkfifo((rt + "/lib/i386/fifovm/libjvm.so").c_str(), 0644), 0);
    Symlink("/dev/zero", rt + "/lib/i386/zerovm/libjvm.so");
    // The target is written two lines further down. A symbolic link may be made before its target
    // exists, and the lookups start only after both are there.
    Symlink(rt + "/alt/libjvm.so", rt + "/lib/i386/linkedvm/libjvm.so");
    Symlink(rt + "/gone.so", rt + "/lib/i386/danglingvm/libjvm.so");
    WriteFile(rt + "/alt/libjvm.so", "");
    // A type without a slash is a name below lib/<arch>, and one with a slash is itself the
    // directory that holds the library. The empty type has no slash, so it leads to the doubled
    // slash in the last row.
    const struct {
        const char *type;
        bool exists;
        const char *path;
    } cases[] = {
        {"server", true, "{rt}/lib/i386/server/libjvm.so"},
        {"client", false, "{rt}/lib/i386/client/libjvm.so"},
        {"dirvm", false, "{rt}/lib/i386/dirvm/libjvm.so"},
        {"fifovm", false, "{rt}/lib/i386/fifovm/libjvm.so"},
        {"zerovm", false, "{rt}/lib/i386/zerovm/libjvm.so"},
        {"linkedvm", true, "{rt}/lib/i386/linkedvm/libjvm.so"},
        {"danglingvm", false, "{rt}/lib/i386/danglingvm/libjvm.so"},
        {"{rt}/alt", true, "{rt}/alt/libjvm.so"},
        {"{rt}/none", false, "{rt}/none/libjvm.so"},
        {"", false, "{rt}/lib/i386//libjvm.so"},
    };
    for (const auto &c : cases) {
        std::string type = Expand(c.type, {{"rt", rt}});
        std::string expected = Expand(c.path, {{"rt", rt}});
        _launcher_debug = 1;
        char path[MAXPATHLEN];
        bool ok = false;
        std::string out = Stdout([&] { ok = GetJVMPath(rt.c_str(), type.c_str(), path, sizeof path, "i386"); });
        EXPECT_EQ(ok, c.exists) << type;
        // The path is checked for failing cases too: GetJVMPath fills the buffer whether or not
        // the library exists, so that the caller can name the place in its error message.
        EXPECT_EQ(std::string(path), expected) << type;
        EXPECT_EQ(out, "Does `" + expected + "' exist ... " + (c.exists ? "yes.\n" : "no.\n")) << type;
    }
}

TEST_F(JvmPath, PathTooLongIsCutAndNotFound)
{
    // Both ways of building the path are tried. The runtime path has 4091 characters, so even the
    // shorter form, with "/libjvm.so" behind it, comes to 4101 and must be cut to 4095 and a
    // terminator.
    for (const bool viaSlash : {false, true}) {
        std::string rt = "/" + std::string(4090, 'r');
        std::string type = viaSlash ? rt : "server";
        // The function is told about MAXPATHLEN bytes only. The 16 bytes behind them keep their
        // '#' unless something is written past the stated size.
        char buffer[MAXPATHLEN + 16];
        memset(buffer, '#', sizeof buffer);
        EXPECT_FALSE(GetJVMPath(rt.c_str(), type.c_str(), buffer, MAXPATHLEN, "i386"));
        EXPECT_EQ(strlen(buffer), size_t(MAXPATHLEN - 1));
        EXPECT_EQ(std::string(buffer, 20), rt.substr(0, 20));
        for (size_t i = MAXPATHLEN; i < sizeof buffer; i++)
            ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
}

// The marker and the reason are two messages, each on a line of its own.
TEST_F(LoadJavaVMTest, MissingLibraryReportsTheMarkerAndTheReasonOnTwoLines)
{
    VMEntryPoints entries{};
    // The flag starts as the opposite of the expected result, so a call that did not happen cannot
    // pass the check.
    bool ok = true;
    std::string err = Stderr([&] { ok = LoadJavaVM("/no/such/dir/libjvm.so", &entries); });
    EXPECT_FALSE(ok);
    // Only the beginning is compared, since the reason after it is the dynamic loader's own
    // wording and differs between systems.
    const std::string head = "dl failure\nError: failed /no/such/dir/libjvm.so, because ";
    EXPECT_EQ(err.substr(0, head.size()), head);
    // The first newline after the marker line must also be the last character, so the reason takes
    // exactly one line, with nothing behind it.
    EXPECT_EQ(err.find('\n', strlen("dl failure\n")), err.size() - 1) << err;
}

// Checked before the dynamic loader sees it: a pipe would block dlopen.
TEST_F(LoadJavaVMTest, PathThatIsNotARegularFileFails)
{
    TempDir tmp;
    std::string dir = CanonicalPath(tmp.path());
    ASSERT_EQ(mkfifo((dir + "/fifo.so").c_str(), 0644), 0);
    MakeDirs(dir + "/dir.so");
    Symlink("/dev/zero", dir + "/zero.so");
    // zero.so is a link to a device, so the check has to look at what the link leads to and not at
    // the link. Here the launcher words the reason itself, which is why the whole message can be
    // compared.
    for (const char *name : {"fifo.so", "dir.so", "zero.so"}) {
        std::string path = dir + "/" + name;
        VMEntryPoints entries{};
        bool ok = true;
        std::string err = Stderr([&] { ok = LoadJavaVM(path.c_str(), &entries); });
        EXPECT_FALSE(ok) << name;
        EXPECT_EQ(err, "dl failure\nError: failed " + path + ", because " + path + ": not a regular file\n");
        EXPECT_EQ(entries.createJavaVM, nullptr) << name;
    }
}

TEST_F(LoadJavaVMTest, LibraryWithoutEntryPointsFails)
{
    // zlib serves as a library that loads well but has no JNI functions. It is tried first so that
    // a machine without it skips the test instead of reporting the wrong failure.
    void *probe = dlopen("libz.so.1", RTLD_LAZY);
    if (probe == nullptr)
        GTEST_SKIP() << "no shared zlib to load";
    dlclose(probe);
    VMEntryPoints entries{};
    bool ok = true;
    std::string err = Stderr([&] { ok = LoadJavaVM("libz.so.1", &entries); });
    EXPECT_FALSE(ok);
    // The "dl failure" line is absent here: it belongs to a library that could not be loaded,
    // whereas this one loaded and only the lookup of its symbols failed. The name has no slash, so
    // the regular-file check must let it pass on to the loader's own search.
    const std::string head = "Error: failed libz.so.1, because ";
    EXPECT_EQ(err.substr(0, head.size()), head);
    EXPECT_NE(err.find("JNI_CreateJavaVM"), std::string::npos) << err;
    EXPECT_EQ(entries.createJavaVM, nullptr);
}

TEST_F(LoadJavaVMTest, RealLibraryFillsTheEntryPoints)
{
    // The success case needs a real JVM library, because both entry points must be found in it.
    if (!morlan_test::HaveRealJvm())
        GTEST_SKIP() << "no JVM library on this machine";
    VMEntryPoints entries{};
    _launcher_debug = 1;
    bool ok = false;
    std::string jvm = morlan_test::RealJvm();
    std::string out = Stdout([&] { ok = LoadJavaVM(jvm.c_str(), &entries); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "JVM path is " + jvm + "\n");
    EXPECT_NE(entries.createJavaVM, nullptr);
    EXPECT_NE(entries.getDefaultJavaVMInitArgs, nullptr);
}

// A runtime whose jvm.cfg names the one type "server".
std::string MakeCfgRuntime(const TempDir &tmp, bool withLibrary)
{
    // The files are those that CreateExecutionEnvironment looks for: an executable below bin,
    // libjava.so to recognise the runtime, and jvm.cfg for the list of VM types. Without the
    // library the configured type is known but its libjvm.so is absent, which is the case with
    // status 4.
    std::string rt = CanonicalPath(tmp.path());
    WriteFile(rt + "/bin/tool", "", 0755);
    WriteFile(rt + "/lib/i386/libjava.so", "");
    WriteFile(rt + "/lib/i386/jvm.cfg", "-server KNOWN\n");
    if (withLibrary)
        WriteFile(rt + "/lib/i386/server/libjvm.so", "");
    return rt;
}

// Runs CreateExecutionEnvironment with a writable argument vector and hands back the two paths if
// wanted. When the call fails it ends the process, so failing cases must run in a child.
void RunEnvironment(const std::vector<std::string> &args, std::string *jrepath = nullptr,
                    std::string *jvmpath = nullptr)
{
    std::vector<std::string> storage = args;
    std::vector<char *> argv;
    // These pointers lead into storage, which must not grow or move from here on.
    for (auto &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The same pointers in a second array: the call may change argc and argv through their
    // addresses, and the original vector has to keep its entries in that case.
    std::vector<char *> original = argv;
    int argc = int(storage.size());
    char **vector = argv.data();
    char jre[MAXPATHLEN];
    char jvm[MAXPATHLEN];
    CreateExecutionEnvironment(&argc, &vector, jre, sizeof jre, jvm, sizeof jvm, original.data());
    if (jrepath)
        *jrepath = jre;
    if (jvmpath)
        *jvmpath = jvm;
}

TEST_F(ExecutionEnvironment, RuntimeAndLibraryAreFound)
{
    TempDir tmp;
    std::string rt = MakeCfgRuntime(tmp, true);
    std::string exec = rt + "/bin/tool";
    execname = exec.data();
    std::string jre, jvm;
    // The last data-model option counts. Here -d32 comes last and the call succeeds, while the
    // next test puts -J-d64 last and expects status 1. The form with -J takes part although it is
    // not removable.
    RunEnvironment({"tool", "-J-d64", "-d32", "x"}, &jre, &jvm);
    EXPECT_EQ(jre, rt);
    EXPECT_EQ(jvm, rt + "/lib/i386/server/libjvm.so");
}

TEST_F(ExecutionEnvironmentDeathTest, EachFailureHasItsStatus)
{
    TempDir tmp;
    std::string rt = MakeCfgRuntime(tmp, false);
    std::string exec = rt + "/bin/tool";
    execname = exec.data();

    // The library is absent in this tree too, but status 1 and not 4 is expected, so the data
    // model is refused before the library is looked for.
    EXPECT_EXIT(RunEnvironment({"tool", "-d32", "-J-d64"}), testing::ExitedWithCode(1),
                "^Running a 64-bit JVM is not supported on this platform\\.\n$");
    EXPECT_EXIT(RunEnvironment({"tool"}), testing::ExitedWithCode(4),
                "^Error: no `server' JVM at `" + rt + "/lib/i386/server/libjvm\\.so'\\.\n$");

    // An executable outside a bin directory has no home, so no runtime is found. The two lines
    // come from two levels: first the failed lookup, then the caller that gives up.
    std::string elsewhere = rt + "/tools/tool";
    execname = elsewhere.data();
    EXPECT_EXIT(RunEnvironment({"tool"}), testing::ExitedWithCode(2),
                "^Error: could not find libjava\\.so\nError: could not find Java 2 Runtime Environment\\.\n$");
}

// ---- server-class machine test ----------------------------------------------

struct Cpu {
    // The 12 characters that leaf 0 returns in ebx, edx and ecx, in that order.
    const char *vendor;
    // The registers of leaf 1: the family in bits 8 to 11 of eax and the extended family from bit
    // 20, the logical processors per package in bits 16 to 23 of ebx, and the hyperthreading flag
    // in bit 28 of edx.
    uint32_t eax1, ebx1, edx1;
};
// 0xF00 has 15 in the family field, 2 << 16 says two logical processors per package, and 1 << 28
// sets the hyperthreading flag. The next two differ from it in one respect each, the family or the
// vendor.
const Cpu kFamily15Ht2 = {"GenuineIntel", 0xF00, 2u << 16, 1u << 28};
const Cpu kFamily6Ht2 = {"GenuineIntel", 0x6A0, 2u << 16, 1u << 28};
const Cpu kAmd15 = {"AuthenticAMD", 0xF00, 2u << 16, 1u << 28};
const Cpu kNoCpuid = {"", 0, 0, 0};

// The defaults describe a server-class machine: 0x80000 pages of 0x1000 bytes are 2 GiB, and the
// two processors count in full because family 6 is not divided. A test changes only what it is
// about.
struct Machine {
    long pages = 0x80000;
    long pageSize = 0x1000;
    long processors = 2;
    Cpu cpu = kFamily6Ht2;
};

// The probes are plain functions and can carry no state of their own, so the machine they describe
// and the counters of their runs are globals. Use() sets them all together.
Machine machine;
int leaf0Runs, leaf1Runs, processorQueries;

// Answers the three queries the tests are about and gives -1 for any other name, as sysconf does
// for a name it does not know.
long FakeSysconf(int name)
{
    if (name == _SC_PHYS_PAGES)
        return machine.pages;
    if (name == _SC_PAGESIZE)
        return machine.pageSize;
    if (name == _SC_NPROCESSORS_CONF) {
        // Counted so that a test can tell whether the processors were asked for at all after the
        // memory test had failed.
        processorQueries++;
        return machine.processors;
    }
    return -1;
}

// Packs four characters with the first in the lowest byte, as cpuid returns them: word 0 of
// "GenuineIntel" is "Genu", or 0x756E6547.
uint32_t VendorWord(const char *vendor, int index)
{
    uint32_t word = 0;
    for (int i = 0; i < 4; i++) {
        size_t at = size_t(index * 4 + i);
        // Characters past the end of a short vendor count as 0, so the empty vendor gives three
        // zero words. The unsigned cast keeps a character above 127 from being sign-extended into
        // the higher bytes.
        unsigned char c = at < strlen(vendor) ? static_cast<unsigned char>(vendor[at]) : 0;
        word |= uint32_t(c) << (8 * i);
    }
    return word;
}

// Clears the four registers first, so a leaf it does not know answers with zeros. Leaf 0 leaves
// eax at 0, although a processor gives its highest leaf there, so these tests rely on leaf 1 being
// run without regard to that value.
void FakeCpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
    *eax = *ebx = *ecx = *edx = 0;
    if (leaf == 0) {
        leaf0Runs++;
        *ebx = VendorWord(machine.cpu.vendor, 0);
        *edx = VendorWord(machine.cpu.vendor, 1);
        *ecx = VendorWord(machine.cpu.vendor, 2);
    } else if (leaf == 1) {
        leaf1Runs++;
        *eax = machine.cpu.eax1;
        *ebx = machine.cpu.ebx1;
        *edx = machine.cpu.edx1;
    }
}

class ServerClassTest : public LauncherState {
protected:
    // Call it before each measured call: it also clears the counters, which would otherwise add up
    // over the cases of a table.
    void Use(const Machine &m)
    {
        machine = m;
        leaf0Runs = leaf1Runs = processorQueries = 0;
    }
    // The base constructor has already reset the launcher when this runs, so the fake probes are
    // not overwritten and stay in place for the whole test.
    ServerClassTest()
    {
        sysconf_probe = FakeSysconf;
        cpuid_probe = FakeCpuid;
    }
};

TEST_F(ServerClassTest, HyperthreadingNeedsTheVendorAndFamily15OrAnExtendedFamily)
{
    // The result is 1 for support, -1 when only the flag is absent, -2 for the wrong family and -3
    // for another vendor. The family is judged before the vendor, so the other vendor with family
    // 6 gives -2. Two rows change one end of the vendor string, which shows that matching a single
    // word is not enough. 0x00100600 qualifies through bit 20 although its base family is 6, while
    // bits 16 to 19 belong to the model.
    const struct {
        const char *name;
        Cpu cpu;
        int expected;
    } cases[] = {
        {"the vendor, family 15, the flag", kFamily15Ht2, 1},
        {"the vendor, family 15, no flag", {"GenuineIntel", 0xF00, 2u << 16, 0}, -1},
        {"the vendor, family 6", kFamily6Ht2, -2},
        {"other vendor, family 6", {"AuthenticAMD", 0x6A0, 0, 1u << 28}, -2},
        {"other vendor, family 15", kAmd15, -3},
        {"the vendor's first word only", {"GenuineIntex", 0xF00, 2u << 16, 1u << 28}, -3},
        {"the vendor's last word only", {"XenuineIntel", 0xF00, 2u << 16, 1u << 28}, -3},
        {"extended family bit 20", {"GenuineIntel", 0x00100600, 0, 1u << 28}, 1},
        {"extended family bit 23", {"GenuineIntel", 0x00800600, 0, 0}, -1},
        {"extended model bits do not count", {"GenuineIntel", 0x000F0600, 0, 1u << 28}, -2},
        {"no cpuid: all zeros", kNoCpuid, -2},
    };
    for (const auto &c : cases) {
        Machine m;
        m.cpu = c.cpu;
        Use(m);
        EXPECT_EQ(hyperthreading_support(), c.expected) << c.name;
    }
}

TEST_F(ServerClassTest, HyperthreadsOfOnePackageCountOnce)
{
    // The configured count is divided by the logical processors per package only if hyperthreading
    // is supported and that number is above 1, so a field of 0 cannot lead to a division by zero.
    // Four with two per package give 2, and three give 1 because the division drops the remainder.
    // With one processor or a failed query the answer is 1 without running cpuid.
    const struct {
        const char *name;
        long configured;
        Cpu cpu;
        uint32_t physical;
        int leaf0;
    } cases[] = {
        {"one processor: cpuid never runs", 1, kFamily15Ht2, 1, 0},
        {"four with two per package", 4, kFamily15Ht2, 2, 1},
        {"two with two per package", 2, kFamily15Ht2, 1, 1},
        {"three with two per package rounds down", 3, kFamily15Ht2, 1, 1},
        {"not family 15: undivided", 4, kFamily6Ht2, 4, 1},
        {"other vendor: undivided", 4, kAmd15, 4, 1},
        {"no flag: undivided", 4, {"GenuineIntel", 0xF00, 2u << 16, 0}, 4, 1},
        {"logical field 0: undivided", 4, {"GenuineIntel", 0xF00, 0, 1u << 28}, 4, 1},
        {"logical field 1: undivided", 4, {"GenuineIntel", 0xF00, 1u << 16, 1u << 28}, 4, 1},
        {"failed query counts as one", -1, kFamily15Ht2, 1, 0},
    };
    for (const auto &c : cases) {
        Machine m;
        m.processors = c.configured;
        m.cpu = c.cpu;
        Use(m);
        EXPECT_EQ(physical_processors(), c.physical) << c.name;
        EXPECT_EQ(leaf0Runs, c.leaf0) << c.name;
    }
    Machine ht;
    ht.processors = 4;
    ht.cpu = kFamily15Ht2;
    // Counts the probe runs of a single call: leaf 0 for the vendor, leaf 1 once for the family
    // and the flag and once more for the logical count.
    Use(ht);
    physical_processors();
    EXPECT_EQ(leaf0Runs, 1);
    EXPECT_EQ(leaf1Runs, 2) << "leaf 1 runs again for the logical count";
}

TEST_F(ServerClassTest, TwoProcessorsAnd1792MiB)
{
    // The limit is inclusive: 0x70000 pages of 0x1000 bytes are 0x70000000 bytes, or 1792 MiB, and
    // one byte less fails. 0x200000 pages are 0x200000000 bytes, whose low 32 bits are zero, so a
    // 32-bit product would look like no memory at all.
    const struct {
        const char *name;
        long pages, pageSize, processors;
        Cpu cpu;
        bool server;
        bool processorsAsked;
    } cases[] = {
        {"exactly 0x70000000 bytes, two processors", 0x70000, 0x1000, 2, kFamily6Ht2, true, true},
        {"one page less", 0x6FFFF, 0x1000, 8, kFamily6Ht2, false, false},
        {"one byte less", 0x6FFFFFFF, 1, 8, kFamily6Ht2, false, false},
        {"exactly 1792 MiB in bytes", 0x70000000, 1, 2, kFamily6Ht2, true, true},
        {"one processor", 0x70000, 0x1000, 1, kFamily15Ht2, false, true},
        {"four hyperthreads in two packages", 0x80000, 0x1000, 4, kFamily15Ht2, true, true},
        {"two hyperthreads in one package", 0x80000, 0x1000, 2, kFamily15Ht2, false, true},
        {"8 GiB: the whole 64 bits are compared", 0x200000, 0x1000, 2, kFamily6Ht2, true, true},
    };
    for (const auto &c : cases) {
        Use({c.pages, c.pageSize, c.processors, c.cpu});
        EXPECT_EQ(ServerClassMachine(), c.server) << c.name;
        // Memory is tested first, and when it falls short the processors are not queried, even if
        // there are eight of them.
        EXPECT_EQ(processorQueries > 0, c.processorsAsked) << c.name;
        // A single configured processor settles the answer by itself, so cpuid must not run even
        // for a processor that supports hyperthreading.
        if (c.processors == 1) {
            EXPECT_EQ(leaf0Runs + leaf1Runs, 0) << c.name;
        }
    }
}

TEST_F(ServerClassTest, TraceTellsEveryStep)
{
    _launcher_debug = 1;
    Use({0x70000, 0x1000, 4, kFamily15Ht2});
    // The whole trace is compared, so the order of the steps is fixed with it: memory, configured
    // processors, vendor, family and flag, logical count, result.
    EXPECT_EQ(Stdout([] { ServerClassMachine(); }),
              "pages: 458752  page_size: 4096  physical memory: 1879048192 (1.750GB)\n"
              "sysconf(_SC_NPROCESSORS_CONF): 4\n"
              "vendor: G e n u i n e I n t e l \n"
              "value_of_eax: 0xf00  value_of_edx: 0x10000000\n"
              "Hyperthreading supported\n"
              "logical processors per package: 2\n"
              "physical processors: 2\n"
              "linux_i386_ServerClassMachine: true\n");

    Use({0x6FFFF, 0x1000, 4, kFamily15Ht2});
    // The size is printed as 1.750GB here as well, because the value just below the limit is
    // rounded. The byte count and the last line tell the two cases apart.
    EXPECT_EQ(Stdout([] { ServerClassMachine(); }),
              "pages: 458751  page_size: 4096  physical memory: 1879044096 (1.750GB)\n"
              "linux_i386_ServerClassMachine: false\n");

    Use({0x80000, 0x1000, 2, kAmd15});
    std::string out = Stdout([] { ServerClassMachine(); });
    // Only the middle of the trace is checked. For another vendor the refusal takes the place of
    // the support line, and the next line already gives the undivided count.
    EXPECT_NE(out.find("vendor: A u t h e n t i c A M D \nvalue_of_eax: 0xf00  value_of_edx: 0x10000000\n"
                       "Not GenuineIntel\nphysical processors: 2\n"),
              std::string::npos)
        << out;

    _launcher_debug = 0;
    EXPECT_EQ(Stdout([] { ServerClassMachine(); }), "");
}

// A processor without cpuid (any but x86): the configured processors and
// the memory decide, and the trace says why nothing was divided.
TEST_F(ServerClassTest, WithoutCpuidEveryProcessorCounts)
{
    // This overrides the fake probe that the fixture installed. The fake sysconf stays, so memory
    // and processors are still those given to Use().
    cpuid_probe = nullptr;
    const struct {
        const char *name;
        long pages, processors;
        bool server;
    } cases[] = {
        {"two processors, 1792 MiB", 0x70000, 2, true},
        {"one processor", 0x80000, 1, false},
        {"one page too few", 0x6FFFF, 8, false},
    };
    for (const auto &c : cases) {
        // The processor described here would halve the count if it were asked: two processors
        // would then be one package and the first case would fail. A true result shows that the
        // description was not used.
        Use({c.pages, 0x1000, c.processors, kFamily15Ht2});
        EXPECT_EQ(ServerClassMachine(), c.server) << c.name;
    }
    Use({0x80000, 0x1000, 4, kFamily15Ht2});
    EXPECT_EQ(physical_processors(), 4u);
    // The registers start at 1 so that the zeros afterwards must have been written by get_cpuid.
    uint32_t eax = 1, ebx = 1, ecx = 1, edx = 1;
    get_cpuid(1, &eax, &ebx, &ecx, &edx);
    EXPECT_EQ(eax | ebx | ecx | edx, 0u);
    EXPECT_EQ(leaf0Runs + leaf1Runs, 0);

    _launcher_debug = 1;
    EXPECT_EQ(Stdout([] { ServerClassMachine(); }),
              "pages: 524288  page_size: 4096  physical memory: 2147483648 (2.000GB)\n"
              "sysconf(_SC_NPROCESSORS_CONF): 4\n"
              "no cpuid: every processor counts\n"
              "physical processors: 4\n"
              "linux_i386_ServerClassMachine: true\n");
}

// This fixture installs no fakes, so the real system answers. Only bounds and sums that hold on
// every machine are checked, not fixed numbers.
TEST_F(ServerClassProbe, MachineProcessorAnswers)
{
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    get_cpuid(0, &eax, &ebx, &ecx, &edx);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_GE(eax, 1u) << "the highest leaf is at least 1 on any processor with cpuid";
    EXPECT_NE(ebx | ecx | edx, 0u) << "a vendor is named";
#else
    EXPECT_EQ(cpuid_probe, nullptr) << "only x86 has cpuid";
#endif
    // Both factors are widened before they are multiplied, so the product is not cut where long
    // has 32 bits.
    EXPECT_EQ(physical_memory(), uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)));
    EXPECT_GE(physical_processors(), 1u);
    EXPECT_LE(physical_processors(), uint32_t(sysconf(_SC_NPROCESSORS_CONF)));
}

// ---- runtime search ---------------------------------------------------------

TEST_F(BuildJREDirTest, LauncherDirectoryOfAnAbsolutePath)
{
    // The path is resolved through its links and the file name is dropped. A last directory named
    // exactly exe is dropped as well: rt/bin/exe/tool gives rt/bin, but rt/bin/exe2/tool keeps
    // exe2.
    TempDir tmp;
    std::string root = CanonicalPath(tmp.path());
    WriteFile(root + "/rt/bin/tool", "", 0755);
    WriteFile(root + "/rt/bin/exe/tool", "", 0755);
    WriteFile(root + "/rt/bin/exe2/tool", "", 0755);
    Symlink(root + "/rt/bin/tool", root + "/links/tool");
    Symlink(root + "/rt", root + "/rtlink");
    const struct {
        const char *exec;
        const char *dir;
    } cases[] = {
        {"rt/bin/tool", "rt/bin"},
        {"rt/bin/exe/tool", "rt/bin"},
        {"rt/bin/exe2/tool", "rt/bin/exe2"},
        {"links/tool", "rt/bin"},
        {"rtlink/bin/tool", "rt/bin"},
        {"rt/bin/../bin/tool", "rt/bin"},
    };
    for (const auto &c : cases) {
        // Clearing the result for each case keeps the directory found by the case before from
        // passing as the answer.
        JavaJREDir = nullptr;
        std::string exec = root + "/" + c.exec;
        BuildJREDir(exec.c_str());
        ASSERT_NE(JavaJREDir, nullptr) << c.exec;
        EXPECT_EQ(std::string(JavaJREDir), root + "/" + c.dir) << c.exec;
    }
}

TEST_F(BuildJREDirTest, RelativePathStartsFromTheCurrentDirectory)
{
    TempDir tmp;
    std::string rt = CanonicalPath(tmp.path()) + "/rt";
    WriteFile(rt + "/bin/tool", "", 0755);
    // The directories must exist because some cases start in them. From rt/lib/i386,
    // ".././../bin/tool" goes up to lib, stays there, goes up to rt and then down to bin/tool.
    MakeDirs(rt + "/lib/i386");
    const struct {
        const char *cwd;
        const char *exec;
    } cases[] = {
        {"", "bin/tool"},
        {"", "./bin/tool"},
        {"/lib", "../bin/tool"},
        {"/lib/i386", ".././../bin/tool"},
        {"/bin", "./././tool"},
    };
    for (const auto &c : cases) {
        JavaJREDir = nullptr;
        ScopedCwd cwd(rt + c.cwd);
        BuildJREDir(c.exec);
        ASSERT_NE(JavaJREDir, nullptr) << c.exec;
        EXPECT_EQ(std::string(JavaJREDir), rt + "/bin") << c.exec;
    }
}

TEST_F(BuildJREDirTest, BareNameIsLookedUpInPath)
{
    TempDir tmp;
    std::string root = CanonicalPath(tmp.path());
    WriteFile(root + "/rt/bin/tool", "", 0644);  // a regular file is enough here
    MakeDirs(root + "/other/tool");               // a directory is not
    // The rules differ from those of FindExecName. An unset PATH finds nothing here, although the
    // current directory in that case does hold the program, and a file without any execute bit is
    // good enough.
    const struct {
        const char *name;
        std::optional<std::string> path;
        const char *cwd;
        const char *dir;  // "" when JavaJREDir must stay as it was
    } cases[] = {
        {"element without slash", "{r}/none:{r}/rt/bin", "", "rt/bin"},
        {"element ending in slash", "{r}/rt/bin/", "", "rt/bin"},
        {"directory passed over", "{r}/other:{r}/rt/bin", "", "rt/bin"},
        {"empty element is the current directory", "{r}/other::", "/rt/bin", "rt/bin"},
        {"relative element", "rt/bin", "", "rt/bin"},
        {"not in PATH", "{r}/other", "", ""},
        {"PATH unset", std::nullopt, "/rt/bin", ""},
        {"candidate too long", "/" + std::string(4100, 'p') + ":{r}/rt/bin", "", "rt/bin"},
    };
    for (const auto &c : cases) {
        std::string before = "unchanged";
        // The old value stands for a directory set earlier. If the search finds nothing, this
        // pointer must be left as it is and not be set to null.
        JavaJREDir = before.data();
        std::optional<std::string> path;
        if (c.path)
            path = Expand(*c.path, {{"r", root}});
        ScopedEnv env("PATH", path);
        ScopedCwd cwd(root + c.cwd);
        BuildJREDir("tool");
        std::string expected = *c.dir ? root + "/" + c.dir : "unchanged";
        EXPECT_EQ(std::string(JavaJREDir), expected) << c.name;
    }
}

TEST_F(BuildJREDirTest, NullPathChangesNothing)
{
    std::string before = "unchanged";
    JavaJREDir = before.data();
    BuildJREDir(nullptr);
    // Comparing pointers shows that the variable was not assigned at all, not even with an equal
    // string.
    EXPECT_EQ(JavaJREDir, before.data());
}

TEST_F(ApplicationJRE, ParentOfTheLauncherDirectory)
{
    {
        std::string dir = "/opt/rt/bin";
        // With the launcher directory already known, the runtime is simply its parent, and no
        // executable path is needed.
        JavaJREDir = dir.data();
        char jre[MAXPATHLEN];
        ASSERT_TRUE(GetApplicationJRE(jre, sizeof jre));
        EXPECT_STREQ(jre, "/opt/rt");
        char small[8];  // "/opt/rt" cut to fit, then its parent
        ASSERT_TRUE(GetApplicationJRE(small, sizeof small));
        EXPECT_STREQ(small, "/opt");
        char none[1] = {'x'};  // no room: no answer, and nothing written
        EXPECT_FALSE(GetApplicationJRE(none, 0));
        EXPECT_EQ(none[0], 'x');
    }
    {
        TempDir tmp;
        std::string rt = CanonicalPath(tmp.path()) + "/rt";
        std::string exec = rt + "/bin/exe/tool";
        WriteFile(exec, "", 0755);
        // With no launcher directory set, it has to be worked out from the executable:
        // bin/exe/tool leads to rt/bin, and its parent is rt.
        JavaJREDir = nullptr;
        execname = exec.data();
        char jre[MAXPATHLEN];
        ASSERT_TRUE(GetApplicationJRE(jre, sizeof jre));
        EXPECT_EQ(std::string(jre), rt);
    }
    {
        // With neither the launcher directory nor the executable known there is nothing to derive
        // from, and the call must fail without following a null pointer.
        JavaJREDir = nullptr;
        execname = nullptr;
        char jre[16];
        EXPECT_FALSE(GetApplicationJRE(jre, sizeof jre));
    }
}

TEST_F(CheckSanityTest, RuntimeNeedsAnExecutableLauncher)
{
    TempDir tmp;
    std::string root = CanonicalPath(tmp.path());
    MakeRuntime(root + "/good");
    MakeRuntime(root + "/plain", 0644);
    MakeDirs(root + "/empty");
    EXPECT_TRUE(CheckSanity(root.c_str(), "good"));
    // The directory and the name are joined with slashes and /bin/java is put behind them. The
    // extra slashes in the result do no harm, since the system reads a run of them as one.
    EXPECT_TRUE(CheckSanity((root + "/good").c_str(), "/"));
    EXPECT_FALSE(CheckSanity(root.c_str(), "plain"));
    EXPECT_FALSE(CheckSanity(root.c_str(), "empty"));
    EXPECT_FALSE(CheckSanity(root.c_str(), "missing"));
    // Together with "/x" and "/bin/java" the path has 4085 + 2 + 9 = 4096 characters, which leaves
    // no room for the terminator in a buffer of PATH_MAX bytes.
    std::string longDir = "/" + std::string(4084, 'c');
    EXPECT_FALSE(CheckSanity(longDir.c_str(), "x"));
}

TEST_F(ProcessDirTest, BestAcceptableRuntimeOfTheDirectory)
{
    TempDir tmp;
    std::string dir = CanonicalPath(tmp.path());
    for (const char *name : {"jre1.6.0_05", "jdk1.6.0_10", "j2re1.6.0_15", "j2sdk1.6.0_20", "jre1.5.0_22"})
        MakeRuntime(dir + "/" + name);
    // This has the highest version among the proper names, but its launcher is not executable. It
    // must not hide the lower one that works, so "1.6*" still gives 1.6.0_20.
    MakeRuntime(dir + "/jre1.6.0_30", 0644);
    // These are runnable and have a higher version than the others, so if one of the names were
    // accepted it would win the "1.6*" case.
    for (const char *name : {"javaws1.6.0_40", "jr1.6.0_40", "JRE1.6.0_40", "x-jre1.6.0_40"})
        MakeRuntime(dir + "/" + name);
    // The highest acceptable version is taken, whatever the prefix of its name. A requirement may
    // list several versions with blanks between them: with 1.6.0_05 and 1.6.0_15 both present, the
    // second wins.
    const struct {
        const char *required;
        const char *best;
    } cases[] = {
        {"1.6*", "j2sdk1.6.0_20"},
        {"1.6.0_10", "jdk1.6.0_10"},
        {"1.6.0_05 1.6.0_15", "j2re1.6.0_15"},
        {"1.5*", "jre1.5.0_22"},
        {"1.6.0_30", nullptr},  // its bin/java is not executable
        {"1.6.0_40", nullptr},  // only names that are never runtimes
        {"1.7+", nullptr},
    };
    for (const auto &c : cases) {
        // The summary holds a plain pointer to the text, so the string must live until ProcessDir
        // has returned.
        ManifestSummary summary{};
        std::string required = c.required;
        summary.versionSpec = required.data();
        std::string expected = c.best ? dir + "/" + c.best : "(null)";
        EXPECT_EQ(Taken(ProcessDir(&summary, dir.c_str())), expected) << c.required;
    }
    ManifestSummary summary{};
    std::string required = "1.6*";
    summary.versionSpec = required.data();
    // A directory that does not exist is the same as one without a runtime: null and no error, so
    // that a search can go on to the next one.
    EXPECT_EQ(ProcessDir(&summary, (dir + "/none").c_str()), nullptr);
}

// A runtime tree for the search: the running runtime rt (launcher directory
// rt/bin), runtimes A and B, a runtime N without an executable launcher, and
// the search directories d1, d2, sys, home/java.
class LocateJRETest : public LauncherState {
protected:
    // Each search directory holds one runtime with a version of its own, so the path that is found
    // tells which directory it came from. No versions file is made here, and tests that want one
    // call WriteVersions.
    void SetUp() override
    {
        root_ = CanonicalPath(tmp_.path());
        MakeDirs(root_ + "/rt/bin");
        MakeRuntime(Dir("A"));
        MakeRuntime(Dir("B"));
        MakeRuntime(Dir("N"), 0644);
        MakeRuntime(Dir("T") + "/a=b");
        MakeRuntime(Dir("d1") + "/jre1.6.0_05");
        MakeRuntime(Dir("d2") + "/jre1.6.0_20");
        MakeRuntime(Dir("sys") + "/jdk1.6.0_10");
        MakeRuntime(Dir("home") + "/java/j2re1.6.0_01");
        launcherDir_ = root_ + "/rt/bin";
    }
    std::string Dir(const std::string &name) const { return root_ + "/" + name; }
    std::string ExpandDirs(const std::string &text) const
    {
        std::map<std::string, std::string> values;
        for (const char *name : {"A", "B", "N", "T", "d1", "d2", "sys", "home"})
            values[name] = Dir(name);
        return Expand(text, values);
    }
    // The file belongs in lib beside the launcher directory, that is rt/lib for the launcher
    // directory rt/bin.
    void WriteVersions(const std::string &content)
    {
        WriteFile(root_ + "/rt/lib/zoltversions.txt", ExpandDirs(content));
    }
    // Sets the launcher directory anew for each call and passes the system directory as an
    // argument, so runtimes installed on the machine cannot affect the result. "(null)" stands for
    // no find.
    std::string Locate(const char *required, bool restrict = false)
    {
        JavaJREDir = launcherDir_.data();
        ManifestSummary summary{};
        std::string text = required;
        summary.versionSpec = text.data();
        summary.restrictSearch = restrict ? 1 : 0;
        return Taken(LocateJREIn(&summary, Dir("sys").c_str()));
    }

    TempDir tmp_;
    std::string root_;
    std::string launcherDir_;
};

TEST_F(LocateJRETest, VersionsFileFirstQualifyingLineWins)
{
    // The file's order decides, not the version: {N} qualifies but cannot be run, and then
    // 1.6.0_05 wins although 1.6.0_20 follows it. In the long-line case the piece read after the
    // 4105 letters begins at "1.6.0={B}" and counts as a line. The long value would name {A} if it
    // were cut short, so it must be refused as a whole.
    const struct {
        const char *name;
        std::string content;
        const char *found;
    } cases[] = {
        {"first qualifying line, no comparison",
         "1.5.0={A}\n1.6.0_30={N}\n1.6.0_05={A}\n1.6.0_20={B}\n", "{A}"},
        {"last line without newline", "1.5.0={B}\n1.6.0_05={A}", "{A}"},
        {"split at the first '='", "1.6.0={T}/a=b\n", "{T}/a=b"},
        {"no key, no value, no '='", "={A}\n1.6.0=\n1.6.0 {A}\n", "(null)"},
        {"blank in the value is kept", "1.6.0= {A}\n", "(null)"},
        {"long line read in pieces", std::string(4105, 'y') + "1.6.0={B}\n", "{B}"},
        {"long value is not a runtime", "1.6.0={A}" + std::string(4200, '/') + "\n", "(null)"},
    };
    ScopedEnv path("JAVA_VERSION_PATH", "");  // the file alone decides
    for (const auto &c : cases) {
        WriteVersions(c.content);
        EXPECT_EQ(Locate("1.6*"), ExpandDirs(c.found)) << c.name;
    }
}

TEST_F(LocateJRETest, VersionsFileIsReadEvenWhenTheSearchIsRestricted)
{
    WriteVersions("1.6.0={A}\n");
    // The directory d1 also holds a fitting runtime. The restriction rules it out as a search
    // directory but does not stop the file from being read.
    ScopedEnv path("JAVA_VERSION_PATH", Dir("d1"));
    EXPECT_EQ(Locate("1.6*", true), Dir("A"));
}

TEST_F(LocateJRETest, TraceNamesTheFileAndTheFind)
{
    _launcher_debug = 1;
    ScopedEnv path("JAVA_VERSION_PATH", "");
    std::string file = root_ + "/rt/lib/zoltversions.txt";
    // The first call runs before the file exists. The empty JAVA_VERSION_PATH leaves nothing else
    // to search, so the trace ends after the "not found" line.
    EXPECT_EQ(Stdout([&] { Locate("1.6*"); }),
              "LocateJRE:: filepath = " + root_ + "/rt\nFile " + file + " not found\n");
    WriteVersions("1.6.0={A}\n");
    EXPECT_EQ(Stdout([&] { Locate("1.6*"); }),
              "LocateJRE:: filepath = " + root_ + "/rt\nParsing " + file + "\nFound " + Dir("A") + "\n");
}

TEST_F(LocateJRETest, SearchListComesFromTheEnvironment)
{
    // No versions file exists here, so the directory list decides. A set JAVA_VERSION_PATH
    // replaces the whole default list, even when it is empty. Otherwise the list is the java
    // directory below HOME and then the system directory. Versions are not compared between
    // directories: d1 with 1.6.0_05 comes before d2 with 1.6.0_20.
    const struct {
        const char *name;
        bool restrict;
        std::optional<std::string> versionPath;
        std::optional<std::string> home;
        const char *found;
    } cases[] = {
        {"restricted: system directory alone", true, "{d1}", "{home}", "{sys}/jdk1.6.0_10"},
        {"empty JAVA_VERSION_PATH searches nothing", false, "", "{home}", "(null)"},
        {"first directory with a runtime decides", false, "{d1}:{d2}", std::nullopt, "{d1}/jre1.6.0_05"},
        {"order of the list", false, "{d2}:{d1}", std::nullopt, "{d2}/jre1.6.0_20"},
        {"empty element skipped", false, ":{d2}", std::nullopt, "{d2}/jre1.6.0_20"},
        {"missing directory passed over", false, "{A}/none:{d1}", std::nullopt, "{d1}/jre1.6.0_05"},
        {"JAVA_VERSION_PATH without system directory", false, "{A}", "{home}", "(null)"},
        {"home java directory first", false, std::nullopt, "{home}", "{home}/java/j2re1.6.0_01"},
        {"then the system directory", false, std::nullopt, "{d1}", "{sys}/jdk1.6.0_10"},
        {"neither variable", false, std::nullopt, std::nullopt, "{sys}/jdk1.6.0_10"},
    };
    for (const auto &c : cases) {
        std::optional<std::string> versionPath, home;
        if (c.versionPath)
            versionPath = ExpandDirs(*c.versionPath);
        if (c.home)
            home = ExpandDirs(*c.home);
        ScopedEnv a("JAVA_VERSION_PATH", versionPath);
        ScopedEnv b("HOME", home);
        EXPECT_EQ(Locate("1.6*", c.restrict), ExpandDirs(c.found)) << c.name;
    }
}

TEST_F(LocateJRETest, LauncherDirectoryTooLongSkipsTheVersionsFile)
{
    // The launcher directory itself still fits with 4095 characters. Its parent has 4091, and
    // "/lib/zoltversions.txt" adds 21, which is too long. Only the file is given up, and the
    // search through the directories must still find d1.
    launcherDir_ = "/" + std::string(4090, 'l') + "/bin";
    ScopedEnv path("JAVA_VERSION_PATH", Dir("d1"));
    _launcher_debug = 1;
    std::string result;
    std::string out = Stdout([&] { result = Locate("1.6*"); });
    EXPECT_EQ(result, Dir("d1") + "/jre1.6.0_05");
    EXPECT_NE(out.find(" not found\n"), std::string::npos) << out;
}

// ---- re-exec and the environment --------------------------------------------

class ExecJRETest : public LauncherState {
protected:
    void SetUp() override
    {
            root_ = CanonicalPath(tmp_.path());
    }
    // Gives ExecJRE writable copies of the path and the arguments. It returns only when the chosen
    // runtime is the one already running. Otherwise the process is replaced or ends.
    static void Exec(const std::string &jre, std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string dir = jre;
        ExecJRE(dir.data(), argv.data());
    }

    TempDir tmp_;
    std::string root_;
};

TEST_F(ExecJRETest, RunningRuntimeIsNotReExecuted)
{
    MakeRuntime(root_ + "/rt");
    Symlink(root_ + "/rt", root_ + "/rtlink");
    std::string exec = root_ + "/rt/bin/tool";
    execname = exec.data();
    // The three spellings, direct, through a link and with a trailing slash, name one directory,
    // so they must be compared after they are resolved. The call is made in the test process
    // itself, and a wrong decision would replace it with the runtime's script.
    for (const std::string &jre : {root_ + "/rt", root_ + "/rtlink", root_ + "/rt/"}) {
        std::string out, err;
        err = Stderr([&] { out = Stdout([&] { Exec(jre, {"tool", "x"}); }); });
        EXPECT_EQ(out + err, "") << jre;
    }
}

TEST_F(ExecJRETest, ChosenRuntimeReplacesTheProcess)
{
    // The script stands in for the other runtime. It reports its own path, two arguments and an
    // inherited variable, and its status 7 shows that it really took over the process.
    WriteFile(root_ + "/other/bin/java",
              "#!/bin/sh\necho \"ran $0 [$1] [$2] $MORLAN_MD_MARK\" >&2\nexit 7\n", 0755);
    Symlink(root_ + "/other", root_ + "/otherlink");
    std::string exec = root_ + "/rt/bin/tool";
    execname = exec.data();
    std::string program = root_ + "/other/bin/java";
    // EXPECT_EXIT matches standard error only, so the child sends standard output there to have
    // the trace compared as well. execv discards text still held in stdio buffers, so the trace
    // must be flushed before the call. The expected path is that of the target, not of otherlink,
    // because the directory is resolved first.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            _launcher_debug = 1;
            setenv("MORLAN_MD_MARK", "handed-over", 1);
            Exec(root_ + "/otherlink", {"tool", "a", "b c"});
        },
        testing::ExitedWithCode(7),
        "^ReExec Command: " + program + " \\(" + program + "\\)\nReExec Args: a b c\nran " + program +
            " \\[a\\] \\[b c\\] handed-over\n$");
}

TEST_F(ExecJRETest, LeadingCharactersAloneAreNotTheRunningRuntime)
{
    // As text, this directory is the beginning of the running runtime's path, jre1.6.0. It holds
    // no bin/java, so the failing execv proves that it was taken for a different runtime.
    MakeDirs(root_ + "/jre1.6");
    std::string exec = root_ + "/jre1.6.0/bin/tool";
    execname = exec.data();
    EXPECT_EXIT(Exec(root_ + "/jre1.6", {"tool"}), testing::ExitedWithCode(1),
                "^execv\\(\\): No such file or directory\nExec of " + root_ + "/jre1\\.6/bin/java failed\n$");
}

TEST_F(ExecJRETest, FailuresEndWithStatus1)
{
    std::string exec = root_ + "/rt/bin/tool";
    execname = exec.data();
    EXPECT_EXIT(Exec(root_ + "/missing", {"tool"}), testing::ExitedWithCode(1),
                "^Unable to resolve " + root_ + "/missing\n$");

    // The directory must really exist, so that it can be resolved and the length check is what
    // fails: 4090 characters and "/bin/java" make 4099.
    std::string deep = DeepDir(root_, 4090);
    ASSERT_EQ(CanonicalPath(deep).size(), 4090u);
    EXPECT_EXIT(Exec(deep, {"tool"}), testing::ExitedWithCode(1),
                "^Path length exceeds maximum length \\(PATH_MAX\\)\n$");
}

// What an environment of `before` holds after unset(name), and its result;
// the terminator must have moved up behind the last entry kept.
struct EnvEdit {
    int result;
    std::vector<std::string> after;
};

// The entries are copied first, because the launcher's functions edit an array of writable strings
// in place. The result is copied out again as text.
EnvEdit Edited(const std::vector<const char *> &before, int (*unset)(const char *), const char *name)
{
    std::vector<std::string> texts(before.begin(), before.end());
    std::vector<char *> entries;
    for (auto &text : texts)
        entries.push_back(text.data());
    entries.push_back(nullptr);
    entries.push_back(nullptr);  // a guard behind the terminator
    EnvEdit edit;
    {
        // The edited array is the process environment only while the function runs. The inner
        // scope ends before the result is read, so the rest of the program has the real
        // environment back.
        Restore<char **> env(environ, entries.data());
        edit.result = unset(name);
    }
    for (char **entry = entries.data(); *entry != nullptr; entry++)
        edit.after.emplace_back(*entry);
    EXPECT_EQ(entries[edit.after.size()], nullptr);
    return edit;
}

TEST_F(UnsetEnvTest, RemovesTheFirstDefinitionInPlace)
{
    // Removing an absent name succeeds with 0. Only a null or empty name, or one with '=', gives
    // -1, and then the array is unchanged. A definition must match the whole name up to its '=',
    // so neither a longer name nor the bare entry NAME is removed. Of two definitions the later
    // one stays, which is where UnsetAllEnv differs.
    const struct {
        const char *name;
        std::vector<const char *> before;
        const char *unset;
        int result;
        std::vector<const char *> after;
    } cases[] = {
        {"middle entry", {"A=1", "B=2", "C=3"}, "B", 0, {"A=1", "C=3"}},
        {"first entry", {"A=1", "B=2"}, "A", 0, {"B=2"}},
        {"last entry", {"A=1", "B=2"}, "B", 0, {"A=1"}},
        {"only entry", {"E="}, "E", 0, {}},
        {"same name twice: first only", {"X=1", "Y=2", "X=3"}, "X", 0, {"Y=2", "X=3"}},
        {"prefix of a longer name", {"_JAVA_SPLASH_FILE=x"}, "_JAVA_SPLASH", 0, {"_JAVA_SPLASH_FILE=x"}},
        {"longer than the entry's name", {"AB=1"}, "ABC", 0, {"AB=1"}},
        {"entry without '='", {"NAME", "NAME=1"}, "NAME", 0, {"NAME"}},
        {"absent", {"A=1"}, "Z", 0, {"A=1"}},
        {"empty environment", {}, "A", 0, {}},
        {"empty name", {"=1", "A=1"}, "", -1, {"=1", "A=1"}},
        {"name with '='", {"A=1"}, "A=1", -1, {"A=1"}},
        {"null name", {"A=1"}, nullptr, -1, {"A=1"}},
    };
    for (const auto &c : cases) {
        EnvEdit edit = Edited(c.before, UnsetEnv, c.unset);
        EXPECT_EQ(edit.result, c.result) << c.name;
        EXPECT_EQ(edit.after, std::vector<std::string>(c.after.begin(), c.after.end())) << c.name;
    }
}

// After clearenv() the environment is null: nothing to remove, no failure.
TEST_F(UnsetEnvTest, NullEnvironmentHasNothingToRemove)
{
    Restore<char **> env(environ, nullptr);
    EXPECT_EQ(UnsetEnv("A"), 0);
    EXPECT_EQ(UnsetAllEnv("A"), 0);
    EXPECT_EQ(environ, nullptr);
}

TEST_F(UnsetAllEnvTest, RemovesEveryDefinitionAndKeepsTheRestInOrder)
{
    // Several entries may go in one pass, and those kept move up without changing their order. An
    // empty value, as in "X=", is still a definition. Names are matched and refused by the same
    // rules as for UnsetEnv.
    const struct {
        const char *name;
        std::vector<const char *> before;
        const char *unset;
        int result;
        std::vector<const char *> after;
    } cases[] = {
        {"three copies among others", {"X=1", "A=1", "X=2", "B=2", "X=", "C=3"}, "X", 0, {"A=1", "B=2", "C=3"}},
        {"nothing but copies", {"X=1", "X=2"}, "X", 0, {}},
        {"copies at the end", {"A=1", "X=1", "X=2"}, "X", 0, {"A=1"}},
        {"prefix and entry without '=' kept", {"XY=1", "X", "X=1"}, "X", 0, {"XY=1", "X"}},
        {"absent", {"A=1", "B=2"}, "X", 0, {"A=1", "B=2"}},
        {"empty environment", {}, "X", 0, {}},
        {"empty name", {"=1"}, "", -1, {"=1"}},
        {"name with '='", {"X=1"}, "X=1", -1, {"X=1"}},
        {"null name", {"X=1"}, nullptr, -1, {"X=1"}},
    };
    for (const auto &c : cases) {
        EnvEdit edit = Edited(c.before, UnsetAllEnv, c.unset);
        EXPECT_EQ(edit.result, c.result) << c.name;
        EXPECT_EQ(edit.after, std::vector<std::string>(c.after.begin(), c.after.end())) << c.name;
    }
}

// ---- the runner's thread ----------------------------------------------------

struct RunRecord {
    // Preset by the tests to their own thread, so that the record shows a different one only if
    // the function ran on a new thread.
    pthread_t thread;
    size_t stackSize;
    // The value that the recording function returns, chosen by the test.
    int status;
};

// Runs in place of the launcher's main function, notes the thread it is on and the size of that
// thread's stack, and returns the preset status. If the attributes cannot be read, the stack size
// stays as the test set it.
int RecordRun(void *args)
{
    auto *record = static_cast<RunRecord *>(args);
    record->thread = pthread_self();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &record->stackSize);
        pthread_attr_destroy(&attr);
    }
    return record->status;
}

TEST_F(ContinueInNewThreadTest, StatusComesBackFromTheRunnerThread)
{
    // The negative value and 42 check that the status travels as a full int and is not cut to a
    // byte as a process exit status would be. Size 0 asks for the default stack and is not treated
    // as too small.
    for (const int status : {0, 42, -7, 255}) {
        RunRecord record{pthread_self(), 0, status};
        EXPECT_EQ(ContinueInNewThread(RecordRun, 0, &record), status);
        EXPECT_FALSE(pthread_equal(record.thread, pthread_self())) << "ran on the first thread";
    }
}

// The thread library may hand out a larger cached stack, never a smaller one;
// 32 MiB lies above any default.
TEST_F(ContinueInNewThreadTest, StackSizeIsTheRunnerThreads)
{
    // 131072 bytes, or 128 KiB, is the smallest size that is accepted.
    for (const int64_t size : {int64_t(131072), int64_t(32) << 20}) {
        RunRecord record{pthread_self(), 0, 1};
        EXPECT_EQ(ContinueInNewThread(RecordRun, size, &record), 1);
        EXPECT_GE(record.stackSize, size_t(size));
    }
}

// Sizes above what a 32-bit size type holds: the runner gets at least what
// was asked (less the thread library's alignment), or the first thread.
TEST_F(ContinueInNewThreadTest, StackAboveTheSizeTypeIsNeverCut)
{
    // Cut to 32 bits, the first size would become 65536 and the second 0, and both might then
    // quietly give a small or default stack. The largest value is one that no system can provide.
    for (const int64_t size : {(int64_t(1) << 32) + 65536, int64_t(1) << 32, INT64_MAX}) {
        RunRecord record{pthread_self(), 0, 1};
        EXPECT_EQ(ContinueInNewThread(RecordRun, size, &record), 1);
        // If the runner stayed on the first thread, its stack is not the one asked for, so there
        // is no size to check.
        if (!pthread_equal(record.thread, pthread_self())) {
            // Clearing the low 12 bits allows the size to be rounded down to a whole page of 4096
            // bytes.
            EXPECT_GE(uint64_t(record.stackSize), uint64_t(size) & ~uint64_t(4095)) << size;
        }
    }
}

TEST_F(ContinueInNewThreadDeathTest, StackBelow128KiBEndsTheProcess)
{
    // 131071 is one byte below the limit. The negative sizes must be refused as too small, which
    // they would not be if they were read as unsigned numbers.
    for (const int64_t size : {int64_t(131071), int64_t(1), int64_t(-1), INT64_MIN}) {
        RunRecord record{pthread_self(), 0, 0};
        // As in the re-exec test, the child sends standard output to standard error so that both
        // are matched. The message must end the process with status 1, since a mere return would
        // fail the expectation.
        EXPECT_EXIT(
            {
                fflush(stdout);
                dup2(2, 1);
                ContinueInNewThread(RecordRun, size, &record);
            },
            testing::ExitedWithCode(1),
            "^The stack size specified is too small, Specify at least 128k\n"
            "Could not create the Java virtual machine\\.\n$")
            << size;
    }
}

// ---- messages ---------------------------------------------------------------

TEST_F(ReportErrorMessageTest, OneLineOnStandardErrorWhenAsked)
{
    EXPECT_EQ(Stderr([] { ReportErrorMessage("Main method not public.", JNI_TRUE); }),
              "Main method not public.\n");
    // A newline is added whatever the message ends with, so a message that has one already is
    // followed by an empty line.
    EXPECT_EQ(Stderr([] { ReportErrorMessage("ends in newline\n", JNI_TRUE); }), "ends in newline\n\n");
    EXPECT_EQ(Stderr([] { ReportErrorMessage("quiet", JNI_FALSE); }), "");
    EXPECT_EQ(Stderr([] { ReportErrorMessage2("Error: %s VM not supported", "big", JNI_TRUE); }),
              "Error: big VM not supported\n");
    EXPECT_EQ(Stderr([] { ReportErrorMessage2("Error: %s VM not supported", "big", JNI_FALSE); }), "");
}

// Writes the first count units in the given locale and returns the bytes. The caller gets a marker
// text when the locale is not installed, so that it can tell this from empty output.
std::string Shown(const char *locale, const std::vector<jchar> &units, int count)
{
    // Created before the change so that every return, also the early one, puts the old locale
    // back.
    ScopedLocale keep;
    if (setlocale(LC_CTYPE, locale) == nullptr)
        return "(no locale)";
    FILE *file = tmpfile();
    ShowUnicode(file, units.data(), count);
    std::string bytes;
    // Between writing and reading on one stream C requires a repositioning, and the reading has to
    // start at the first byte anyway.
    rewind(file);
    // The character is kept in an int so that a byte 0xFF is not mistaken for the end of the file.
    for (int c; (c = fgetc(file)) != EOF;)
        bytes.push_back(char(c));
    fclose(file);
    return bytes;
}

TEST_F(ShowUnicodeTest, UnitsInTheLocaleEncoding)
{
    // One unit for each length in UTF-8: 'a' takes one byte, 0x00E9 two and 0x20AC three. 0xD800
    // is half of a surrogate pair and stands for no character by itself. The final 0 lies beyond
    // the count of 6 and must not be written.
    const std::vector<jchar> text = {'a', 0x00E9, 'b', 0x20AC, 0xD800, 'c', 0};
    EXPECT_EQ(Shown("C", text, 6), "abc") << "units without an ASCII form are dropped";
    std::string utf8 = Shown("C.UTF-8", text, 6);
    if (utf8 == "(no locale)")
        MORLAN_SKIP_FOR_WANT_OF("no UTF-8 locale");
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, so
    // "\xA9b" would be read as one escape.
    EXPECT_EQ(utf8, "a\xC3\xA9" "b\xE2\x82\xAC" "c") << "a lone surrogate is dropped";
    EXPECT_EQ(Shown("C.UTF-8", text, 2), "a\xC3\xA9") << "only the first count units";
    EXPECT_EQ(Shown("C.UTF-8", text, 0), "");
    // A thousand units of three bytes each make 3000 bytes, which checks that long text is written
    // out in full and no character is lost where one portion ends and the next begins.
    const std::vector<jchar> wide(1000, 0xFFFD);
    std::string replacements;
    for (int i = 0; i < 1000; i++)
        replacements += "\xEF\xBF\xBD";
    EXPECT_EQ(Shown("C.UTF-8", wide, 1000), replacements) << "every unit, none cut by the buffer";
}

// The catalogue lies in the launcher directory of an executable in tmp/bin.
class MessageFileTest : public LauncherState {
protected:
    void SetUp() override
    {
        root_ = CanonicalPath(tmp_.path());
        exec_ = root_ + "/bin/tool";
        WriteFile(exec_, "", 0755);
    }
    // LC_ALL outranks the other locale variables, so the user's own settings do not matter. The
    // saved locale is restored because the lookup may change it. A size below MAXPATHLEN lets a
    // test claim a smaller buffer than there is.
    std::string Find(const char *locale, int size = MAXPATHLEN)
    {
        ScopedLocale keep;
        ScopedEnv all("LC_ALL", locale);
        execname = exec_.data();
        // Cleared so that the directory is worked out again from the executable.
        JavaJREDir = nullptr;
        char path[MAXPATHLEN];
        char *found = GetMessageFile(path, size);
        return found == nullptr ? "(null)" : found;
    }

    TempDir tmp_;
    std::string root_;
    std::string exec_;
};

TEST_F(MessageFileTest, CandidatesFollowTheLocale)
{
    // The order is the file with the locale's full name, then launcher.properties. A locale the
    // system does not know uses en in place of its name, so launcher_xx_YY.properties is passed
    // over. No shortened name is tried either: for C.UTF-8, launcher_C.properties is ignored.
    const struct {
        const char *locale;
        std::vector<const char *> files;
        const char *found;
    } cases[] = {
        {"xx_YY.NOWHERE", {"launcher_en.properties", "launcher.properties"}, "launcher_en.properties"},
        {"xx_YY.NOWHERE", {"launcher_xx_YY.properties", "launcher.properties"}, "launcher.properties"},
        {"xx_YY.NOWHERE", {"launcher_xx.properties"}, nullptr},
        {"C.UTF-8", {"launcher_C.UTF-8.properties", "launcher_C.properties", "launcher.properties"},
         "launcher_C.UTF-8.properties"},
        {"C.UTF-8", {"launcher_C.properties", "launcher.properties"}, "launcher.properties"},
        {"C.UTF-8", {}, nullptr},
    };
    for (const auto &c : cases) {
        for (const char *file : c.files)
            WriteFile(root_ + "/bin/" + file, "usage=x\n");
        std::string expected = c.found ? root_ + "/bin/" + c.found : "(null)";
        EXPECT_EQ(Find(c.locale), expected) << c.locale << " " << (c.found ? c.found : "");
        // A file left behind could be found by the next case, whose list may not contain it.
        for (const char *file : c.files)
            unlink((root_ + "/bin/" + file).c_str());
    }
}

TEST_F(MessageFileTest, BufferMustHoldTheLongestName)
{
    WriteFile(root_ + "/bin/launcher.properties", "");
    // The limit does not depend on the file that is found: launcher.properties with its slash and
    // terminator needs only 21 bytes behind the directory, yet one byte below this size the answer
    // is already null.
    int needed = int((root_ + "/bin").size()) + 29;
    EXPECT_EQ(Find("C", needed - 1), "(null)");
    EXPECT_EQ(Find("C", needed), root_ + "/bin/launcher.properties");
}

TEST_F(MessageFileTest, NoExecutableNoCatalogue)
{
    ScopedLocale keep;
    // With both globals null there is no directory to look in, and the function must return null
    // and not fall back to the current directory.
    execname = nullptr;
    JavaJREDir = nullptr;
    char path[MAXPATHLEN];
    EXPECT_EQ(GetMessageFile(path, sizeof path), nullptr);
}

// ---- splash-screen library ----------------------------------------------------

TEST_F(Splash, MissingLibraryMeansNothingIsCalled)
{
    // The expectations hold only where the library cannot be loaded, so the test first tries to
    // load it by the same name and skips if that succeeds.
    void *library = dlopen("libsplashscreen.so", RTLD_LAZY);
    if (library != nullptr) {
        dlclose(library);
        GTEST_SKIP() << "a splash-screen library is on the search path";
    }
    EXPECT_EQ(SplashProcAddress("SplashInit"), nullptr);
    // With no symbol to call, each wrapper must return without calling through a null pointer. The
    // two that have a result give 0, and for the others it is enough that the test gets past them.
    DoSplashInit();
    EXPECT_EQ(DoSplashLoadMemory(nullptr, 0), 0);
    EXPECT_EQ(DoSplashLoadFile("image.png"), 0);
    DoSplashSetFileJarName("image.png", nullptr);
}

} // namespace
