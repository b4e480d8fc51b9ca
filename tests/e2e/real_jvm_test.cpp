// The launcher on the machine's own JVM: the typical run, the tool's fatal
// exception, the main-class checks and the version and usage options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "harness.h"

using namespace morlan_test;

namespace {

class RealJvm : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveRealJvm())
            GTEST_SKIP() << "no JVM library under /usr/lib/jvm on this machine";
    }

    // Runs morlan in an image whose tool is the given fixture.
    RunResult RunTool(const std::string &fixture, const std::vector<std::string> &args,
                      Env env = BaseEnv(), const RunOptions &options = RunOptions())
    {
        ImageSpec spec;
        spec.jvm = "real";
        spec.toolJar = FixtureJar(fixture);
        image_ = std::make_unique<Image>(spec);
        return RunProcess(image_->exe(), args, env, options);
    }

    std::unique_ptr<Image> image_;
};

std::vector<std::string> Prefixed(const std::string &out, const std::string &prefix)
{
    std::vector<std::string> values;
    for (const auto &line : Lines(out)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t eq = line.find('=');
        values.push_back(line.substr(eq + 1));
    }
    return values;
}

std::string Prop(const std::string &out, const std::string &name)
{
    auto values = Prefixed(out, "prop " + name + "=");
    return values.empty() ? "(absent)" : values.front();
}

TEST_F(RealJvm, TypicalRunHandsTheToolItsArgumentsAndTheJvmItsOptions)
{
    RunResult r = RunTool("report", {"-J-Xmx1g", "core.dmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Prefixed(r.out, "arg["), (std::vector<std::string>{"-e", "core.dmp"}));

    const std::string home = image_->home();
    const std::string classPath = home + "/lib/zoltorbtools.jar:" + home + "/lib/tools.jar:" + home + "/classes";
    // The JVM leaves the class path out of its input arguments; it is checked
    // as the property it became.
    std::vector<std::string> expected = kJvmOutputOptions;
    expected.insert(expected.end(), {"-Dapplication.home=" + home, "-Xms8m", "-Xmx1g",
                                     "-Dtev.java.command=com.zolt.jvm.k4.dump.extract.Main -e core.dmp",
                                     "-Dtev.java.launcher=TEV_STANDARD",
                                     "-Dtev.java.launcher.pid=" + Prop(r.out, "tev.java.launcher.pid")});
    EXPECT_EQ(Prefixed(r.out, "input["), expected) << r.out;
    EXPECT_EQ(Prop(r.out, "java.class.path"), classPath);
    EXPECT_EQ(Prop(r.out, "application.home"), home);
    EXPECT_EQ(Prop(r.out, "env.class.path"), "(null)");
    EXPECT_EQ(Prefixed(r.out, "pid=").at(0), Prop(r.out, "tev.java.launcher.pid"));
    EXPECT_EQ(r.err, "");
}

// The runtime's home: three directories above lib/server/libjvm.so.
std::string JvmHome(const std::string &jvm)
{
    std::string home = CanonicalPath(jvm);
    for (int i = 0; i < 3; i++)
        home = home.substr(0, home.rfind('/'));
    return home;
}

// True once the process has ended, without reaping it.
bool ProcessEnded(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The write end of the dump pipe once the tool has opened it to read; -1
// when the process ended first, or after a minute.
int OpenOnceRead(const std::string &fifo, pid_t pid)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int fd = -1;
    while (fd < 0 && !ProcessEnded(pid) && std::chrono::steady_clock::now() < giveUp) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fd;
}

// A dump of one thread record, and the end of the pipe.
void FeedDumpAndClose(int fd)
{
    // A reader that is gone must not end the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const char dump[] = "ZDMP@@T";
    ssize_t ignored = write(fd, dump, sizeof dump - 1);
    (void)ignored;
    close(fd);
}

// The runtime's feature release: the major number of JAVA_VERSION in the
// release file of its home.
std::string FeatureRelease(const std::string &jvm)
{
    std::string home = JvmHome(jvm);
    for (const auto &line : Lines(ReadFile(home + "/release"))) {
        const std::string key = "JAVA_VERSION=\"";
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size(), line.find_first_not_of("0123456789", key.size()) - key.size());
    }
    return "(no JAVA_VERSION in " + home + "/release)";
}

TEST_F(RealJvm, ToolRunsOnTheRuntimeUnderTest)
{
    RunResult r = RunTool("report", {"ok"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Prefixed(r.out, "feature="), std::vector<std::string>{FeatureRelease(morlan_test::RealJvm())});
}

// The library is loaded by the path it was checked at, and the JVM finds
// from that name its home, its class-data archive and so the tool.
TEST_F(RealJvm, LoadedByItsCheckedPathFindsItsHome)
{
    const std::string home = JvmHome(morlan_test::RealJvm());
    RunResult r = RunTool("report", {"ok"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Prop(r.out, "java.home"), home);
    EXPECT_EQ(r.err, "");

    RunResult version = RunProcess(image_->exe(), {"-J-version"}, BaseEnv());
    EXPECT_EQ(version.status, 0) << version.err;
    if (access((home + "/lib/server/classes.jsa").c_str(), R_OK) == 0) {
        EXPECT_TRUE(Contains(version.err, ", sharing)\n")) << version.err;
    }

    // The trace names the library by its path alone.
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "";
    RunResult traced = RunProcess(image_->exe(), {"ok"}, env);
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_TRUE(Contains(traced.out, "JVM path is " + CanonicalPath(image_->home()) + "/lib/i386/server/libjvm.so\n"))
        << traced.out;
    EXPECT_FALSE(Contains(traced.out + traced.err, "/proc/")) << traced.out;
}

// The JVM's error report names its own frames after the library's file,
// which the loader's entry names.
// The JVM aborts on the tool's exception as it was told to.
TEST_F(RealJvm, FatalErrorReportNamesTheLibrary)
{
    TempDir dir;
    const std::string report = dir / "error.log";
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = RunTool("report",
                          {"-J-XX:+UnlockDiagnosticVMOptions", "-J-XX:AbortVMOnException=java.lang.IllegalStateException",
                           "-J-XX:-CreateCoredumpOnCrash", "-J-XX:ErrorFile=" + report, "plain", "boom"},
                          BaseEnv(), options);
    EXPECT_NE(r.status, 0);
    const std::string text = ReadFile(report);
    ASSERT_TRUE(Contains(text, "Problematic frame:")) << r.status << ": " << r.out << r.err;
    EXPECT_TRUE(Contains(text, "\nV  [libjvm.so+0x")) << text.substr(0, 3000);
    EXPECT_FALSE(Contains(text, "[3+0x")) << text.substr(0, 3000);
    EXPECT_FALSE(Contains(text, "/fd/")) << text.substr(0, 3000);
}

// The first word of `command -v` for a program on the base PATH; empty
// when there is none.
std::string ProgramOnPath(const std::string &name)
{
    RunResult r = RunProcess("/bin/sh", {"-c", "command -v \"$0\"", name}, BaseEnv());
    return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : "";
}

// A debugger attached while the tool waits for its dump lists the JVM
// library by its file and detaches; the run then ends as ever. Bounded: a
// debugger that does not end is killed, and the launcher is let go on.
TEST_F(RealJvm, DebuggerAttachedWhileTheToolRunsListsTheLibrary)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the debugger sees the emulator's own libraries, not the emulated program's";
    const std::string gdb = ProgramOnPath("gdb");
    if (gdb.empty())
        MORLAN_SKIP_FOR_WANT_OF("gdb is not installed");
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    TempDir dir;
    const std::string fifo = dir / "held.dmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunResult attached;
    RunOptions options;
    options.whileRunning = [&](pid_t pid) {
        int fd = OpenOnceRead(fifo, pid);
        if (fd < 0)
            return;
        RunOptions bounded;
        bounded.timeoutSeconds = 90;
        attached = RunProcess("/usr/bin/timeout", {"-s", "KILL", "60", gdb, "-batch", "-nx", "-p", std::to_string(pid),
                                                   "-ex", "info sharedlibrary"},
                              BaseEnv(), bounded);
        kill(pid, SIGCONT);
        FeedDumpAndClose(fd);
    };
    RunResult r = RunProcess(image.exe(), {fifo}, BaseEnv(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Would extract: 1 thread(s)")) << r.out;
    if (Contains(attached.err, "ptrace: Operation not permitted"))
        GTEST_SKIP() << "this machine does not let a test trace its own children: " << attached.err;
    EXPECT_EQ(attached.status, 0) << attached.out << attached.err;
    EXPECT_TRUE(Contains(attached.out, " " + CanonicalPath(morlan_test::RealJvm()) + "\n")) << attached.out;
    EXPECT_FALSE(Contains(attached.out, "/fd/")) << attached.out;
}

// A copy cut short renamed over the library's link right after the check
// opened it: the loader faults on its missing pages, and the launcher ends
// with the load's status and a line naming the file it found and the one
// it checked, never the signal.
TEST_F(RealJvm, CutCopyRenamedOverTheLibraryAfterItsCheckIsRefused)
{
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    TempDir tmp;
    WriteFile(tmp / "cut.so", ReadFile(morlan_test::RealJvm()).substr(0, 1000000));
    Env env = BaseEnv();
    const std::string library = CanonicalPath(image.home()) + "/lib/i386/server/libjvm.so";
    const std::string checked = FileIdentity(library);
    SwapAfterFirstOpen(env, library, tmp / "cut.so", tmp / "swapped");
    RunResult r = RunProcess(image.exe(), {"-J-version"}, env);
    EXPECT_EQ(ReadFile(tmp / "swapped"), "swapped\n") << "the launcher never opened " << library;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.err, "dl failure\nError: failed " + library + ", because " + library +
                         ": replaced while it was loaded: its path leads to " + FileIdentity(library) +
                         ", the check read " + checked + "\n");
}

// Where the tool's class could not be found, the user reads one line, not
// the JVM's stack trace.
TEST_F(RealJvm, RuntimeBelowADirectoryWhoseNameHoldsAColonIsRefused)
{
    ImageSpec spec;
    spec.jvm = "real";
    spec.below = "dumps:2026";
    Image image(spec);
    RunResult r = RunProcess(image.exe(), {SourceDir() + "/java/sample/core.dmp"}, BaseEnv());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the runtime directory " + CanonicalPath(image.home()) +
                         " cannot be on a class path: its path holds ':'\n");
    EXPECT_EQ(r.out, "");
}

// Every copy of a hand-over variable is gone before the JVM starts.
TEST_F(RealJvm, NoCopyOfAHandOverVariableReachesTheTool)
{
    ImageSpec spec;
    spec.jvm = "real";
    spec.toolJar = FixtureJar("report");
    Image image(spec);
    RunOptions options;
    for (const char *name : {"_JAVA_VERSION_SET", "_JAVA_SPLASH_FILE", "_JAVA_SPLASH_JAR"})
        for (const char *value : {"first", "second"})
            options.extraEnv.push_back(std::string(name) + "=" + value);
    RunResult r = RunProcess(image.exe(), {"ok"}, BaseEnv(), options);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"_JAVA_VERSION_SET", "_JAVA_SPLASH_FILE", "_JAVA_SPLASH_JAR"})
        EXPECT_EQ(Prefixed(r.out, std::string("env ") + name + "="), std::vector<std::string>{"(null)"}) << name;
}

// A runtime at dir made of links to the JVM's own files, but for a copy of
// its library, which a test may rename over. Returns the copy's path.
std::string RuntimeWithALibraryOfItsOwn(const std::string &dir)
{
    namespace fs = std::filesystem;
    const fs::path home = JvmHome(morlan_test::RealJvm());
    const fs::path library = fs::path("lib") / "server" / "libjvm.so";
    // Each level on the library's way is a directory; everything beside it a link.
    for (fs::path level : {fs::path(), fs::path("lib"), fs::path("lib") / "server"}) {
        MakeDirs(dir + "/" + level.string());
        for (const auto &entry : fs::directory_iterator(home / level)) {
            fs::path rel = level / entry.path().filename();
            if (rel != "lib" && rel != fs::path("lib") / "server" && rel != library)
                Symlink(entry.path().string(), dir + "/" + rel.string());
        }
    }
    WriteFile(dir + "/" + library.string(), ReadFile((home / library).string()), 0755);
    return dir + "/" + library.string();
}

// The same swap over the runtime's own library, and a whole copy too, which
// the loader maps and relocates without a fault: each ends the load with
// status 6, before anything in the library is called.
TEST_F(RealJvm, CopyRenamedOverTheRuntimesOwnLibraryEndsTheLoad)
{
    TempDir tmp;
    const std::string library = RuntimeWithALibraryOfItsOwn(CanonicalPath(tmp.path()) + "/runtime");
    const std::string dir = library.substr(0, library.rfind('/'));
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    RunResult plain = RunProcess(image.exe(), {"-J-XXaltjvm=" + dir, "-J-version"}, BaseEnv());
    ASSERT_EQ(plain.status, 0) << "the runtime of links does not run as it is: " << plain.err;

    const struct {
        const char *name;
        size_t size;       // of the copy; 0: whole
        const char *found; // how the line names the copy
    } cases[] = {
        {"cut short", 1000000, "its path leads to "},
        {"whole", 0, "the loader mapped "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string checked = FileIdentity(library);
        const std::string content = ReadFile(library);
        WriteFile(tmp / "copy.so", c.size != 0 ? content.substr(0, c.size) : content, 0755);
        Env env = BaseEnv();
        SwapAfterFirstOpen(env, library, tmp / "copy.so", tmp / "swapped");
        RunResult r = RunProcess(image.exe(), {"-J-XXaltjvm=" + dir, "-J-version"}, env);
        EXPECT_EQ(ReadFile(tmp / "swapped"), "swapped\n") << "the launcher never opened " << library;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 6) << r.err;
        EXPECT_EQ(r.err, "dl failure\nError: failed " + library + ", because " + library +
                             ": replaced while it was loaded: " + c.found + FileIdentity(library) +
                             ", the check read " + checked + "\n");
        WriteFile(library, content, 0755);
        RemoveAt(AT_FDCWD, tmp / "swapped");
    }
}

TEST_F(RealJvm, ClassPathVariableBecomesTheFirstOptionButNotTheClassPath)
{
    Env env = BaseEnv();
    env["CLASSPATH"] = "/somewhere/else.jar";
    RunResult r = RunTool("report", {"x"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> inputs = Prefixed(r.out, "input[");
    // The first after those that send the JVM's own text to standard error.
    ASSERT_GT(inputs.size(), kJvmOutputOptions.size());
    EXPECT_EQ(inputs[kJvmOutputOptions.size()], "-Denv.class.path=/somewhere/else.jar");
    EXPECT_EQ(Prop(r.out, "env.class.path"), "/somewhere/else.jar");
    EXPECT_TRUE(Contains(Prop(r.out, "java.class.path"), "/lib/zoltorbtools.jar"));
}

TEST_F(RealJvm, SampleToolReportsOnARealDump)
{
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    RunResult r = RunProcess(image.exe(), {SourceDir() + "/java/sample/core.dmp"}, BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());

    RunResult missing = RunProcess(image.exe(), {image.path("no-such.dmp")}, BaseEnv());
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.status, 10) << "the tool ends with its own fatal exception: " << missing.err;
    EXPECT_TRUE(Contains(missing.err, "no-such.dmp")) << missing.err;
}

// Into a pipe the launcher's lines are buffered while the JVM writes to the
// descriptor at once: they must still come out first, and whole.
TEST_F(RealJvm, TraceLinesComeBeforeTheToolsOutput)
{
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "1";
    const std::string big(100000, 'a');
    RunResult r = RunTool("report", {"core.dmp", big}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t traced = r.out.find("    argv[ 2] = '" + big + "'\n");
    const size_t loaded = r.out.find("micro seconds to load main class\n");
    const size_t tool = r.out.find("arg[");
    ASSERT_NE(traced, std::string::npos) << "the argument's trace line is missing or torn";
    ASSERT_NE(loaded, std::string::npos);
    ASSERT_NE(tool, std::string::npos);
    EXPECT_LT(traced, tool);
    EXPECT_LT(loaded, tool);
}

// The JVM prints its flags while it is created, told to on the same
// descriptor: the option list traced just before must already be out.
TEST_F(RealJvm, TraceLinesComeBeforeWhatTheJvmPrintsAtCreation)
{
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "1";
    RunResult r = RunTool("report", {"-J-XX:+DisplayVMOutputToStdout", "-J-XX:+PrintFlagsFinal", "core.dmp"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t traced = r.out.find("] = '-XX:+PrintFlagsFinal'\n");
    const size_t flags = r.out.find("[Global flags]");
    ASSERT_NE(traced, std::string::npos) << r.out.substr(0, 4000);
    ASSERT_NE(flags, std::string::npos) << "the JVM printed no flags";
    EXPECT_LT(traced, flags);
}

struct StatusCase {
    const char *name;
    const char *fixture;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> errLines;  // standard error holds these lines, in this order
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class RealJvmStatus : public RealJvm, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RealJvmStatus, OutcomeBecomesTheExitStatus)
{
    const StatusCase &c = GetParam();
    RunResult r = RunTool(c.fixture, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    size_t at = 0;
    for (const auto &line : c.errLines) {
        size_t found = r.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n--- stderr:\n" << r.err;
        at = found + line.size();
    }
}

const char kGetCodeMissing[] =
    "Internal error: Could not find MorlanFatalException.getCode(). The next exception printed will be "
    "the one generated trying to find the getCode() method. After that we will print the message from "
    "the morlan process.\n";
const char kGetCodeThrew[] =
    "Internal error: throwable thrown running MorlanFatalException.getCode() The next exception printed will "
    "be the one generated running getCode() method. After that we will print the message from the morlan "
    "process.\n";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RealJvmStatus,
    ::testing::Values(
        StatusCase{"MainReturns", "report", {"ok"}, 0, {}},
        StatusCase{"FatalExceptionCode", "report", {"fatal", "3", "boom"}, 3, {"boom\n"}},
        StatusCase{"FatalExceptionSubclass", "report", {"fatal-sub", "7", "sub", "class"}, 7, {"sub class\n"}},
        StatusCase{"FatalExceptionWithoutMessage", "report", {"fatal-null", "5"}, 5,
                   {"MorlanFatalException thrown without a message\n"}},
        StatusCase{"FatalExceptionWithoutGetCode", "nogetcode", {}, 1,
                   {kGetCodeMissing, "java.lang.NoSuchMethodError", "no code here\n"}},
        StatusCase{"FatalExceptionGetCodeThrows", "report", {"fatal-nocode", "lost", "code"}, 1,
                   {kGetCodeThrew, "java.lang.IllegalStateException: no code", "lost code\n"}},
        // A code the parent would read as 0 ends with 1; 0 itself is the tool's.
        StatusCase{"FatalExceptionCode256", "report", {"fatal", "256", "boom"}, 1, {"boom\n"}},
        StatusCase{"FatalExceptionCodeMinus256", "report", {"fatal", "-256", "boom"}, 1, {"boom\n"}},
        StatusCase{"FatalExceptionCodeZero", "report", {"fatal", "0", "fine"}, 0, {"fine\n"}},
        StatusCase{"VersionClassMissing", "nonpublic", {"-J-version"}, 1,
                   {"java.lang.NoClassDefFoundError: tev/misc/Version"}},
        StatusCase{"OrdinaryException", "report", {"plain", "gone wrong"}, 10,
                   {"java.lang.IllegalStateException: gone wrong"}},
        StatusCase{"MainNotPublic", "nonpublic", {}, 1, {"Main method not public.\n"}},
        StatusCase{"NoMainMethod", "nomain", {}, 1, {"java.lang.NoSuchMethodError"}},
        StatusCase{"SystemExitFromTheTool", "report", {"exit", "42"}, 42, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RealJvm, MissingMainClassIsReported)
{
    ImageSpec spec;
    spec.jvm = "real";
    spec.toolJar = "none";
    Image image(spec);
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, BaseEnv());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "java.lang.NoClassDefFoundError")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Could not find the main class: com.zolt.jvm.k4.dump.extract.Main.  Program will exit.\n"))
        << r.err;
}

TEST_F(RealJvm, UnrecognisedOptionFailsCreation)
{
    RunResult r = RunTool("report", {"-J-Xnonsense-option"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Could not create the Java virtual machine.\n")) << r.err;
    // The built-in help offers it, and the README says what it does here.
    RunResult shown = RunTool("report", {"-J-showversion", "core.dmp"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_TRUE(Contains(shown.err, "Unrecognized option: -showversion\n")) << shown.err;
    EXPECT_TRUE(Contains(shown.err, "Could not create the Java virtual machine.\n")) << shown.err;
    EXPECT_EQ(shown.out, "");
}

TEST_F(RealJvm, VersionPrintsAndEnds)
{
    RunResult r = RunTool("report", {"-J-version", "core.dmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE((r.out + r.err).empty());
    EXPECT_TRUE(Prefixed(r.out, "arg[").empty()) << "the tool must not run: " << r.out;
}

TEST_F(RealJvm, JarVersionPrintsBothAndRunsTheTool)
{
    RunResult r = RunTool("report", {"-J-Xjarversion", "core.dmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Prefixed(r.out, "arg["), (std::vector<std::string>{"-e", "core.dmp"}));
}

TEST_F(RealJvm, VersionClassesOfTheShippedJar)
{
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    RunResult version = RunProcess(image.exe(), {"-J-version"}, BaseEnv());
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_FALSE((version.out + version.err).empty());
    RunResult jarVersion = RunProcess(image.exe(), {"-J-Xjarversion", "-J-version"}, BaseEnv());
    EXPECT_EQ(jarVersion.status, 0) << jarVersion.err;
    EXPECT_GT((jarVersion.out + jarVersion.err).size(), (version.out + version.err).size());
}

// A jar without the version classes: the tool must not run after the failure.
TEST_F(RealJvm, JarVersionThatFailsEndsBeforeTheTool)
{
    RunResult r = RunTool("nogetcode", {"-J-Xjarversion"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "java.lang.NoClassDefFoundError: tev/misc/Version")) << r.err;
    EXPECT_FALSE(Contains(r.err, "no code here")) << "the tool ran: " << r.err;
}

TEST_F(RealJvm, TextOnAnUnwritableStreamFails)
{
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    RunOptions fullOut;
    fullOut.outFile = "/dev/full";
    RunOptions fullErr;
    fullErr.errFile = "/dev/full";
    EXPECT_EQ(RunProcess(image.exe(), {"-J-help"}, BaseEnv(), fullOut).status, 1);
    EXPECT_EQ(RunProcess(image.exe(), {"-J-fullversion"}, BaseEnv(), fullErr).status, 1);
    EXPECT_EQ(RunProcess(image.exe(), {"-J-fullversion"}, BaseEnv(), fullOut).status, 0);
}

// Java's print streams keep their write errors to themselves; the run must
// not end with 0 all the same. A status of its own stands.
TEST_F(RealJvm, OutputJavaCouldNotWriteFailsTheRun)
{
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    const std::string dump = SourceDir() + "/java/sample/core.dmp";
    struct Row {
        const char *name;
        std::vector<std::string> args;
        RunOptions options;
        int status;
    };
    RunOptions fullOut, fullErr, closedOut, closedErr, readerGone, readerGoneIgnored, nullOut;
    fullOut.outFile = "/dev/full";
    fullErr.errFile = "/dev/full";
    closedOut.closedFds = {1};
    closedErr.closedFds = {2};
    readerGone.outReaderGone = true;
    readerGoneIgnored.outReaderGone = true;
    readerGoneIgnored.ignoredSignals = {SIGPIPE};
    nullOut.outFile = "/dev/null";
    const Row rows[] = {
        {"ToolOnFullOutput", {dump}, fullOut, 1},
        {"ToolOnClosedOutput", {dump}, closedOut, 1},
        {"ToolIntoAPipeWithoutReader", {dump}, readerGone, 1},
        {"ToolIntoAPipeWithoutReaderPipeSignalIgnored", {dump}, readerGoneIgnored, 1},
        {"ToolWritten", {dump}, nullOut, 0},
        {"ToolErrorUnused", {dump}, fullErr, 0},
        {"VersionOnFullError", {"-J-version"}, fullErr, 1},
        {"VersionOnClosedError", {"-J-version"}, closedErr, 1},
        {"VersionOnFullOutput", {"-J-version"}, fullOut, 0},
        {"JarVersionOnFullError", {"-J-Xjarversion", dump}, fullErr, 1},
        {"ToolsOwnCodeStands", {image.path("no-such.dmp")}, fullErr, 3},
    };
    for (const Row &row : rows) {
        RunResult r = RunProcess(image.exe(), row.args, BaseEnv(), row.options);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
        EXPECT_EQ(r.signal, 0) << row.name;
    }
}

// Where the check of the output ends, as the documents say: what the JVM
// writes itself and what is lost before System.exit(0) are not seen, and
// the launcher's own text into a pipe without reader ends by SIGPIPE unless
// that signal is ignored.
TEST_F(RealJvm, OutputTheStatusCheckDoesNotSee)
{
    ImageSpec spec;
    spec.jvm = "real";
    spec.toolJar = FixtureJar("report");
    Image image(spec);
    RunOptions fullOut, readerGone, readerGoneIgnored;
    fullOut.outFile = "/dev/full";
    readerGone.outReaderGone = true;
    readerGoneIgnored.outReaderGone = true;
    readerGoneIgnored.ignoredSignals = {SIGPIPE};
    const struct {
        const char *name;
        std::vector<std::string> args;
        RunOptions options;
        int status;
        int signal;
    } rows[] = {
        {"JvmFlagsOnFullOutput", {"-J-XX:+DisplayVMOutputToStdout", "-J-XX:+PrintFlagsFinal", "-J-version"}, fullOut, 0, 0},
        {"JvmLogHelpOnFullOutput", {"-J-XX:+DisplayVMOutputToStdout", "-J-Xlog:help"}, fullOut, 0, 0},
        {"ToolOutputLostBeforeExitZero", {"exit", "0"}, fullOut, 0, 0},
        {"LaunchersHelpIntoAPipeWithoutReader", {"-J-help"}, readerGone, -1, SIGPIPE},
        {"LaunchersHelpIntoAPipeWithoutReaderPipeSignalIgnored", {"-J-help"}, readerGoneIgnored, 1, 0},
    };
    for (const auto &row : rows) {
        RunResult r = RunProcess(image.exe(), row.args, BaseEnv(), row.options);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
        EXPECT_EQ(r.signal, row.signal) << row.name;
    }
}

// The report fixture always writes to standard output: on a full device its
// fatal code and an ordinary exception's status stand, and a code of 0 fails.
TEST_F(RealJvm, OutputFailureKeepsTheToolsCode)
{
    ImageSpec spec;
    spec.jvm = "real";
    spec.toolJar = FixtureJar("report");
    Image image(spec);
    RunOptions fullOut;
    fullOut.outFile = "/dev/full";
    EXPECT_EQ(RunProcess(image.exe(), {"fatal", "3", "boom"}, BaseEnv(), fullOut).status, 3);
    EXPECT_EQ(RunProcess(image.exe(), {"fatal", "0", "fine"}, BaseEnv(), fullOut).status, 1);
    EXPECT_EQ(RunProcess(image.exe(), {"plain", "gone"}, BaseEnv(), fullOut).status, 10);
}

// Standard output is the tool's report: what the JVM writes itself (its
// failure at creation, its warnings, an archive's notes) goes to standard
// error, unless the user's own option asks for another place. Options of
// the user's come after the launcher's and win; JAVA_TOOL_OPTIONS, which the
// JVM reads before the list, wins too, where an option of its own (as the
// JVM splits the variable) sets the place, and a text that only names such
// an option changes nothing; _JAVA_OPTIONS, read after the list, wins by
// its place. What the user asked the JVM to log
// (-Xlog:gc, -verbose:class) stays on standard output, where it was asked
// for. The thread dump on SIGQUIT is in SignalDuringTheRunReachesTheJvm.
TEST_F(RealJvm, JvmsOwnTextGoesToStandardError)
{
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    TempDir dir;
    const std::string dump = SourceDir() + "/java/sample/core.dmp";
    const std::string archive = dir / "stale.jsa";
    WriteFile(archive, "not an archive of this JVM\n");
    const std::string initFailed = "Error occurred during initialization of VM\n";
    const std::string dedup = "[warning][stringdedup]";
    // A collector that cannot deduplicate strings: a warning on both JVMs.
    const std::vector<std::string> warns = {"-J-XX:+UnlockExperimentalVMOptions", "-J-XX:+UseEpsilonGC",
                                            "-J-XX:+UseStringDeduplication"};
    auto Concat = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto tool = [](const std::string &value) { return Env{{"JAVA_TOOL_OPTIONS", value}}; };
    struct Row {
        const char *name;
        std::vector<std::string> args;
        Env variables;            // JAVA_TOOL_OPTIONS or _JAVA_OPTIONS
        int status;
        std::string inOut;        // standard output holds it ("": the report alone)
        std::string inErr;        // standard error holds it
        std::string notInOut;     // standard output lacks it
    };
    const Row rows[] = {
        {"CreationFailure", {"-J-Xmx1m"}, {}, 1, "", initFailed, "Error occurred"},
        {"Warning", warns, {}, 0, "", dedup, "[warning]"},
        // Whatever the JVM makes of an archive it cannot use, none of it is on standard output.
        {"ArchiveNotes", {"-J-XX:SharedArchiveFile=" + archive}, {}, 0, "", "", "archive"},
        {"UsersOutputStreamWins", {"-J-XX:+DisplayVMOutputToStdout", "-J-Xmx1m"}, {}, 1, initFailed, "", ""},
        {"UsersOutputStreamOffWins", {"-J-XX:-DisplayVMOutputToStderr", "-J-Xmx1m"}, {}, 1, initFailed, "", ""},
        {"UsersLogOnStdoutWins", Concat({"-J-Xlog:disable", "-J-Xlog:all=warning:stdout"}, warns), {}, 0, dedup, "",
         ""},
        {"UsersLogAddsItsOwn", Concat({"-J-Xlog:gc"}, warns), {}, 0, "][info][gc", dedup, "[warning]"},
        {"VerboseClassStaysOnStdout", {"-J-verbose:class"}, {}, 0, "][info][class,load] java.lang.Object", "", ""},
        {"ToolOptionsVariableOutputStream", {"-J-Xmx1m"}, tool("-XX:-DisplayVMOutputToStderr"), 1, initFailed, "", ""},
        {"ToolOptionsVariableLog", {}, tool("-Xlog:gc"), 0, "][info][gc", "Picked up JAVA_TOOL_OPTIONS", ""},
        {"ToolOptionsQuotedOutputStream", {"-J-Xmx1m"}, tool("-XX:+Display'VMOutputToStdout'"), 1, initFailed, "", ""},
        {"ToolOptionsQuotedLog", {}, tool("-Dx=\"a b\"\t-X'log:gc'"), 0, "][info][gc", "", ""},
        {"ToolOptionsVerboseLog", {}, tool("-verbose:class"), 0, "][info][class,load] java.lang.Object", "", ""},
        {"ToolOptionsTextNamingTheLog", warns, tool("-Dnote=-Xlog"), 0, "", dedup, "[warning]"},
        {"ToolOptionsTextNamingTheOutputStream", {"-J-XX:+PrintFlagsFinal"}, tool("-Dnote=DisplayVMOutputTo"), 0,
         "", "[Global flags]", "[Global flags]"},
        {"JavaOptionsVariableOutputStream", {"-J-Xmx1m"}, {{"_JAVA_OPTIONS", "-XX:+DisplayVMOutputToStdout"}}, 1,
         initFailed, "Picked up _JAVA_OPTIONS", ""},
        {"JavaOptionsVariableLog", warns, {{"_JAVA_OPTIONS", "-Xlog:gc"}}, 0, "][info][gc", dedup, "[warning]"},
    };
    for (const Row &row : rows) {
        Env env = BaseEnv();
        env.insert(row.variables.begin(), row.variables.end());
        RunResult r = RunProcess(image.exe(), Concat(row.args, {dump}), env);
        const std::string both = std::string(row.name) + "\nout: " + r.out.substr(0, 3000) + "\nerr: " + r.err.substr(0, 3000);
        EXPECT_EQ(r.status, row.status) << both;
        EXPECT_EQ(Contains(r.out, "Dump file: "), row.status == 0) << both;
        EXPECT_TRUE(!row.inOut.empty() || row.status == 0 || r.out.empty()) << both;
        EXPECT_TRUE(row.inOut.empty() || Contains(r.out, row.inOut)) << both;
        EXPECT_TRUE(row.inErr.empty() || Contains(r.err, row.inErr)) << both;
        EXPECT_TRUE(row.notInOut.empty() || !Contains(r.out, row.notInOut)) << both;
    }
}

// What still comes on standard output, as the documents say: the JVM's
// failure before it applies any option (a library without the runtime's
// modules around it), the option list that -XX:+PrintVMOptions asks for,
// the launcher's help after a value the JVM refuses, and the launcher's line
// on a runner stack below 128k.
TEST_F(RealJvm, WhatStaysOnStandardOutput)
{
    TempDir dir;
    const std::string lone = dir / "libjvm.so";
    std::filesystem::copy_file(morlan_test::RealJvm(), lone);
    ImageSpec loneSpec;
    loneSpec.jvm = lone;
    Image loneImage(loneSpec);
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    const std::string dump = SourceDir() + "/java/sample/core.dmp";
    const std::string noJvm = "Could not create the Java virtual machine.\n";
    const struct {
        const char *name;
        const Image &image;
        std::vector<std::string> args;
        int status;
        std::string out;  // standard output begins with it
        std::string err;  // standard error holds it ("": is empty)
    } rows[] = {
        {"RuntimeWithoutModules", loneImage, {dump}, 1,
         "Error occurred during initialization of VM\nFailed setting boot class path.\n", ""},
        {"RuntimeWithoutModulesUsersStdout", loneImage, {"-J-XX:+DisplayVMOutputToStdout", dump}, 1,
         "Error occurred during initialization of VM\nFailed setting boot class path.\n", ""},
        {"VmOptionsList", image, {"-J-XX:+PrintVMOptions", dump}, 0,
         "VM option '+DisplayVMOutputToStderr'\nVM option '+PrintVMOptions'\nDump file: ", ""},
        {"CommandLineFlagsOnStderr", image, {"-J-XX:+PrintCommandLineFlags", dump}, 0, "Dump file: ",
         " -XX:+DisplayVMOutputToStderr "},
        {"InvalidValue", image, {"-J-Xmx64z", dump}, 1, "Usage: ",
         "Invalid maximum heap size: -Xmx64z\n" + noJvm},
        {"RunnerStackTooSmall", image, {"-J-Xoss64k", dump}, 1,
         "The stack size specified is too small, Specify at least 128k\n", noJvm},
    };
    for (const auto &row : rows) {
        RunResult r = RunProcess(row.image.exe(), row.args, BaseEnv());
        const std::string both = std::string(row.name) + "\nout: " + r.out.substr(0, 2000) + "\nerr: " + r.err;
        EXPECT_EQ(r.status, row.status) << both;
        EXPECT_EQ(r.out.rfind(row.out, 0), 0u) << both;
        EXPECT_TRUE(row.err.empty() ? r.err.empty() : Contains(r.err, row.err)) << both;
    }
}

// The sample tool held reading a named pipe as its dump file: the signal
// arrives while the tool waits for the dump's bytes, which come after it.
struct SignalCase {
    const char *name;
    int signal;
    int status;
    bool toolFinishes;
    bool threadDump;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

// Waits for the tool to open the pipe, sends the signal, gives the JVM time
// to act on it, then writes a dump of one thread record and closes the pipe.
// Bounded: a process that never opens the pipe is left to the harness's
// time-out.
void SignalWhileReading(const std::string &fifo, int sig, pid_t pid)
{
    int fd = OpenOnceRead(fifo, pid);
    if (fd < 0)
        return;
    kill(pid, sig);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    FeedDumpAndClose(fd);
}

class RealJvmSignals : public RealJvm, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(RealJvmSignals, SignalDuringTheRunReachesTheJvm)
{
    const SignalCase &c = GetParam();
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    TempDir dir;
    const std::string fifo = dir / "held.dmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    options.whileRunning = [&](pid_t pid) { SignalWhileReading(fifo, c.signal, pid); };
    RunResult r = RunProcess(image.exe(), {fifo}, BaseEnv(), options);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Contains(r.out, "Would extract: 1 thread(s)"), c.toolFinishes) << r.out;
    // The JVM's own text, on standard error: the report stays whole.
    EXPECT_EQ(Contains(r.err, "Full thread dump"), c.threadDump) << r.err.substr(0, 2000);
    EXPECT_FALSE(Contains(r.out, "Full thread dump")) << r.out.substr(0, 2000);
    EXPECT_FALSE(Contains(r.out + r.err, "fatal error")) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, RealJvmSignals,
                         ::testing::Values(SignalCase{"Usr2", SIGUSR2, 0, true, false},
                                           SignalCase{"Term", SIGTERM, 143, false, false},
                                           SignalCase{"Int", SIGINT, 130, false, false},
                                           SignalCase{"Hup", SIGHUP, 129, false, false},
                                           SignalCase{"Quit", SIGQUIT, 0, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A signal sent while the JVM is being created, 0 to 10 ms after the start,
// some runs at a time, the dump a pipe that is written only once the tool
// has opened it. What a run may end with: the signal's own default action
// before the JVM has handlers, or the JVM's handling of it. Never a run that
// does not end.
struct CreationSweep {
    int runs = 0;
    int hung = 0;
    int aborted = 0;
    int initFailed = 0;  // the JVM's "Error occurred during initialization of VM"
    std::map<std::string, int> ends;  // "status <n>", "signal <n>": how many
};

// The dump comes holdMillis after the tool opened it: a signal the JVM
// took during its creation is handled on a thread of its own, and a tool
// that ended at once could end the run before that thread does.
void SignalEarlyThenFeed(const std::string &fifo, int sig, int delayMicros, int holdMillis, pid_t pid)
{
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
    kill(pid, sig);
    // A run that hangs is seen by the harness's own time-out.
    int fd = OpenOnceRead(fifo, pid);
    if (fd < 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMillis));
    FeedDumpAndClose(fd);
}

CreationSweep SweepSignalAtCreation(const Image &image, int sig, int runs, int atATime, int latestMicros,
                                    int holdMillis)
{
    CreationSweep sweep;
    std::mutex lock;
    std::atomic<int> next{0};
    auto worker = [&](unsigned seed) {
        TempDir dir;
        const std::string fifo = dir / "held.dmp";
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo " << fifo;
            return;
        }
        for (int run = next++; run < runs; run = next++) {
            const int delayMicros = static_cast<int>((seed * 7919u + static_cast<unsigned>(run) * 104729u) % static_cast<unsigned>(latestMicros + 1));
            RunOptions options;
            options.timeoutSeconds = 40;
            options.jvmFaultIsAResult = true;
            options.whileRunning = [&](pid_t pid) { SignalEarlyThenFeed(fifo, sig, delayMicros, holdMillis, pid); };
            RunResult r = RunProcess(image.exe(), {fifo}, BaseEnv(), options);
            std::lock_guard<std::mutex> hold(lock);
            sweep.runs++;
            if (r.timedOut) {
                sweep.hung++;
            } else if (r.signal == SIGABRT || r.status == 128 + SIGABRT || Contains(r.out + r.err, "fatal error") ||
                       Contains(r.err, "SUMMARY: AddressSanitizer: SEGV (")) {
                sweep.aborted++;
            } else if (r.status == 1 && Contains(r.out + r.err, "Error occurred during initialization of VM")) {
                sweep.initFailed++;
            } else {
                sweep.ends[r.signal != 0 ? "signal " + std::to_string(r.signal) : "status " + std::to_string(r.status)]++;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < atATime; i++)
        workers.emplace_back(worker, static_cast<unsigned>(i + 1));
    for (auto &w : workers)
        w.join();
    return sweep;
}

std::string Describe(const CreationSweep &sweep)
{
    std::string text = std::to_string(sweep.runs) + " runs: " + std::to_string(sweep.hung) + " hung, " +
                       std::to_string(sweep.aborted) + " aborted, " + std::to_string(sweep.initFailed) +
                       " failed in the JVM's initialization";
    for (const auto &[end, count] : sweep.ends)
        text += ", " + std::to_string(count) + " " + end;
    return text;
}

// The runner keeps the asynchronous signals blocked until JNI_CreateJavaVM
// returns: no handler of the JVM runs on the thread it is still making. The
// signal comes 0 to 30 ms after the start, which spans the creation on both
// JVMs here; before the JVM has handlers its default action ends the run.
// On 17 the JVM unblocks them on the creating thread itself part-way
// through its creation, and a few runs in a hundred still fail there, as
// they do for a host that creates the JVM on its first thread; a JVM that
// faults there can stall in its own error report. The bound on 17 is loose
// on purpose; on 25 no run may fail.
TEST_F(RealJvm, SignalWhileTheJvmIsCreatedNeitherHangsNorAborts)
{
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    const bool jvm17 = FeatureRelease(morlan_test::RealJvm()) == "17";
    CreationSweep usr2 = SweepSignalAtCreation(image, SIGUSR2, 300, 4, 30000, 0);
    std::cout << "SIGUSR2 " << Describe(usr2) << "\n";
    EXPECT_EQ(usr2.runs, 300) << Describe(usr2);
    if (jvm17) {
        EXPECT_LT((usr2.aborted + usr2.hung) * 10, usr2.runs) << Describe(usr2);
    } else {
        EXPECT_EQ(usr2.hung, 0) << Describe(usr2);
        EXPECT_EQ(usr2.aborted, 0) << Describe(usr2);
    }
    for (const auto &[end, count] : usr2.ends)
        EXPECT_TRUE(end == "status 0" || end == "signal " + std::to_string(SIGUSR2)) << end << ": " << Describe(usr2);

    // A signal held while the JVM is made still ends the run. The JVM's own
    // shutdown can take it while its first classes are still starting, and
    // its creation then fails with 1: that window is the JVM's, and rare.
    CreationSweep term = SweepSignalAtCreation(image, SIGTERM, 60, 4, 30000, 100);
    std::cout << "SIGTERM " << Describe(term) << "\n";
    EXPECT_EQ(term.hung, 0) << Describe(term);
    EXPECT_EQ(term.aborted, 0) << Describe(term);
    // The JVM's handler ends with 128 + 15, as the default action does.
    EXPECT_LT(term.initFailed * 10, term.runs) << Describe(term);
    for (const auto &[end, count] : term.ends)
        EXPECT_TRUE(end == "status 143" || end == "signal " + std::to_string(SIGTERM)) << end << ": " << Describe(term);
}

// Each thread's blocked signals (SigBlk of its /proc status) by the
// thread's name, the process's first thread left out and the thread that
// created the JVM named "(creator)". Compiler threads come and go, so a name
// maps to the set of masks its threads show.
std::map<std::string, std::set<std::string>> ThreadMasks(pid_t pid)
{
    std::map<std::string, std::set<std::string>> masks;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    const std::string program = ReadFile("/proc/" + std::to_string(pid) + "/comm");
    for (const auto &entry : std::filesystem::directory_iterator(task, error)) {
        const std::string tid = entry.path().filename();
        if (tid == std::to_string(pid))
            continue;
        std::string name = ReadFile(entry.path() / "comm");
        std::string blocked;
        for (const auto &line : Lines(ReadFile(entry.path() / "status")))
            if (line.rfind("SigBlk:", 0) == 0)
                blocked = line.substr(line.find_first_not_of(" \t", 7));
        if (name.empty() || blocked.empty())
            continue;  // ended while it was read
        masks[name == program ? "(creator)" : name.substr(0, name.find('\n'))].insert(blocked);
    }
    return masks;
}

// The masks while the tool waits for its dump: the JVM is made and main runs.
std::map<std::string, std::set<std::string>> MasksWhileReading(const std::string &program,
                                                               const std::vector<std::string> &args,
                                                               const std::string &fifo, const RunOptions &base,
                                                               RunResult *result)
{
    std::map<std::string, std::set<std::string>> masks;
    RunOptions options = base;
    options.whileRunning = [&](pid_t pid) {
        int fd = OpenOnceRead(fifo, pid);
        if (fd < 0)
            return;
        masks = ThreadMasks(pid);
        FeedDumpAndClose(fd);
    };
    *result = RunProcess(program, args, BaseEnv(), options);
    return masks;
}

std::string Describe(const std::map<std::string, std::set<std::string>> &masks)
{
    std::string text;
    for (const auto &[name, set] : masks) {
        text += "\n  " + name + ":";
        for (const auto &mask : set)
            text += " " + mask;
    }
    return text;
}

// The JVM's threads inherit the mask of the thread that creates the JVM and
// change it as the JVM sees fit. Under the launcher they must end with the
// masks a plain host gives them, one that creates the JVM on a thread with
// the process's mask (the bench's floor): a profiler's timer, an agent's
// signal or a library's real-time signal reaches them as it would there.
// What the JVM does depends on the signals the process ignores and blocks
// and on -Xrs; each case is compared with the host's run in the same state.
TEST_F(RealJvm, JvmThreadsBlockWhatAPlainHostsThreadsBlock)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the emulator keeps some signals for its own use: the masks a program sees are not the machine's";
    struct Row {
        const char *name;
        std::vector<std::string> jvmOptions;
        std::vector<int> ignored;
        std::vector<int> blocked;
    };
    const Row rows[] = {
        {"Plain", {}, {}, {}},
        // As nohup and a shell's background jobs start a program.
        {"ShutdownSignalsIgnored", {}, {SIGHUP, SIGINT, SIGQUIT}, {}},
        {"ProcessBlocksSome", {}, {}, {SIGUSR1, SIGTERM, SIGRTMIN + 3}},
        {"ReducedSignalUsage", {"-Xrs"}, {}, {}},
    };
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    TempDir dir;
    const std::string fifo = dir / "held.dmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Row &row : rows) {
        RunOptions options;
        options.ignoredSignals = row.ignored;
        options.blockedSignals = row.blocked;
        std::vector<std::string> launcherArgs;
        std::vector<std::string> hostArgs = {morlan_test::RealJvm(), "0", "com/zolt/jvm/k4/dump/extract/Main", "-Xms8m",
                                             "-Djava.class.path=" + image.path("lib/zoltorbtools.jar")};
        for (const auto &option : row.jvmOptions) {
            launcherArgs.push_back("-J" + option);
            hostArgs.push_back(option);
        }
        launcherArgs.push_back(fifo);
        hostArgs.insert(hostArgs.end(), {"--", "-e", fifo});

        RunResult launched, hosted;
        const auto underLauncher = MasksWhileReading(image.exe(), launcherArgs, fifo, options, &launched);
        const auto underHost = MasksWhileReading(MORLAN_PLAIN_JVM_HOST, hostArgs, fifo, options, &hosted);
        EXPECT_TRUE(Contains(launched.out, "Would extract: 1 thread(s)")) << row.name << ": " << launched.err;
        EXPECT_TRUE(Contains(hosted.out, "Would extract: 1 thread(s)")) << row.name << ": " << hosted.err;
        const std::string both = std::string(row.name) + "\nlauncher:" + Describe(underLauncher) +
                                 "\nplain host:" + Describe(underHost);
        for (const char *name : {"(creator)", "VM Thread", "Reference Handl", "Finalizer"}) {
            EXPECT_EQ(underLauncher.count(name), 1u) << name << ": " << both;
            EXPECT_EQ(underHost.count(name), 1u) << name << ": " << both;
        }
        for (const auto &[name, masks] : underHost)
            EXPECT_TRUE(underLauncher.count(name) == 0 || underLauncher.at(name) == masks) << name << ": " << both;
    }
}

TEST_F(RealJvm, JarRunsItsManifestMainClass)
{
    TempDir dir;
    RunResult r = RunTool("report", {"-J-jar", "-J" + FixtureJar("app"), "one"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "hello")) << r.out;
    EXPECT_EQ(Prefixed(r.out, "arg["),
              (std::vector<std::string>{"com.zolt.jvm.k4.dump.extract.Main", "-e", "one"}));

    RunResult noAttr = RunTool("report", {"-J-jar", "-J" + FixtureJar("app-noattr")});
    EXPECT_EQ(noAttr.status, 1);
    EXPECT_TRUE(Contains(noAttr.err, "Failed to load Main-Class manifest attribute from\n" + FixtureJar("app-noattr") + "\n"))
        << noAttr.err;
}

// The same class in a jar laid out as a signing tool leaves one of 60,000
// entries, with 6 MB of digest sections in its manifest. Named as a tool
// argument too, the jar goes through version selection as well.
TEST_F(RealJvm, JarOfSixtyThousandSignedEntries)
{
    TempDir dir;
    std::string jar = dir / "signed.jar";
    MakeSignedJar(jar, 60000, {"Main-Class: app.Hello", "JRE-Version: 1.6+"}, false, FixtureJar("app"));
    Env env = BaseEnv();
    env["JAVA_VERSION_PATH"] = dir.path();
    RunResult r = RunTool("report", {"-jar", jar, "-J-jar", "-J" + jar, "one"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "hello")) << r.out;
    EXPECT_EQ(Prefixed(r.out, "arg["),
              (std::vector<std::string>{"com.zolt.jvm.k4.dump.extract.Main", "-e", "-jar", jar, "one"}));
}

// The runtime's agent loader reads the jar's manifest through our support
// library, which the launcher has loaded under the name it links against.
TEST_F(RealJvm, JavaAgentsRunBeforeTheTool)
{
    const std::string agent = FixtureJar("agent");
    RunResult r = RunTool("report", {"-J-javaagent:" + agent + "=first,a=b", "-J-javaagent:" + agent, "core.dmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t first = r.out.find("premain options=first,a=b\n");
    const size_t second = r.out.find("premain options=null\n");
    const size_t tool = r.out.find("arg[");
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    ASSERT_NE(tool, std::string::npos) << r.out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, tool);
    EXPECT_EQ(Prefixed(r.out, "arg["), (std::vector<std::string>{"-e", "core.dmp"}));
}

// The bytes of one entry of a jar, read by Python's zipfile.
std::string JarEntry(const std::string &jar, const std::string &name)
{
    RunResult r = RunProcess(Python(),
                             {"-c", "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                              jar, name},
                             BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The agent class in a jar of the given manifest, written as it is.
std::string AgentJarWithManifest(const TempDir &dir, const std::string &name, const std::string &manifest)
{
    const std::string jar = dir / name;
    MakeJar(jar, {}, {{"META-INF/MANIFEST.MF", manifest}, {"agent/Agent.class", JarEntry(FixtureJar("agent"), "agent/Agent.class")}},
            false);
    return jar;
}

// The agent loader's own line goes to standard error; the JVM's end of
// creation to its output stream, standard output. A manifest the
// platform's reader refuses would leave the class loader unable to open the
// jar, and the JVM aborting: it is refused as one that cannot be read.
TEST_F(RealJvm, AgentJarsThatCannotRunEndTheRun)
{
    TempDir dir;
    const std::string missing = dir / "missing.jar";
    const std::string noPremain = FixtureJar("agent-nopremain");
    // The agent jar with one bit of its manifest's CRC flipped: the jar
    // packer writes the manifest first, so its header opens the central
    // directory, whose offset the end record holds.
    const std::string damaged = dir / "damaged.jar";
    std::string bytes = ReadFile(FixtureJar("agent"));
    const size_t endRecord = bytes.size() - 22;
    ASSERT_EQ(bytes.compare(endRecord, 4, "PK\x05\x06"), 0) << "the fixture jar has a comment";
    size_t central = 0;
    for (int i = 3; i >= 0; i--)
        central = central << 8 | static_cast<unsigned char>(bytes[endRecord + 16 + i]);
    ASSERT_EQ(bytes.compare(central + 46, 20, "META-INF/MANIFEST.MF"), 0);
    bytes[central + 16] ^= 1;
    WriteFile(damaged, bytes);
    struct Case {
        const char *what;
        std::string jar;
        std::string errLine;
    };
    const Case cases[] = {
        {"no Premain-Class", noPremain, "Failed to find Premain-Class manifest attribute in " + noPremain + "\n"},
        {"missing jar", missing, "Error opening zip file or JAR manifest missing : " + missing + "\n"},
        {"damaged manifest", damaged, "Error opening zip file or JAR manifest missing : " + damaged + "\n"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    const struct {
        const char *what;
        std::string manifest;
    } refused[] = {
        {"no blank after the colon", "Manifest-Version: 1.0\r\nPremain-Class:agent.Agent\r\n\r\n"},
        {"a line over 512 bytes", "Manifest-Version: 1.0\r\nX-Long: " + std::string(600, 'x') + "\r\nPremain-Class: agent.Agent\r\n\r\n"},
        {"a byte-order mark", "\xEF\xBB\xBFManifest-Version: 1.0\r\nPremain-Class: agent.Agent\r\n\r\n"},
        {"a name beyond ASCII", "Manifest-Version: 1.0\r\nN\xC3\xA9: x\r\nPremain-Class: agent.Agent\r\n\r\n"},
        {"a later section the platform refuses", "Manifest-Version: 1.0\r\nPremain-Class: agent.Agent\r\n\r\nName: a\r\nX:y\r\n\r\n"},
        // A manifest that yields no attribute at all is taken for none.
        {"an empty manifest", ""},
        {"a single line without a line end", "Premain-Class: agent.Agent"},
    };
    int n = 0;
    for (const auto &r : refused) {
        const std::string jar = AgentJarWithManifest(dir, "refused" + std::to_string(n++) + ".jar", r.manifest);
        all.push_back({r.what, jar, "Error opening zip file or JAR manifest missing : " + jar + "\n"});
    }
    for (const auto &c : all) {
        SCOPED_TRACE(c.what);
        RunResult r = RunTool("report", {"-J-javaagent:" + c.jar, "core.dmp"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, c.errLine)) << r.err;
        // "... failed to init: instrument" on 17, "... failed Agent_OnLoad: instrument" on 25.
        EXPECT_TRUE(Contains(r.err, "Error occurred during initialization of VM\nagent library failed")) << r.err;
        EXPECT_TRUE(Contains(r.err, ": instrument\n")) << r.err;
        EXPECT_TRUE(Prefixed(r.out, "arg[").empty()) << "the tool ran: " << r.out;
    }
}

// An agent class that cannot be loaded is the JVM's fatal error, after the
// exception's trace: it aborts, which a shell shows as 134, or ends with 1
// where it is told to write no core file. A core file, where the limit
// allows one, lands in the test's own directory.
TEST_F(RealJvm, AgentClassThatCannotBeLoadedIsTheJvmsFatalError)
{
    TempDir dir;
    const std::string jar =
        AgentJarWithManifest(dir, "missing-class.jar", "Manifest-Version: 1.0\r\nPremain-Class: agent.Missing\r\n\r\n");
    RunOptions inDir;
    inDir.cwd = dir.path();
    const struct {
        std::vector<std::string> args;
        int status;
        int signal;
    } rows[] = {
        {{"-J-javaagent:" + jar, "core.dmp"}, -1, SIGABRT},
        {{"-J-XX:-CreateCoredumpOnCrash", "-J-javaagent:" + jar, "core.dmp"}, 1, 0},
    };
    for (const auto &row : rows) {
        RunResult r = RunTool("report", row.args, BaseEnv(), inDir);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.signal, row.signal) << r.err;
        EXPECT_TRUE(Contains(r.err, "java.lang.ClassNotFoundException: agent.Missing\n")) << r.err;
        EXPECT_TRUE(Contains(r.err, "FATAL ERROR in native method: processing of -javaagent failed")) << r.err;
        EXPECT_TRUE(Prefixed(r.out, "arg[").empty()) << "the tool ran: " << r.out;
    }
}

// The platform's reader never reads a last line without a line end, nor the
// attribute it would continue: such a line neither refuses the agent nor
// names it, and the class loader reads the same manifest the same way.
TEST_F(RealJvm, AgentManifestsEndingWithoutALineEndAsThePlatformReadsThem)
{
    TempDir dir;
    const std::string head = "Manifest-Version: 1.0\r\nPremain-Class: agent.Agent\r\n";
    const struct {
        const char *what;
        std::string manifest;
        bool runs;
    } cases[] = {
        {"an unended line without a colon", head + "bad", true},
        {"an unended header", head + "X-S: 1", true},
        {"an unended \\x1a", head + "\x1a", true},
        {"an unended NUL", head + std::string(1, '\0'), true},
        {"an unended continuation of Premain-Class", head + " cont", false},
        {"an unended blank after Premain-Class", head + " ", false},
        {"an unended Premain-Class", "Manifest-Version: 1.0\r\nPremain-Class: agent.Agent", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string jar = AgentJarWithManifest(dir, "unended" + std::to_string(n++) + ".jar", c.manifest);
        RunResult r = RunTool("report", {"-J-javaagent:" + jar, "core.dmp"});
        if (c.runs) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(Contains(r.out, "premain options=null\n")) << r.out;
            EXPECT_EQ(Prefixed(r.out, "arg["), (std::vector<std::string>{"-e", "core.dmp"})) << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(Contains(r.err, "Failed to find Premain-Class manifest attribute in " + jar + "\n")) << r.err;
            EXPECT_FALSE(Contains(r.out, "premain options=")) << r.out;
            EXPECT_TRUE(Prefixed(r.out, "arg[").empty()) << "the tool ran: " << r.out;
        }
    }
}

// The platform's reader keeps the last of an attribute given twice, and
// only warns: the agent loader is given that one alone.
TEST_F(RealJvm, AgentClassNamedTwiceIsTheLastAsThePlatformReadsIt)
{
    TempDir dir;
    const std::string jar = AgentJarWithManifest(
        dir, "twice.jar", "Manifest-Version: 1.0\r\nPremain-Class: agent.Missing\r\npremain-class: agent.Agent\r\n\r\n");
    RunResult r = RunTool("report", {"-J-javaagent:" + jar, "core.dmp"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "premain options=null\n")) << r.out;
    EXPECT_EQ(Prefixed(r.out, "arg["), (std::vector<std::string>{"-e", "core.dmp"}));
}

TEST_F(RealJvm, ManyArgumentsReachTheTool)
{
    std::vector<std::string> args;
    for (int i = 0; i < 100000; i++)
        args.push_back("a" + std::to_string(i));
    RunResult r = RunTool("report", args);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::vector<std::string> received = Prefixed(r.out, "arg[");
    ASSERT_EQ(received.size(), 100001u);
    EXPECT_EQ(received[1], "a0");
    EXPECT_EQ(received[100000], "a99999");
}

} // namespace
