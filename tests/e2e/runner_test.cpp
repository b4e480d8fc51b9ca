// The run on our test JVM library: the option list the JVM is handed, the
// runner thread, every exit status that needs a JVM, the strings main
// receives, and inputs far larger or stranger than usual. The library writes
// what it was handed into a record file, which each test reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>

#include "harness.h"

using namespace morlan_test;

namespace {

constexpr const char *kMain = "com.zolt.jvm.k4.dump.extract.Main";
constexpr const char *kFatal = "com/zolt/jvm/k4/dump/extract/MorlanFatalException";
constexpr int kTimeout = 120;
// The harness gives every child this stack limit, which the thread library
// takes as its default stack size.
constexpr long kThreadLibraryDefault = 256L << 20;
// A local reference per argument would exceed this long before the end.
constexpr long kMaxLocalRefs = 16;
struct Outcome : Record {
    RunResult run;

    std::vector<std::string> options() const { return values("create.option"); }
    std::vector<std::string> mainArgs() const { return values("main.arg"); }
    std::vector<std::string> units() const { return values("main.arg.utf16"); }
    // A variable as the JVM found it in the environment when it was created.
    std::string envAtCreation(const std::string &name) const
    {
        for (const auto &entry : values("create.env"))
            if (entry.compare(0, name.size() + 1, name + "=") == 0)
                return entry.substr(name.size() + 1);
        return "(absent)";
    }
    long localRefsMax() const { return std::stol(value("localrefs.max")); }
};

std::string Joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

// Runs the image's launcher with the record switched on. Whatever the
// library counts as a misuse of JNI is a launcher fault in every test.
Outcome RunVm(const Image &image, const std::vector<std::string> &args, const Env &extra = {},
              RunOptions options = RunOptions())
{
    TempDir dir;
    Env env = BaseEnv();
    env["TESTVM_RECORD"] = dir / "record";
    for (const auto &[key, value] : extra)
        env[key] = value;
    options.timeoutSeconds = kTimeout;
    Outcome o;
    o.run = RunProcess(image.exe(), args, env, options);
    o.load(ReadFile(dir / "record"));
    EXPECT_FALSE(o.run.timedOut);
    EXPECT_EQ(o.run.signal, 0) << o.run.err.substr(0, 2000);
    EXPECT_EQ(Joined(o.values("misuse")), "");
    EXPECT_EQ(Joined(o.values("pendingcall")), "");
    return o;
}

std::string ToolClassPath(const std::string &home)
{
    return home + "/lib/zoltorbtools.jar:" + home + "/lib/tools.jar:" + home + "/classes";
}

std::string CommandProperty(const std::string &mainClass, const std::vector<std::string> &args)
{
    std::string text = "-Dtev.java.command=" + mainClass;
    for (const auto &a : args)
        text += " " + a;
    return text;
}

// The option list of a run with the tool's built-in arguments, less the
// trailing process-id property: `middle` are the options from the command
// line after -Xms8m.
std::vector<std::string> ExpectedOptions(const std::string &home, const std::vector<std::string> &middle,
                                         const std::vector<std::string> &toolArgs,
                                         const std::string &mainClass = kMain)
{
    std::vector<std::string> v = kJvmOutputOptions;
    v.insert(v.end(), {"-Dapplication.home=" + home, "-Djava.class.path=" + ToolClassPath(home), "-Xms8m"});
    v.insert(v.end(), middle.begin(), middle.end());
    v.push_back(CommandProperty(mainClass, toolArgs));
    v.push_back("-Dtev.java.launcher=TEV_STANDARD");
    return v;
}

void ExpectOptions(const Outcome &o, const std::vector<std::string> &expected)
{
    std::vector<std::string> options = o.options();
    ASSERT_EQ(options.size(), expected.size() + 1) << Joined(options);
    EXPECT_EQ(std::vector<std::string>(options.begin(), options.end() - 1), expected);
    EXPECT_TRUE(std::regex_match(options.back(), std::regex("-Dtev\\.java\\.launcher\\.pid=[1-9][0-9]*")))
        << options.back();
}

// UTF-16 units as the record writes them.
std::string Units(std::initializer_list<unsigned> units)
{
    std::string text;
    char buf[8];
    for (unsigned u : units) {
        snprintf(buf, sizeof buf, text.empty() ? "%04x" : " %04x", u);
        text += buf;
    }
    return text;
}

// Each byte as the unit of the same number (ASCII, or ISO-8859-1).
std::string Widened(const std::string &bytes)
{
    std::string text;
    char buf[8];
    for (unsigned char b : bytes) {
        snprintf(buf, sizeof buf, text.empty() ? "%04x" : " %04x", b);
        text += buf;
    }
    return text;
}

std::string Uncaught(const std::string &description)
{
    return "Exception in thread \"main\" " + description + "\n";
}

const std::string kNoJvm = "Could not create the Java virtual machine.\n";

std::vector<std::string> Numbered(const std::string &prefix, int count)
{
    std::vector<std::string> v;
    v.reserve(size_t(count));
    for (int i = 0; i < count; i++)
        v.push_back(prefix + std::to_string(i));
    return v;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the option list ----

TEST(RunnerOptions, TypicalRunHandsTheJvmExactlyItsOptions)
{
    Image image;
    TempDir dir;
    // The shell passes its own process id on to the launcher it execs.
    std::string script = "echo $$ > '" + dir / "pid" + "'; exec " + ShellRunCommand("\"$0\"") + " \"$@\"";
    Env env = BaseEnv();
    env["TESTVM_RECORD"] = dir / "record";
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    RunResult r = RunProcess("/bin/sh", {"-c", script, image.exe(), "-J-Xmx1g", "core.dmp"}, env, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    Outcome o;
    o.run = r;
    o.load(ReadFile(dir / "record"));

    std::vector<std::string> pid = Lines(ReadFile(dir / "pid"));
    ASSERT_EQ(pid.size(), 1u);
    std::vector<std::string> expected = ExpectedOptions(image.home(), {"-Xmx1g"}, {"-e", "core.dmp"});
    expected.push_back("-Dtev.java.launcher.pid=" + pid.front());
    EXPECT_EQ(o.options(), expected);
    EXPECT_EQ(o.value("create.nOptions"), std::to_string(expected.size()));
    EXPECT_EQ(o.value("create.version"), "0x00010002");
    EXPECT_EQ(o.value("create.ignoreUnrecognized"), "0");
    EXPECT_EQ(o.value("main.class"), "com/zolt/jvm/k4/dump/extract/Main");
    EXPECT_EQ(o.mainArgs(), (std::vector<std::string>{"-e", "core.dmp"}));
    EXPECT_EQ(o.values("vm"), (std::vector<std::string>{"defaults", "create", "detach", "destroy"}));
    EXPECT_EQ(o.value("detach.exception"), "none");
    EXPECT_EQ(Joined(o.values("misuse")), "");
    EXPECT_EQ(Joined(o.values("pendingcall")), "");
}

TEST(RunnerOptions, ClassPathVariableBecomesThePropertyInFront)
{
    for (const char *value : {"/a/b.jar:/c", ""}) {
        Image image;
        Outcome o = RunVm(image, {"core.dmp"}, {{"CLASSPATH", value}});
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        std::vector<std::string> expected = ExpectedOptions(image.home(), {}, {"-e", "core.dmp"});
        expected.insert(expected.begin() + kJvmOutputOptions.size(), std::string("-Denv.class.path=") + value);
        ExpectOptions(o, expected);
    }
}

// JAVA_TOOL_OPTIONS comes before the list, so the launcher leaves out its
// option for a place that an option there sets: its words as the JVM splits
// them (at any blank; quotes join and vanish), never a text that only
// holds an option's name.
TEST(RunnerOptions, ToolOptionsVariableLeavesOutWhatItsOptionsSet)
{
    const std::vector<std::string> stream = {kJvmOutputOptions[0]};
    const std::vector<std::string> log = {kJvmOutputOptions[1], kJvmOutputOptions[2]};
    const struct {
        const char *value;
        std::vector<std::string> launchers;  // the launcher's output options that stay
    } rows[] = {
        {"", kJvmOutputOptions},
        {"-Xmx64m", kJvmOutputOptions},
        {"-Dnote=-Xlog", kJvmOutputOptions},
        {"-Dnote=DisplayVMOutputTo", kJvmOutputOptions},
        {"-Dnote=-XX:+DisplayVMOutputToStdout", kJvmOutputOptions},
        {"-Dnote='a -Xlog:gc -verbose'", kJvmOutputOptions},
        {"-XDisplayVMOutputToStdout -XX:DisplayVMOutputToStdout=true", kJvmOutputOptions},
        {"-XX:+DisplayVMOutputToStdout", log},
        {"-XX:-DisplayVMOutputToStderr", log},
        {"-XX:+DisplayVMOutputToStderr", log},
        {"-Xlog:gc", stream},
        {"-Xlog", stream},
        {"-verbose:gc", stream},
        {"-verbose", stream},
        {"-Dx=1\t-Xlog:gc", stream},
        {"-Dx=1\n-Xlog:gc", stream},
        {"-Dx=1\r\v\f-Xlog:gc", stream},
        {"'-Xlog:gc'", stream},
        {"-X\"log\":gc", stream},
        {"-XX:+Display'VMOutputToStdout'", log},
        {"-Dx=\"a b\" -XX:+DisplayVMOutputToStdout -Xlog:gc", {}},
    };
    for (const auto &row : rows) {
        Image image;
        Outcome o = RunVm(image, {"core.dmp"}, {{"JAVA_TOOL_OPTIONS", row.value}});
        EXPECT_EQ(o.run.status, 0) << row.value << ": " << o.run.err;
        std::vector<std::string> expected = ExpectedOptions(image.home(), {}, {"-e", "core.dmp"});
        expected.erase(expected.begin(), expected.begin() + long(kJvmOutputOptions.size()));
        expected.insert(expected.begin(), row.launchers.begin(), row.launchers.end());
        SCOPED_TRACE(row.value);
        ExpectOptions(o, expected);
    }
}

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> jvmOptions;  // those after -Xms8m
    std::vector<std::string> toolArgs;    // what main receives
    std::string err;
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class RunnerOptionParsing : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RunnerOptionParsing, ReachesTheJvmAndTheToolAsTranslated)
{
    const OptionCase &c = GetParam();
    Image image;
    Outcome o = RunVm(image, c.args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, c.err);
    EXPECT_EQ(o.run.out, "");
    ExpectOptions(o, ExpectedOptions(image.home(), c.jvmOptions, c.toolArgs));
    EXPECT_EQ(o.mainArgs(), c.toolArgs);
}

const std::vector<std::string> kCore = {"-e", "core.dmp"};

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerOptionParsing,
    ::testing::Values(
        OptionCase{"VerboseGc", {"-J-verbosegc", "core.dmp"}, {"-verbose:gc"}, kCore, ""},
        OptionCase{"T", {"-J-t", "core.dmp"}, {"-Xt"}, kCore, ""},
        OptionCase{"Tm", {"-J-tm", "core.dmp"}, {"-Xtm"}, kCore, ""},
        OptionCase{"Debug", {"-J-debug", "core.dmp"}, {"-Xdebug"}, kCore, ""},
        OptionCase{"NoClassGc", {"-J-noclassgc", "core.dmp"}, {"-Xnoclassgc"}, kCore, ""},
        OptionCase{"Verify", {"-J-verify", "core.dmp"}, {"-Xverify:all"}, kCore, ""},
        OptionCase{"VerifyRemote", {"-J-verifyremote", "core.dmp"}, {"-Xverify:remote"}, kCore, ""},
        OptionCase{"NoVerify", {"-J-noverify", "core.dmp"}, {"-Xverify:none"}, kCore, ""},
        OptionCase{"Prof", {"-J-prof", "core.dmp"}, {"-Xrunhprof:cpu=old,file=java.prof"}, kCore, ""},
        OptionCase{"ProfFile", {"-J-prof:run.txt", "core.dmp"}, {"-Xrunhprof:cpu=old,file=run.txt"}, kCore, ""},
        OptionCase{"Profile", {"-J-profile", "core.dmp"}, {"-Xrunhprof:cpu=old,file=le"}, kCore, ""},
        OptionCase{"OldStackAndHeap",
                   {"-J-ss512k", "-J-oss512k", "-J-ms16m", "-J-mx64m", "core.dmp"},
                   {"-Xss512k", "-Xoss512k", "-Xms16m", "-Xmx64m"}, kCore, ""},
        OptionCase{"NoLongerSupported", {"-J-checksource", "-J-cs", "-J-noasyncgc", "core.dmp"}, {}, kCore,
                   "Warning: -checksource option is no longer supported.\n"
                   "Warning: -cs option is no longer supported.\n"
                   "Warning: -noasyncgc option is no longer supported.\n"},
        OptionCase{"Dropped",
                   {"-J-d32", "-J-Xk4", "-J-X", "-J-XXsuppressExitMessage", "core.dmp"},
                   {}, kCore, ""},
        OptionCase{"EncodingOptionsKept", {"-J-Xnoargsconversion", "-J-Xargencoding:utf8", "core.dmp"},
                   {"-Xnoargsconversion", "-Xargencoding:utf8"}, kCore, ""},
        OptionCase{"ClassPathAfterTheTools", {"-J-cp", "-J/x/y", "core.dmp"}, {"-Djava.class.path=/x/y"}, kCore, ""},
        OptionCase{"ClassPathLongForm", {"-J-classpath", "-J/x:/y", "core.dmp"}, {"-Djava.class.path=/x:/y"}, kCore,
                   ""},
        OptionCase{"ClassPathTakesWhateverFollows", {"-J-cp", "-J-Xmx1g", "core.dmp"}, {"-Djava.class.path=-Xmx1g"},
                   kCore, ""},
        OptionCase{"PassedUnchanged",
                   {"-J-Xfoo", "-J-Dname=value", "-J-jre-no-restrict-search", "-J-versionx", "-J-d16",
                    "-J-showversion", "core.dmp"},
                   {"-Xfoo", "-Dname=value", "-jre-no-restrict-search", "-versionx", "-d16", "-showversion"}, kCore, ""},
        OptionCase{"JOptionsMoveToTheFront", {"-J-Xmx1g", "core.dmp", "-J-verbose:gc"}, {"-Xmx1g", "-verbose:gc"},
                   kCore, ""},
        OptionCase{"BareOptionsGoToTheTool", {"-d16", "-verbosegc", "-Xmx1g", "-j-x", "--J-x", "core.dmp"}, {},
                   {"-e", "-d16", "-verbosegc", "-Xmx1g", "-j-x", "--J-x", "core.dmp"}, ""},
        OptionCase{"RealTimeAmongToolArguments", {"core.dmp", "-Xrealtime"}, {"-Xrealtime"}, kCore, ""},
        OptionCase{"RealTimeWrittenWithJ", {"-J-Xrealtime", "core.dmp"}, {"-Xrealtime"}, kCore, ""},
        OptionCase{"RealTimePrefixOnly", {"-Xrealtimex", "core.dmp"}, {}, {"-e", "-Xrealtimex", "core.dmp"}, ""},
        OptionCase{"GcPolicy", {"-Xgcpolicy:quillomar", "core.dmp"}, {"-Xgcpolicy:quillomar"}, kCore, ""},
        OptionCase{"GcPolicyPrefixOnly", {"core.dmp", "-Xgcpolicy:quillomarx"}, {},
                   {"-e", "core.dmp", "-Xgcpolicy:quillomarx"}, ""},
        // The version pre-scan reads the command line as typed: a class-path
        // option with nothing after it must not take a value past the end.
        OptionCase{"ClassPathOptionLastGoesToTheTool", {"-cp"}, {}, {"-e", "-cp"}, ""},
        OptionCase{"ClassPathLongFormLastGoesToTheTool", {"core.dmp", "-classpath"}, {},
                   {"-e", "core.dmp", "-classpath"}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunnerOptions, CommandLineVariableAsTheJvmFindsIt)
{
    Image image;
    RunOptions options;
    options.argv0 = "any-name";
    Outcome o = RunVm(image,
                      {"-J-server", "a", "", "-Xrealtime", "-server", "-Xgcpolicy:quillomar", "-Xrealtimex", "b"}, {},
                      options);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.envAtCreation("ZOLT_JAVA_COMMAND_LINE"),
              "any-name a  -J-Xrealtime -J-Xgcpolicy:quillomar -Xrealtimex b");
    EXPECT_EQ(o.mainArgs(), (std::vector<std::string>{"-e", "a", "", "-Xrealtimex", "b"}));
}

// ---- the runner thread ----

struct StackCase {
    const char *name;
    const char *reported;  // the JVM's default Java stack size
    std::vector<std::string> args;
    long stack;
    bool queried;
};

void PrintTo(const StackCase &c, std::ostream *os) { *os << c.name; }

class RunnerThread : public ::testing::TestWithParam<StackCase> {};

TEST_P(RunnerThread, CreatesTheJvmOffTheFirstThreadWithItsStackSize)
{
    const StackCase &c = GetParam();
    Image image;
    Outcome o = RunVm(image, Concat(c.args, {"core.dmp"}), {{"TESTVM_JAVA_STACK_SIZE", c.reported}});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.value("create.thread.first"), "0");
    EXPECT_EQ(o.value("create.thread.stack"), std::to_string(c.stack));
    EXPECT_EQ(o.saw("vm", "defaults"), c.queried);
    if (c.queried) {
        EXPECT_EQ(o.value("defaults.version"), "0x00010001");
        EXPECT_EQ(o.value("defaults.zeroed"), "1");
        EXPECT_EQ(o.value("defaults.thread.first"), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerThread,
    ::testing::Values(StackCase{"JvmDefault", "2097152", {}, 2097152, true},
                      StackCase{"ZeroReport", "0", {}, kThreadLibraryDefault, true},
                      StackCase{"NegativeReport", "-1", {}, kThreadLibraryDefault, true},
                      StackCase{"Mso", "2097152", {"-J-Xmso512k"}, 524288, false},
                      StackCase{"Oss", "2097152", {"-J-Xoss1m"}, 1048576, false},
                      StackCase{"OldOss", "2097152", {"-J-oss512k"}, 524288, false},
                      StackCase{"SmallestAllowed", "2097152", {"-J-Xmso131072"}, 131072, false},
                      StackCase{"LastThatParses", "2097152", {"-J-Xmso1m", "-J-Xmsofoo"}, 1048576, false},
                      StackCase{"SsDoesNotCount", "2097152", {"-J-Xss512k"}, 2097152, true},
                      StackCase{"UnparsableValue", "2097152", {"-J-Xmso12kb"}, 2097152, true},
                      StackCase{"ZeroValueStillQueries", "2097152", {"-J-Xmso0"}, 2097152, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunnerThreadLimits, StackBelow128KiBEndsBeforeTheJvm)
{
    for (auto args : std::vector<std::vector<std::string>>{{"-J-Xmso131071"},
                                                           {"-J-XXsuppressExitMessage", "-J-Xmso64k"}}) {
        Image image;
        Outcome o = RunVm(image, Concat(args, {"core.dmp"}));
        EXPECT_EQ(o.run.status, 1);
        EXPECT_EQ(o.run.out, "The stack size specified is too small, Specify at least 128k\n");
        EXPECT_EQ(o.run.err, kNoJvm);
        EXPECT_FALSE(o.saw("vm", "create"));
    }
}

// A request above what the platform's size type holds (any of these on a
// 32-bit build) is never cut to a smaller stack: the runner gets at least
// what was asked, or runs on the first thread. The JVM here needs 100 KiB of
// stack to be created, so a request cut to 64 KiB dies at the guard page.
// -Xss is the JVM's own and leaves the runner at the JVM's default.
TEST(RunnerThreadLimits, StackAboveTheSizeTypeNeverShrinks)
{
    constexpr long kJvmDefault = 1048576;
    struct Row {
        const char *option;
        unsigned long long requested;  // 0: not the launcher's, the JVM's default applies
    };
    for (const Row row : {Row{"-J-Xmso4295032832", 4295032832ULL}, Row{"-J-Xmso4294967295", 4294967295ULL},
                          Row{"-J-Xmso4g", 4294967296ULL}, Row{"-J-Xoss4295032832", 4295032832ULL},
                          // Beyond 64 bits: no thread can have it, and it must not wrap to 0 or below.
                          Row{"-J-Xmso16777216t", ~0ULL}, Row{"-J-Xmso8388608t", ~0ULL},
                          Row{"-J-Xss4295032832", 0}, Row{"-J-Xss4294967295", 0}, Row{"-J-Xss4g", 0}}) {
        Image image;
        Outcome o = RunVm(image, {row.option, "core.dmp"},
                          {{"TESTVM_CREATE_STACK_USE", "102400"},
                           {"TESTVM_JAVA_STACK_SIZE", std::to_string(kJvmDefault)}});
        EXPECT_EQ(o.run.status, 0) << row.option << ": " << o.run.err;
        EXPECT_EQ(o.values("main.class").size(), 1u) << row.option;
        if (row.requested == 0) {
            EXPECT_EQ(o.value("create.thread.first"), "0") << row.option;
            EXPECT_EQ(o.value("create.thread.stack"), std::to_string(kJvmDefault)) << row.option;
            continue;
        }
        const std::string stack = o.value("create.thread.stack");
        if (stack == "(absent)") {
            ADD_FAILURE() << row.option << ": the JVM was never created";
        } else if (o.value("create.thread.first") != "1") {
            // The thread library may trim a size to its alignment, never by a page.
            EXPECT_GE(std::stoull(stack), row.requested & ~4095ULL) << row.option;
        }
    }
}

// Signals sent to the process must find a thread the JVM knows: once the
// runner exists, the first thread blocks all but the fault signals. While it
// creates the JVM the runner holds only what the JVM unblocks on its own
// threads (its suspension signal and the three it ends the run on, but those
// the process ignores, and none under -Xrs), since the JVM's threads inherit
// the mask; it runs main with the mask the process had. Run on the first
// thread, the runner holds the same and blocks nothing else the process did
// not.
TEST(RunnerThreadSignals, FirstThreadLeavesSignalsToTheJvm)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the emulator keeps some signals for its own use and renumbers the real-time ones: "
                        "the masks a program sees are not the machine's";
    auto bit = [](int sig) { return uint64_t(1) << (sig - 1); };
    uint64_t faults = 0;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        faults |= bit(sig);
    // Neither can be blocked; nor can the thread library's own two.
    const uint64_t unblockable = bit(SIGKILL) | bit(SIGSTOP) | bit(32) | bit(33);
    const uint64_t allBlocked = ~(faults | unblockable);
    const uint64_t jvmOwn = bit(SIGUSR2) | bit(SIGHUP) | bit(SIGINT) | bit(SIGTERM);
    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::vector<int> blockedAtStart;
        std::vector<int> ignoredAtStart;
        bool onFirstThread;
        uint64_t held;
    };
    const Row rows[] = {
        {"Runner", {}, {}, {}, false, jvmOwn},
        {"RunnerKeepsWhatTheProcessBlocked", {}, {SIGUSR1, SIGRTMIN + 3}, {}, false, jvmOwn},
        // What the process blocks already stays blocked after the creation.
        {"RunnerKeepsTheJvmsOwnThatTheProcessBlocked", {}, {SIGUSR2, SIGTERM}, {}, false, bit(SIGHUP) | bit(SIGINT)},
        // The JVM neither handles nor unblocks a shutdown signal that is ignored.
        {"IgnoredAreNotHeld", {}, {}, {SIGHUP, SIGINT}, false, bit(SIGUSR2) | bit(SIGTERM)},
        // Under -Xrs the JVM leaves every mask alone: nothing is held.
        {"NothingUnderReducedSignalUsage", {"-J-Xrs"}, {}, {}, false, 0},
        {"LastOfTheReducedSignalUsageOptionsCounts", {"-J-Xrs", "-J-XX:-ReduceSignalUsage"}, {}, {}, false, jvmOwn},
        {"LongNameOfReducedSignalUsage", {"-J-XX:+ReduceSignalUsage"}, {}, {}, false, 0},
        // No thread can have that stack: the runner runs on the first thread.
        {"FirstThread", {"-J-Xmso16777216t"}, {}, {}, true, jvmOwn},
        {"FirstThreadKeepsWhatTheProcessBlocked", {"-J-Xmso16777216t"}, {SIGUSR1}, {}, true, jvmOwn},
    };
    for (const Row &row : rows) {
        Image image;
        RunOptions options;
        options.blockedSignals = row.blockedAtStart;
        options.ignoredSignals = row.ignoredAtStart;
        Outcome o = RunVm(image, Concat(row.args, {"core.dmp"}), {}, options);
        EXPECT_EQ(o.run.status, 0) << row.name << ": " << o.run.err;
        ASSERT_EQ(o.value("create.thread.first"), row.onFirstThread ? "1" : "0") << row.name;
        uint64_t original = 0;
        for (int sig : row.blockedAtStart)
            original |= bit(sig);
        const uint64_t creating = std::stoull(o.value("create.thread.sigblk"), nullptr, 16);
        const uint64_t running = std::stoull(o.value("main.thread.sigblk"), nullptr, 16);
        const uint64_t first = std::stoull(o.value("create.first.sigblk"), nullptr, 16);
        EXPECT_EQ(creating, original | row.held) << row.name << std::hex << ": " << creating;
        EXPECT_EQ(running, original) << row.name << std::hex << ": " << running;
        EXPECT_EQ(first, row.onFirstThread ? original | row.held : allBlocked) << row.name << std::hex << ": " << first;
    }
}

// ---- exit statuses ----

struct StatusCase {
    const char *name;
    std::vector<std::string> args;
    Env env;
    int status;
    std::string out;
    std::string err;
    bool mainCalled;
    const char *detached;  // the exception pending at detach, "none"; null: not looked at
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class RunnerStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunnerStatus, EndsWithItsMessageAndStatus)
{
    const StatusCase &c = GetParam();
    Image image;
    Outcome o = RunVm(image, Concat(c.args, {"core.dmp"}), c.env);
    EXPECT_EQ(o.run.status, c.status);
    EXPECT_EQ(o.run.err, c.err);
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_TRUE(o.saw("vm", "create"));
    EXPECT_EQ(o.values("main.class").size(), c.mainCalled ? 1u : 0u);
    // The thread lets go of the JVM after main only, and then always.
    EXPECT_EQ(o.saw("vm", "detach"), c.mainCalled);
    if (c.detached != nullptr) {
        EXPECT_EQ(o.value("detach.exception"), c.detached);
    }
}

const Env kFatalEnv = {{"TESTVM_THROW", kFatal}, {"TESTVM_THROW_MESSAGE", "disk full"}, {"TESTVM_THROW_CODE", "3"}};
const char *const kFatalDescription = "com.zolt.jvm.k4.dump.extract.MorlanFatalException: disk full";

Env With(Env env, const Env &more)
{
    for (const auto &[key, value] : more)
        env[key] = value;
    return env;
}

const std::string kLoadFatalText =
    "Internal error: Could not load MorlanFatalException. The next exception printed will be the one generated "
    "trying to load the MorlanFatalException class. The exception following that is the one originally thrown by "
    "the morlan process.\n";
const std::string kFindGetCodeText =
    "Internal error: Could not find MorlanFatalException.getCode(). The next exception printed will be the one "
    "generated trying to find the getCode() method. After that we will print the message from the morlan process.\n";
const std::string kRunGetCodeText =
    "Internal error: throwable thrown running MorlanFatalException.getCode() The next exception printed will be the "
    "one generated running getCode() method. After that we will print the message from the morlan process.\n";
const std::string kLoadThrowableText =
    "Internal error: Could not load Throwable. The next exception printed will be the one generated trying to load "
    "the Throwable class. The exception following that is the one originally thrown by the morlan process.\n";
const std::string kFindGetMessageText =
    "Internal error: Could not find Throwable.getMessage(). The next exception printed will be the one generated "
    "trying to find Throwable.getMessage(). The exception following that is the one originally thrown by the morlan "
    "process.\n";
const std::string kRunGetMessageText =
    "Internal error: throwable thrown running Throwable.getMessage(). The next exception printed will be the one "
    "generated calling getMessage(). The exception following that is the one originally thrown by the morlan "
    "process.\n";
const std::string kExtractMessageText =
    "Internal error: Could not extract message from morlan Throwable. The next exception printed will be the one "
    "generated trying to extract the message. The exception following that is the one originally thrown by the "
    "morlan process.\n";

const std::string kVersionLine = "testvm version 1.6.0-testvm\n";
const std::string kJarVersionLine = "testvm jar version 1.0\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerStatus,
    ::testing::Values(
        StatusCase{"MainReturns", {}, {}, 0, "", "", true, "none"},
        StatusCase{"CreationSilentFailure", {}, {{"TESTVM_CREATE_RESULT", "-72"}}, 1, "", "", false, nullptr},
        StatusCase{"CreationInvalidOptions", {}, {{"TESTVM_CREATE_RESULT", "-6"}}, 1, BuiltInUsageText(), kNoJvm, false,
                   nullptr},
        StatusCase{"CreationFailure", {}, {{"TESTVM_CREATE_RESULT", "-1"}}, 1, "", kNoJvm, false, nullptr},
        StatusCase{"CreationFailureNotSuppressed", {"-J-XXsuppressExitMessage"}, {{"TESTVM_CREATE_RESULT", "-1"}}, 1,
                   "", kNoJvm, false, nullptr},
        StatusCase{"DetachFailure", {}, {{"TESTVM_FAIL", "DetachCurrentThread"}}, 1, "",
                   "Could not detach main thread.\n", true, "none"},
        StatusCase{"DetachFailureSuppressed", {"-J-XXsuppressExitMessage"}, {{"TESTVM_FAIL", "DetachCurrentThread"}},
                   1, "", "", true, "none"},
        StatusCase{"DetachFailureReplacesTheToolsCode", {}, With(kFatalEnv, {{"TESTVM_FAIL", "DetachCurrentThread"}}),
                   1, "", "disk full\nCould not detach main thread.\n", true, "none"},
        StatusCase{"MainClassMissing", {}, {{"TESTVM_MISSING", "com/zolt/jvm/k4/dump/extract/Main"}}, 1, "",
                   Uncaught("java.lang.NoClassDefFoundError: com/zolt/jvm/k4/dump/extract/Main") +
                       "Could not find the main class: com.zolt.jvm.k4.dump.extract.Main.  Program will exit.\n",
                   false, nullptr},
        StatusCase{"MainClassMissingSuppressed", {"-J-XXsuppressExitMessage"},
                   {{"TESTVM_MISSING", "com/zolt/jvm/k4/dump/extract/Main"}}, 1, "",
                   Uncaught("java.lang.NoClassDefFoundError: com/zolt/jvm/k4/dump/extract/Main"), false, nullptr},
        StatusCase{"MainMethodMissing", {}, {{"TESTVM_MISSING", "main"}}, 1, "",
                   Uncaught("java.lang.NoSuchMethodError: main"), false, nullptr},
        StatusCase{"MainNotPublic", {}, {{"TESTVM_MAIN_MODIFIERS", "8"}}, 1, "", "Main method not public.\n", false,
                   nullptr},
        StatusCase{"FatalException", {}, kFatalEnv, 3, "", "disk full\n", true, "none"},
        StatusCase{"FatalMessageNotSuppressed", {"-J-XXsuppressExitMessage"}, kFatalEnv, 3, "", "disk full\n", true,
                   "none"},
        StatusCase{"FatalSubclass", {},
                   {{"TESTVM_THROW", "tool/SubFatal"}, {"TESTVM_THROW_SUPER", kFatal},
                    {"TESTVM_THROW_MESSAGE", "sub failure"}, {"TESTVM_THROW_CODE", "4"}},
                   4, "", "sub failure\n", true, "none"},
        StatusCase{"FatalClassMissing", {}, With(kFatalEnv, {{"TESTVM_MISSING", kFatal}}), 10, "",
                   kLoadFatalText +
                       Uncaught("java.lang.NoClassDefFoundError: com/zolt/jvm/k4/dump/extract/MorlanFatalException") +
                       Uncaught(kFatalDescription),
                   true, kFatalDescription},
        StatusCase{"GetCodeMissing", {}, With(kFatalEnv, {{"TESTVM_MISSING", "getCode"}}), 1, "",
                   kFindGetCodeText + Uncaught("java.lang.NoSuchMethodError: getCode") + "disk full\n", true, "none"},
        StatusCase{"GetCodeThrows", {}, With(kFatalEnv, {{"TESTVM_FAIL", "CallIntMethod:getCode"}}), 1, "",
                   kRunGetCodeText + Uncaught("java.lang.OutOfMemoryError: injected failure of CallIntMethod getCode") +
                       "disk full\n",
                   true, "none"},
        StatusCase{"ThrowableMissing", {}, With(kFatalEnv, {{"TESTVM_FAIL", "FindClass:java/lang/Throwable"}}), 13, "",
                   kLoadThrowableText +
                       Uncaught("java.lang.OutOfMemoryError: injected failure of FindClass java/lang/Throwable") +
                       Uncaught(kFatalDescription),
                   true, kFatalDescription},
        StatusCase{"GetMessageMissing", {}, With(kFatalEnv, {{"TESTVM_MISSING", "getMessage"}}), 14, "",
                   kFindGetMessageText + Uncaught("java.lang.NoSuchMethodError: getMessage") +
                       Uncaught(kFatalDescription),
                   true, kFatalDescription},
        StatusCase{"GetMessageThrows", {}, With(kFatalEnv, {{"TESTVM_FAIL", "CallObjectMethod:getMessage"}}), 15, "",
                   kRunGetMessageText +
                       Uncaught("java.lang.OutOfMemoryError: injected failure of CallObjectMethod getMessage") +
                       Uncaught(kFatalDescription),
                   true, kFatalDescription},
        StatusCase{"MessageCharactersUnavailable", {}, With(kFatalEnv, {{"TESTVM_FAIL", "GetStringUTFChars"}}), 16, "",
                   kExtractMessageText +
                       Uncaught("java.lang.OutOfMemoryError: injected failure of GetStringUTFChars") +
                       Uncaught(kFatalDescription),
                   true, kFatalDescription},
        StatusCase{"FatalWithoutMessage", {}, {{"TESTVM_THROW", kFatal}, {"TESTVM_THROW_CODE", "5"}}, 5, "",
                   "MorlanFatalException thrown without a message\n", true, nullptr},
        StatusCase{"OrdinaryException", {},
                   {{"TESTVM_THROW", "java/lang/IllegalStateException"}, {"TESTVM_THROW_MESSAGE", "boom"}}, 10, "",
                   Uncaught("java.lang.IllegalStateException: boom"), true, "java.lang.IllegalStateException: boom"},
        // A slot that could not be stored would reach main as a null argument.
        StatusCase{"ArgumentNotStored", {}, {{"TESTVM_FAIL", "SetObjectArrayElement"}}, 1, "",
                   Uncaught("java.lang.OutOfMemoryError: injected failure of SetObjectArrayElement"), false, nullptr},
        // The arguments cannot become strings: no constructor of String
        // from bytes, or no class String at all.
        StatusCase{"ArgumentsWithoutStringConstructor", {}, {{"TESTVM_FAIL", "GetMethodID:<init>"}}, 1, "",
                   Uncaught("java.lang.OutOfMemoryError: injected failure of GetMethodID <init>"), false, nullptr},
        StatusCase{"ArgumentsWithoutStringClass", {}, {{"TESTVM_FAIL", "FindClass:java/lang/String"}}, 1, "",
                   Uncaught("java.lang.OutOfMemoryError: injected failure of FindClass java/lang/String"), false,
                   nullptr},
        // A JVM that reports success but hands back nothing to call.
        StatusCase{"CreatedWithoutAVm", {}, {{"TESTVM_CREATE_NO_VM", "1"}}, 1, "",
                   "Could not create the Java virtual machine.\n", false, nullptr},
        StatusCase{"Version", {"-J-version"}, {}, 0, "", kVersionLine, false, nullptr},
        StatusCase{"JarVersionThenMain", {"-J-Xjarversion"}, {}, 0, "", kVersionLine + kJarVersionLine, true, "none"},
        StatusCase{"BothVersions", {"-J-Xjarversion", "-J-version"}, {}, 0, "",
                   kVersionLine + kJarVersionLine + kVersionLine, false, nullptr},
        StatusCase{"VersionClassMissing", {"-J-version"}, {{"TESTVM_MISSING", "tev/misc/Version"}}, 1, "",
                   Uncaught("java.lang.NoClassDefFoundError: tev/misc/Version"), false, nullptr},
        StatusCase{"JarVersionClassMissing", {"-J-Xjarversion"}, {{"TESTVM_MISSING", "com/zolt/misc/JarVersion"}}, 1,
                   "", kVersionLine + Uncaught("java.lang.NoClassDefFoundError: com/zolt/misc/JarVersion"), false,
                   nullptr},
        StatusCase{"VersionPrinterMissing", {"-J-version"}, {{"TESTVM_MISSING", "print"}}, 1, "",
                   Uncaught("java.lang.NoSuchMethodError: print"), false, nullptr},
        StatusCase{"JarVersionRuntimeClassMissing", {"-J-Xjarversion"}, {{"TESTVM_MISSING", "tev/misc/Version"}}, 1,
                   "", Uncaught("java.lang.NoClassDefFoundError: tev/misc/Version"), false, nullptr},
        StatusCase{"JarVersionPrinterMissing", {"-J-Xjarversion"}, {{"TESTVM_MISSING", "print"}}, 1, "",
                   Uncaught("java.lang.NoSuchMethodError: print"), false, nullptr},
        // Only the low 8 bits of a status reach the parent: a code it would
        // read as 0 ends with 1; every other code is handed on as it is.
        StatusCase{"FatalCode256", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "256"}}), 1, "", "disk full\n", true,
                   "none"},
        StatusCase{"FatalCode65536", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "65536"}}), 1, "", "disk full\n",
                   true, "none"},
        StatusCase{"FatalCodeMinus256", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "-256"}}), 1, "", "disk full\n",
                   true, "none"},
        StatusCase{"FatalCodeLowest", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "-2147483648"}}), 1, "",
                   "disk full\n", true, "none"},
        StatusCase{"FatalCode257", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "257"}}), 1, "", "disk full\n", true,
                   "none"},
        StatusCase{"FatalCode128", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "128"}}), 128, "", "disk full\n", true,
                   "none"},
        StatusCase{"FatalCode384", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "384"}}), 128, "", "disk full\n", true,
                   "none"},
        StatusCase{"FatalCode255", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "255"}}), 255, "", "disk full\n", true,
                   "none"},
        StatusCase{"FatalCodeMinus1", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "-1"}}), 255, "", "disk full\n",
                   true, "none"},
        StatusCase{"FatalCodeZeroIsTheTools", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "0"}}), 0, "",
                   "disk full\n", true, "none"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunnerStatusWithoutJvm, HelpAndFullVersionEndBeforeTheJvm)
{
    Image image;
    Outcome help = RunVm(image, {"-J-help", "core.dmp"});
    EXPECT_EQ(help.run.status, 0);
    EXPECT_EQ(help.run.out, BuiltInUsageText());
    EXPECT_EQ(help.run.err, "");
    EXPECT_FALSE(help.saw("vm", "create"));

    Outcome full = RunVm(image, {"-J-fullversion", "core.dmp"});
    EXPECT_EQ(full.run.status, 0);
    EXPECT_EQ(full.run.out, "");
    EXPECT_EQ(full.run.err,
              "full version: JRE 1.6.0 ZOLT linux build lnx32b0417-20150311_02(B0417) java - JRE 1.6.0 ZOLT linux "
              "build lnx32b0417-20150311_02(B0417) java\n");
    EXPECT_FALSE(full.saw("vm", "create"));
}

// The trace names the class and counts and lists the tool's arguments, the
// built-in one first, together once the JVM is up.
TEST(RunnerTrace, MainClassAndTheToolsArgumentsFollowTheJvmStart)
{
    Image image;
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{}, {"a", "b c"}}) {
        Outcome o = RunVm(image, args, {{"_JAVA_LAUNCHER_DEBUG", "1"}});
        std::string expected = "Main-Class is 'com.zolt.jvm.k4.dump.extract.Main'\nApps' argc is " +
                               std::to_string(args.size() + 1) + "\n    argv[ 0] = '-e'\n";
        for (size_t i = 0; i < args.size(); i++)
            expected += "    argv[ " + std::to_string(i + 1) + "] = '" + args[i] + "'\n";
        const size_t at = o.run.out.find(expected);
        ASSERT_NE(at, std::string::npos) << o.run.out;
        EXPECT_LT(o.run.out.find("JavaVM args:"), at);
        // The list ends with the last argument.
        EXPECT_NE(o.run.out.compare(at + expected.size(), 9, "    argv["), 0) << o.run.out;
    }
}

// A text the launcher prints but cannot write fails the run; a stream the
// launcher wrote nothing to changes nothing, and a failure keeps its status.
TEST(RunnerStatusOutput, UnwritableTextEndsWithStatus1)
{
    const Env trace = {{"_JAVA_LAUNCHER_DEBUG", "1"}};
    struct Row {
        const char *name;
        std::vector<std::string> args;
        Env env;
        bool outFull;  // else standard error is the full device
        int status;
    };
    const Row rows[] = {
        {"HelpOnFullOutput", {"-J-help"}, {}, true, 1},
        {"HelpOnFullError", {"-J-help"}, {}, false, 0},
        {"FullVersionOnFullError", {"-J-fullversion"}, {}, false, 1},
        {"FullVersionOnFullOutput", {"-J-fullversion"}, {}, true, 0},
        {"ClassPathWithoutValueKeeps1", {"-J-cp"}, {}, true, 1},
        {"TraceOnFullOutput", {}, trace, true, 1},
        {"RunOnFullOutput", {}, {}, true, 0},
        {"RunOnFullError", {}, {}, false, 0},
        {"FatalCodeKept", {}, kFatalEnv, false, 3},
        {"FatalCodeZeroUnwritten", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "0"}}), false, 1},
        {"DetachFailureKeeps1", {}, {{"TESTVM_FAIL", "DetachCurrentThread"}}, false, 1},
    };
    for (const Row &row : rows) {
        Image image;
        RunOptions options;
        (row.outFull ? options.outFile : options.errFile) = "/dev/full";
        Outcome o = RunVm(image, Concat(row.args, {"core.dmp"}), row.env, options);
        EXPECT_EQ(o.run.status, row.status) << row.name << ": " << o.run.err;
    }
}

// Java's streams are asked while the thread is attached: a status 0 becomes
// 1 when either could not be written, or when what they did cannot be
// learned (the lookup's exception is described); every other status stands
// and nothing is asked. A stream set to null wrote nothing.
TEST(RunnerStatusOutput, WhatJavaCouldNotWriteFailsTheRun)
{
    const std::string kOom = "java.lang.OutOfMemoryError: injected failure of ";
    const std::vector<std::string> kBothAsked = {"out 0", "err 0"};
    struct Row {
        const char *name;
        std::vector<std::string> args;
        Env env;
        int status;
        std::vector<std::string> asked;  // the checkerror lines, in order
        std::string err;
    };
    const Row rows[] = {
        {"BothWritten", {}, {}, 0, kBothAsked, ""},
        {"OutFailedErrStillFlushed", {}, {{"TESTVM_STREAM_ERRORS", "out"}}, 1, {"out 1", "err 0"}, ""},
        {"ErrFailed", {}, {{"TESTVM_STREAM_ERRORS", "err"}}, 1, {"out 0", "err 1"}, ""},
        {"VersionOnFailedErr", {"-J-version"}, {{"TESTVM_STREAM_ERRORS", "err"}}, 1, {"out 0", "err 1"},
         kVersionLine},
        {"JarVersionThenMain", {"-J-Xjarversion"}, {{"TESTVM_STREAM_ERRORS", "err"}}, 1, {"out 0", "err 1"},
         kVersionLine + kJarVersionLine},
        {"NullStreams", {}, {{"TESTVM_NULL_STREAMS", "out,err"}}, 0, {}, ""},
        {"NullOutFailedErr", {}, {{"TESTVM_NULL_STREAMS", "out"}, {"TESTVM_STREAM_ERRORS", "out,err"}}, 1,
         {"err 1"}, ""},
        {"FatalCodeStands", {}, With(kFatalEnv, {{"TESTVM_STREAM_ERRORS", "out,err"}}), 3, {}, "disk full\n"},
        {"FatalCodeZeroFails", {}, With(kFatalEnv, {{"TESTVM_THROW_CODE", "0"}, {"TESTVM_STREAM_ERRORS", "out"}}), 1,
         {"out 1", "err 0"}, "disk full\n"},
        {"OrdinaryExceptionStands", {},
         {{"TESTVM_THROW", "java/lang/IllegalStateException"}, {"TESTVM_THROW_MESSAGE", "boom"},
          {"TESTVM_STREAM_ERRORS", "out,err"}},
         10, {}, Uncaught("java.lang.IllegalStateException: boom")},
        {"SystemNotFound", {}, {{"TESTVM_FAIL", "FindClass:java/lang/System"}}, 1, {},
         Uncaught(kOom + "FindClass java/lang/System")},
        {"PrintStreamNotFound", {}, {{"TESTVM_FAIL", "FindClass:java/io/PrintStream"}}, 1, {},
         Uncaught(kOom + "FindClass java/io/PrintStream")},
        {"CheckErrorMissing", {}, {{"TESTVM_MISSING", "checkError"}}, 1, {},
         Uncaught("java.lang.NoSuchMethodError: checkError")},
        {"OutFieldMissing", {}, {{"TESTVM_MISSING", "out"}}, 1, {}, Uncaught("java.lang.NoSuchFieldError: out")},
        {"ErrFieldNotFound", {}, {{"TESTVM_FAIL", "GetStaticFieldID:err"}}, 1, {"out 0"},
         Uncaught(kOom + "GetStaticFieldID err")},
        {"OutFieldUnreadable", {}, {{"TESTVM_FAIL", "GetStaticObjectField:out"}}, 1, {},
         Uncaught(kOom + "GetStaticObjectField out")},
        {"CheckErrorThrows", {}, {{"TESTVM_FAIL", "CallBooleanMethod:checkError@2"}}, 1, {"out 0"},
         Uncaught(kOom + "CallBooleanMethod checkError")},
    };
    for (const Row &row : rows) {
        Image image;
        Outcome o = RunVm(image, Concat(row.args, {"core.dmp"}), row.env);
        EXPECT_EQ(o.run.status, row.status) << row.name << ": " << o.run.err;
        EXPECT_EQ(o.values("checkerror"), row.asked) << row.name;
        EXPECT_EQ(o.run.err, row.err) << row.name;
        // Asked before the thread lets go of the JVM.
        const size_t asked = o.text.find("checkerror=");
        const size_t detached = o.text.find("vm=detach");
        if (asked != std::string::npos && detached != std::string::npos) {
            EXPECT_LT(asked, detached) << row.name;
        }
        EXPECT_EQ(o.values("vm").back(), "destroy") << row.name;
    }
}

// With standard output closed at start, the next file opened would take its
// descriptor: here the test JVM's record, which the launcher's trace lines
// would then be written into. Held by /dev/null, the lines fail instead.
TEST(RunnerStatusOutput, ClosedStandardDescriptorsTakeNoFile)
{
    Image image;
    for (int fd : {0, 1, 2}) {
        RunOptions options;
        options.closedFds = {fd};
        Outcome o = RunVm(image, {"core.dmp"}, {{"_JAVA_LAUNCHER_DEBUG", "1"}}, options);
        EXPECT_EQ(o.run.status, fd == 1 ? 1 : 0) << fd << ": " << o.run.err;
        EXPECT_FALSE(Contains(o.text, "_JAVA_LAUNCHER_DEBUG----")) << fd;
        EXPECT_TRUE(o.saw("vm", "destroy")) << fd;
        std::vector<std::string> descriptors = o.values("create.fd");
        ASSERT_EQ(descriptors.size(), 3u) << fd;
        EXPECT_EQ(descriptors[size_t(fd)], std::to_string(fd) + " /dev/null r");
    }
}

// Where /dev/null cannot be opened the root directory holds a closed
// standard descriptor: the JVM's log (the test JVM's record) never takes
// its place, so the launcher's trace and its messages never land in that
// log. Where neither can be opened the slot stays free, and the JVM library
// is checked through a descriptor that may take it: it is closed once the
// library is loaded, and the JVM finds none of the three open on it.
TEST(RunnerStatusOutput, LibraryNeverStandsInForAClosedStandardDescriptor)
{
    Image image;
    const std::string library = CanonicalPath(image.path("lib/i386/server/libjvm.so"));
    Env failingNull;
    FailEveryOpenOf(failingNull, "/dev/null");
    failingNull["_JAVA_LAUNCHER_DEBUG"] = "1";
    // Where neither can be opened the slot stays free, and the library's
    // descriptor, which may take it, is closed once the library is loaded.
    Env failingBoth = failingNull;
    failingBoth["FAILOPEN_PATH"] = "/dev/null\n/";
    for (const Env *failing : {&failingNull, &failingBoth}) {
        for (int fd : {0, 1, 2}) {
            RunOptions options;
            options.closedFds = {fd};
            Outcome o = RunVm(image, {"core.dmp"}, *failing, options);
            EXPECT_TRUE(o.saw("vm", "destroy")) << fd;
            std::vector<std::string> descriptors = o.values("create.fd");
            ASSERT_EQ(descriptors.size(), 3u) << fd;
            if (failing == &failingNull) {
                // An emulator that runs the launcher on a library prefix
                // opens the prefix's root for "/".
                const std::string held = descriptors[size_t(fd)];
                const std::string prefix = std::to_string(fd) + " ";
                const std::string root =
                    held.size() > prefix.size() + 2 ? held.substr(prefix.size(), held.size() - prefix.size() - 2) : "";
                EXPECT_EQ(held, prefix + (UnderEmulation() && std::filesystem::is_directory(root) ? root : "/") + " r")
                    << "/dev/null was opened";
                EXPECT_FALSE(Contains(o.text, "_JAVA_LAUNCHER_DEBUG----")) << fd;
            }
            for (const auto &entry : descriptors)
                EXPECT_FALSE(Contains(entry, library)) << fd << ": " << entry;
        }
    }
    Env missingMain = failingNull;
    missingMain.erase("_JAVA_LAUNCHER_DEBUG");
    missingMain["TESTVM_MISSING"] = "com/zolt/jvm/k4/dump/extract/Main";
    RunOptions options;
    options.closedFds = {2};
    Outcome o = RunVm(image, {"core.dmp"}, missingMain, options);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_FALSE(Contains(o.text, "Could not find the main class")) << o.text;
}

// Every set of closed standard descriptors: each closed one is /dev/null,
// read-only, when the JVM starts, and no file the launcher or the JVM
// opened (the test JVM's record among them) took the place of any.
TEST(RunnerStatusOutput, EachClosedStandardDescriptorIsHeldByDevNull)
{
    Image image;
    for (const std::vector<int> &closed :
         std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}) {
        RunOptions options;
        options.closedFds = closed;
        Outcome o = RunVm(image, {"core.dmp"}, {}, options);
        std::string which = ::testing::PrintToString(closed);
        std::vector<std::string> fds = o.values("create.fd");
        ASSERT_EQ(fds.size(), 3u) << which;
        for (int fd = 0; fd <= 2; fd++) {
            bool isClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            const std::string &seen = fds[fd];
            if (isClosed) {
                EXPECT_EQ(seen, std::to_string(fd) + " /dev/null r") << which;
            } else if (fd > 0) {
                EXPECT_EQ(seen.rfind(std::to_string(fd) + " pipe:", 0), 0u) << which << ": " << seen;
            }
            EXPECT_FALSE(Contains(seen, "/record ")) << which << ": " << seen;
        }
        EXPECT_TRUE(o.saw("vm", "destroy")) << which;
    }
}

// ---- strings as main receives them ----

// Arguments whose units tell the four modes apart under a UTF-8 platform
// encoding: a UTF-8 sequence, an escape, the empty argument, a lone byte.
const std::vector<std::string> kProbe = {"caf\xc3\xa9", "x\\u0041y", "", "\xe9"};

std::vector<std::string> ProbeUnits(int mode)
{
    std::string utf8 = Units({0x63, 0x61, 0x66, 0xe9});
    std::string escapeText = Widened("x\\u0041y");
    switch (mode) {
    case 0:
        return {utf8, escapeText, "", Units({0xfffd})};
    case 1:
        return {utf8, Units({0x78, 0x41, 0x79}), "", Units({0xfffd})};
    case 2:
        return {Widened("caf\xc3\xa9"), escapeText, "", Units({0xe9})};
    default:
        return {utf8, escapeText, "", Units({0xe9})};
    }
}

struct EncodingCase {
    const char *name;
    const char *environment;  // ZOLT_JAVA_OPTIONS; null: unset
    std::vector<std::string> options;
    int mode;
};

void PrintTo(const EncodingCase &c, std::ostream *os) { *os << c.name; }

class RunnerEncodingMode : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(RunnerEncodingMode, DecodesTheArgumentsAsChosen)
{
    const EncodingCase &c = GetParam();
    Image image;
    Env env = {{"TESTVM_ENCODING", "UTF-8"}};
    if (c.environment != nullptr)
        env["ZOLT_JAVA_OPTIONS"] = c.environment;
    Outcome o = RunVm(image, Concat(c.options, kProbe), env);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    std::vector<std::string> units = o.units();
    ASSERT_EQ(units.size(), kProbe.size() + 1);
    EXPECT_EQ(std::vector<std::string>(units.begin() + 1, units.end()), ProbeUnits(c.mode));
    // The variable only chooses the mode; none of it reaches the JVM.
    std::vector<std::string> expectedMiddle;
    for (const auto &option : c.options)
        expectedMiddle.push_back(option.substr(2));
    ExpectOptions(o, ExpectedOptions(image.home(), expectedMiddle, Concat({"-e"}, kProbe)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerEncodingMode,
    ::testing::Values(EncodingCase{"Platform", nullptr, {}, 0},
                      EncodingCase{"NoArgsConversion", nullptr, {"-J-Xnoargsconversion"}, 2},
                      EncodingCase{"Latin", nullptr, {"-J-Xargencoding:latin"}, 2},
                      EncodingCase{"Utf8", nullptr, {"-J-Xargencoding:utf8"}, 3},
                      EncodingCase{"UnknownNameLeavesTheMode", nullptr, {"-J-Xargencoding:UTF8"}, 0},
                      EncodingCase{"File", nullptr, {"-J-Xargencoding:file"}, 0},
                      EncodingCase{"Escapes", nullptr, {"-J-Xargencoding"}, 1},
                      EncodingCase{"EscapesAnyOtherSuffix", nullptr, {"-J-Xargencodingx"}, 1},
                      EncodingCase{"LastOptionWins", nullptr, {"-J-Xargencoding:utf8", "-J-Xnoargsconversion"}, 2},
                      EncodingCase{"EnvironmentUtf8BeatsNoConversion", "-Xargencoding:utf8 -Xnoargsconversion", {}, 3},
                      EncodingCase{"EnvironmentEscapesBeatNoConversion", "-Xnoargsconversion -Xargencoding", {}, 1},
                      EncodingCase{"EnvironmentFileMeansEscapes", "-Xargencoding:file", {}, 1},
                      EncodingCase{"EnvironmentLatin", "-Xargencoding:latin", {}, 2},
                      EncodingCase{"EnvironmentNoConversion", "-Dx=1 -Xnoargsconversion", {}, 2},
                      EncodingCase{"EnvironmentEmpty", "", {}, 0},
                      EncodingCase{"CommandLineBeatsEnvironment", "-Xargencoding:utf8", {"-J-Xargencoding:file"}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunnerStrings, EscapesAreDecodedUnitByUnit)
{
    struct Row {
        std::string arg;
        std::string units;
    };
    const std::vector<Row> rows = {
        {"a\\u0041b", Units({0x61, 0x41, 0x62})},
        {"a\\u004", Widened("a\\u004")},
        {"a\\U0041b", Widened("a\\U0041b")},
        {"a\\u00G1b", Widened("a\\u00G1b")},
        {"a\\\\u0041b", Units({0x61, 0x5c, 0x41, 0x62})},
        {"\\u00e9\\u00E9", Units({0xe9, 0xe9})},
        {"\\u0000", Units({0})},
        {"\\ud800x", Units({0xd800, 0x78})},
        {"\\u", Widened("\\u")},
        {"", ""},
    };
    std::vector<std::string> args = {"-J-Xargencoding"}, expected = {Widened("-e")};
    for (const auto &row : rows) {
        args.push_back(row.arg);
        expected.push_back(row.units);
    }
    Image image;
    Outcome o = RunVm(image, args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.units(), expected);
}

// Only the escape mode makes Java strings with NewString, so a failing
// NewString shows whether the mode survived the re-scan of the arguments.
TEST(RunnerStrings, EscapeModeNeedsABackslashUOnTheCommandLine)
{
    struct Row {
        const char *name;
        std::vector<std::string> args;
        const char *environment;
        bool escapes;
        const char *argv0 = nullptr; // the program's name, when not its path
    };
    const std::vector<Row> rows = {
        {"NoBackslashU", {"-J-Xargencoding", "plain", "a\\b"}, nullptr, false},
        {"FromTheEnvironment", {"plain"}, "-Xargencoding", false},
        {"InAToolArgument", {"-J-Xargencoding", "a\\ub"}, nullptr, true},
        {"InALauncherOption", {"-J-Xargencoding", "-J-Dp=\\u0041", "plain"}, nullptr, true},
        // The program's own name is no argument of the tool's.
        {"InTheProgramName", {"-J-Xargencoding", "plain"}, nullptr, false, "mor\\u0041lan"},
    };
    for (const auto &row : rows) {
        Image image;
        Env env = {{"TESTVM_FAIL", "NewString"}};
        if (row.environment != nullptr)
            env["ZOLT_JAVA_OPTIONS"] = row.environment;
        RunOptions options;
        if (row.argv0 != nullptr)
            options.argv0 = row.argv0;
        Outcome o = RunVm(image, row.args, env, options);
        if (row.escapes) {
            EXPECT_EQ(o.run.status, 1) << row.name;
            EXPECT_EQ(o.run.err, Uncaught("java.lang.OutOfMemoryError: injected failure of NewString")) << row.name;
            EXPECT_TRUE(o.values("main.class").empty()) << row.name;
        } else {
            EXPECT_EQ(o.run.status, 0) << row.name << ": " << o.run.err;
            std::vector<std::string> toolArgs = {"-e"};
            for (const auto &a : row.args)
                if (a.compare(0, 2, "-J") != 0)
                    toolArgs.push_back(a);
            EXPECT_EQ(o.mainArgs(), toolArgs) << row.name;
        }
    }
}

TEST(RunnerStrings, PlatformEncodingFromThePropertyOrTheDefaultCharset)
{
    struct Row {
        const char *name;
        const char *encoding;  // tev.jnu.encoding; null: unset
        const char *defaultCharset;
        std::vector<std::string> units;
    };
    const std::vector<std::string> args = {"caf\xc3\xa9", "\xe9", ""};
    const std::string utf8 = Units({0x63, 0x61, 0x66, 0xe9});
    const std::string latin = Widened("caf\xc3\xa9");
    const std::vector<Row> rows = {
        {"SupportedUtf8", "UTF-8", "US-ASCII", {utf8, Units({0xfffd}), ""}},
        {"SupportedLatin", "ISO-8859-1", "UTF-8", {latin, Units({0xe9}), ""}},
        {"UnsupportedFallsBack", "X-NO-SUCH-CHARSET", "ISO-8859-1", {latin, Units({0xe9}), ""}},
        {"AbsentFallsBack", nullptr, "US-ASCII", {Units({0x63, 0x61, 0x66, 0xfffd, 0xfffd}), Units({0xfffd}), ""}},
    };
    for (const auto &row : rows) {
        Image image;
        Env env = {{"TESTVM_DEFAULT_CHARSET", row.defaultCharset}};
        if (row.encoding != nullptr)
            env["TESTVM_ENCODING"] = row.encoding;
        Outcome o = RunVm(image, args, env);
        EXPECT_EQ(o.run.status, 0) << row.name << ": " << o.run.err;
        std::vector<std::string> units = o.units();
        ASSERT_EQ(units.size(), args.size() + 1) << row.name;
        EXPECT_EQ(std::vector<std::string>(units.begin() + 1, units.end()), row.units) << row.name;
        // A name the JVM gave is asked for once and kept.
        if (row.encoding != nullptr) {
            EXPECT_EQ(o.values("property").size(), 1u) << row.name;
        }
    }
}

size_t Count(const std::vector<std::string> &values, const std::string &text)
{
    return static_cast<size_t>(std::count(values.begin(), values.end(), text));
}

// No Java code runs between the elements of one array, so what decodes them
// is asked for once, however many there are; a null name is never tested.
TEST(RunnerStrings, ArgumentArrayAsksForItsDecodingOnce)
{
    struct Row {
        const char *name;
        const char *encoding;  // tev.jnu.encoding; null: unset
        const char *constructor;
        size_t charsetTests;
    };
    const std::vector<Row> rows = {
        {"Absent", nullptr, "java/lang/String.<init>([B)V", 0},
        {"Unsupported", "X-NO-SUCH-CHARSET", "java/lang/String.<init>([B)V", 1},
        {"Supported", "UTF-8", "java/lang/String.<init>([BLjava/lang/String;)V", 1},
    };
    const std::vector<std::string> args = Numbered("arg", 50);
    for (const auto &row : rows) {
        Image image;
        Env env;
        if (row.encoding != nullptr)
            env["TESTVM_ENCODING"] = row.encoding;
        Outcome o = RunVm(image, args, env);
        EXPECT_EQ(o.run.status, 0) << row.name << ": " << o.run.err;
        EXPECT_EQ(o.mainArgs(), Concat({"-e"}, args)) << row.name;
        EXPECT_EQ(o.values("property").size(), 1u) << row.name;
        EXPECT_EQ(Count(o.values("call"), "java/nio/charset/Charset.isSupported(Ljava/lang/String;)Z"),
                  row.charsetTests)
            << row.name;
        EXPECT_EQ(Count(o.values("methodid"), row.constructor), 1u) << row.name;
        EXPECT_EQ(Count(o.values("call"), row.constructor), args.size() + 1) << row.name;
    }
}

TEST(RunnerStrings, MainClassNamedThroughJInAnyForm)
{
    struct Row {
        std::vector<std::string> args;
        Env env;
        std::string loaded;  // what FindClass is asked for
    };
    const std::vector<Row> rows = {
        {{"-Jpkg.sub.Main"}, {}, "pkg/sub/Main"},
        {{"-Jpkg/sub/Main"}, {}, "pkg/sub/Main"},
        {{"-Jpkg/sub.Main"}, {}, "pkg/sub/Main"},
        {{"-Jpkg.caf\xc3\xa9"}, {{"TESTVM_ENCODING", "ISO-8859-1"}}, "pkg/caf\xc3\x83\xc2\xa9"},
        {{"-J-Xargencoding:utf8", "-Jpkg.caf\xc3\xa9"}, {{"TESTVM_ENCODING", "ISO-8859-1"}}, "pkg/caf\xc3\xa9"},
        {{"-J-Xargencoding", "-Jpkg.\\u0041pp"}, {}, "pkg/App"},
        // Three bytes of modified UTF-8 for each byte: the replacement
        // character of a byte that is no UTF-8, the most a name can grow.
        {{"-J\xe9\xe9\xe9"}, {{"TESTVM_ENCODING", "UTF-8"}}, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {{"-Jpkg.\xe2\x82\xac\xe9"}, {{"TESTVM_ENCODING", "UTF-8"}}, "pkg/\xe2\x82\xac\xef\xbf\xbd"},
    };
    for (const auto &row : rows) {
        Image image;
        // The class path option shows where such a class would be looked for.
        std::vector<std::string> args = Concat({"-J-cp", "-J/opt/classes"}, row.args);
        args.push_back("core.dmp");
        Outcome o = RunVm(image, args, With(row.env, {{"TESTVM_CLASSES", row.loaded}}));
        std::string named = row.args.back().substr(2);
        EXPECT_EQ(o.run.status, 0) << named << ": " << o.run.err;
        EXPECT_EQ(o.value("main.class"), row.loaded) << named;
        EXPECT_TRUE(o.saw("findclass", row.loaded)) << named;
        std::vector<std::string> toolArgs = {kMain, "-e", "core.dmp"};
        EXPECT_EQ(o.mainArgs(), toolArgs) << named;
        std::vector<std::string> middle = {"-Djava.class.path=/opt/classes"};
        if (row.args.size() > 1)
            middle.push_back(row.args.front().substr(2));
        ExpectOptions(o, ExpectedOptions(image.home(), middle, toolArgs, named));
    }
}

TEST(RunnerStrings, MissingClassNamedThroughJ)
{
    Image image;
    Outcome o = RunVm(image, {"-Jpkg.Nothing", "core.dmp"});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.err, Uncaught("java.lang.NoClassDefFoundError: pkg/Nothing") +
                             "Could not find the main class: pkg.Nothing.  Program will exit.\n");
}

// ---- the main class of a jar ----

TEST(RunnerJar, MainClassFromTheManifestOrTheFailureDescribed)
{
    struct Row {
        const char *name;
        Env env;
        int status;
        std::string err;
        bool mainCalled;
    };
    const std::vector<Row> rows = {
        {"ManifestNamesTheClass", {}, 0, "", true},
        // Under -jar the only GetStringUTFChars of the run is the one of the
        // class name that the manifest gave.
        {"NameCharactersUnavailable", {{"TESTVM_FAIL", "GetStringUTFChars@1"}}, 1,
         Uncaught("java.lang.OutOfMemoryError: injected failure of GetStringUTFChars"), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Image image;
        TempDir dir;
        MakeJar(dir / "app.jar", {"Main-Class: pkg.App"});
        Outcome o = RunVm(image, {"-J-jar", "-J" + (dir / "app.jar"), "core.dmp"}, row.env);
        EXPECT_EQ(o.run.status, row.status);
        EXPECT_EQ(o.run.err, row.err);
        EXPECT_EQ(o.run.out, "");
        EXPECT_EQ(o.values("main.class"), row.mainCalled ? std::vector<std::string>{"pkg/App"}
                                                         : std::vector<std::string>{});
        EXPECT_TRUE(o.saw("vm", "destroy"));
    }
}

// ---- arguments at scale ----

TEST(RunnerScale, HundredThousandArguments)
{
    Image image;
    std::vector<std::string> args = Numbered("arg", 100000);
    Outcome o = RunVm(image, args);
    ASSERT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_EQ(o.value("main.argc"), "100001");
    EXPECT_TRUE(o.mainArgs() == Concat({"-e"}, args)) << "arguments lost or out of order";
    EXPECT_LE(o.localRefsMax(), kMaxLocalRefs);
    // Far more than one exec string may hold: the variable is left out.
    EXPECT_EQ(o.envAtCreation("ZOLT_JAVA_COMMAND_LINE"), "(absent)");
    std::vector<std::string> options = o.options();
    ASSERT_EQ(options.size(), kJvmOutputOptions.size() + 6);
    EXPECT_TRUE(options[kJvmOutputOptions.size() + 3] == CommandProperty(kMain, Concat({"-e"}, args)));
}

TEST(RunnerScale, CommandLineOfSeveralMegabytes)
{
    Image image;
    std::vector<std::string> args;
    for (int i = 0; i < 40; i++)
        args.push_back(std::string(100000, char('a' + i % 26)) + std::to_string(i));
    Outcome o = RunVm(image, args);
    ASSERT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_TRUE(o.mainArgs() == Concat({"-e"}, args)) << "arguments lost, cut or out of order";
    EXPECT_EQ(o.envAtCreation("ZOLT_JAVA_COMMAND_LINE"), "(absent)");
    EXPECT_LE(o.localRefsMax(), kMaxLocalRefs);
}

// The main class of a signed jar of 60,000 entries, whose manifest runs to
// 6 MB of digest sections behind its main section.
TEST(RunnerScale, JarOfSixtyThousandSignedEntries)
{
    Image image;
    TempDir dir;
    std::string jar = dir / "signed.jar";
    MakeSignedJar(jar, 60000, {"Created-By: sample signer", "Main-Class: app.Main", "JRE-Version: 1.6+"});
    Outcome o = RunVm(image, {"-J-jar", "-J" + jar, "one"});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.values("jarfile"), std::vector<std::string>{jar});
    EXPECT_EQ(o.value("main.class"), "app/Main");
    EXPECT_EQ(o.mainArgs(), (std::vector<std::string>{kMain, "-e", "one"}));
}

// Tool arguments that make the command line `length` bytes long after the
// program path and its blank; each fits in one exec argument.
std::vector<std::string> ArgumentsForCommandLine(const std::string &exe, size_t length)
{
    constexpr size_t kPiece = 60000;
    std::vector<std::string> args;
    size_t used = exe.size();
    while (used + 1 + kPiece + 1 < length) {
        args.push_back(std::string(kPiece, char('a' + args.size() % 26)));
        used += 1 + kPiece;
    }
    args.push_back(std::string(length - used - 1, 'z'));
    return args;
}

// The variable goes into the environment of every process the JVM or the
// tool starts, so it is set only where exec can still pass it on. Two
// inherited copies name another command line: neither may remain, whether
// this one is set or not.
TEST(RunnerScale, CommandLineVariableOnlyWhereExecCanPassItOn)
{
    const size_t prefix = strlen("ZOLT_JAVA_COMMAND_LINE=");
    struct Row {
        const char *name;
        size_t entrySize;   // NAME=value with its terminator
        bool kept;
    };
    const Row rows[] = {
        {"HundredKilobytes", 100000, true},
        {"ExactlyTheLimit", kMaxExecString, true},
        {"OneByteOver", kMaxExecString + 1, false},
        {"ThreeHundredKilobytes", 300000, false},
    };
    Image image;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = ArgumentsForCommandLine(image.exe(), row.entrySize - prefix - 1);
        std::string line = image.exe();
        for (const auto &a : args)
            line += " " + a;
        ASSERT_EQ(prefix + line.size() + 1, row.entrySize);
        RunOptions options;
        options.extraEnv = {"ZOLT_JAVA_COMMAND_LINE=inherited one", "ZOLT_JAVA_COMMAND_LINE=inherited two"};
        Outcome o = RunVm(image, args, {{"TESTVM_EXEC", "/bin/true"}, {"_JAVA_LAUNCHER_DEBUG", ""}}, options);
        EXPECT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
        EXPECT_EQ(o.value("create.exec"), "exit 0");
        EXPECT_TRUE(o.mainArgs() == Concat({"-e"}, args)) << "arguments lost, cut or out of order";
        std::vector<std::string> copies;
        for (const auto &entry : o.values("create.env"))
            if (entry.compare(0, prefix, "ZOLT_JAVA_COMMAND_LINE=") == 0)
                copies.push_back(entry.substr(prefix));
        if (row.kept)
            EXPECT_TRUE(copies == std::vector<std::string>{line}) << "not the one whole copy: " << copies.size();
        else
            EXPECT_TRUE(copies.empty()) << "a copy is left: " << copies.front().substr(0, 40);
        EXPECT_EQ(Contains(o.run.out, "ZOLT_JAVA_COMMAND_LINE not set: " + std::to_string(row.entrySize) + " bytes"),
                  !row.kept);
    }
}

// Each mode converts through its own JNI calls; none may keep a reference
// per argument.
TEST(RunnerScale, LocalReferencesStayBoundedInEveryMode)
{
    struct Row {
        const char *name;
        std::vector<std::string> args;  // in front of the many
        Env env;
    };
    const std::vector<Row> rows = {
        {"PlatformNoProperty", {}, {}},
        {"PlatformProperty", {}, {{"TESTVM_ENCODING", "UTF-8"}}},
        {"PlatformUnsupported", {}, {{"TESTVM_ENCODING", "X-NO-SUCH-CHARSET"}}},
        {"Escapes", {"-J-Xargencoding", "\\u0041"}, {}},
        {"Latin", {"-J-Xnoargsconversion"}, {}},
        {"Utf8", {"-J-Xargencoding:utf8"}, {}},
    };
    std::vector<std::string> many = Numbered("caf\xc3\xa9", 10000);
    for (const auto &row : rows) {
        Image image;
        std::vector<std::string> args = Concat(row.args, many);
        Outcome o = RunVm(image, args, row.env);
        EXPECT_EQ(o.run.status, 0) << row.name << ": " << o.run.err.substr(0, 2000);
        size_t toolArgs = 1;
        for (const auto &a : args)
            toolArgs += a.compare(0, 2, "-J") != 0;
        EXPECT_EQ(o.mainArgs().size(), toolArgs) << row.name;
        EXPECT_LE(o.localRefsMax(), kMaxLocalRefs) << row.name;
    }
}

// ---- bad input ----

TEST(RunnerBadInput, EveryByteValueReachesMainAsDecoded)
{
    std::vector<std::string> args;
    std::string all;
    for (int b = 1; b < 256; b++) {
        args.push_back(std::string(1, char(b)));
        all += char(b);
    }
    args.push_back(all);

    // The default charset is UTF-8: a byte of 0x80 or above stands alone
    // nowhere in these arguments, so each becomes one replacement character.
    std::vector<std::string> utf8 = {Widened("-e")}, latin = {Widened("-e")};
    std::string utf8All;
    for (int b = 1; b < 256; b++) {
        unsigned unit = b < 0x80 ? unsigned(b) : 0xfffd;
        utf8.push_back(Units({unit}));
        latin.push_back(Units({unsigned(b)}));
        utf8All += (utf8All.empty() ? "" : " ") + Units({unit});
    }
    utf8.push_back(utf8All);
    latin.push_back(Widened(all));

    Image image;
    Outcome platform = RunVm(image, args);
    EXPECT_EQ(platform.run.status, 0) << platform.run.err.substr(0, 2000);
    EXPECT_EQ(platform.units(), utf8);
    Outcome noConversion = RunVm(image, Concat({"-J-Xnoargsconversion"}, args));
    EXPECT_EQ(noConversion.run.status, 0) << noConversion.run.err.substr(0, 2000);
    EXPECT_EQ(noConversion.units(), latin);
}

TEST(RunnerBadInput, LargestEnvironmentValues)
{
    Image image;
    std::string classPath = std::string(kMaxExecString - strlen("CLASSPATH=") - 1, 'c');
    std::string tail = " -Xargencoding:utf8";
    std::string filler;
    while (filler.size() + 9 + tail.size() <= kMaxExecString - strlen("ZOLT_JAVA_OPTIONS=") - 1)
        filler += "-Dfill=x ";
    Outcome o = RunVm(image, {"\xe9"}, {{"CLASSPATH", classPath}, {"ZOLT_JAVA_OPTIONS", filler + tail},
                                        {"TESTVM_ENCODING", "UTF-8"}});
    EXPECT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    std::vector<std::string> expected = ExpectedOptions(image.home(), {}, {"-e", "\xe9"});
    expected.insert(expected.begin() + kJvmOutputOptions.size(), "-Denv.class.path=" + classPath);
    ExpectOptions(o, expected);
    EXPECT_EQ(o.units(), (std::vector<std::string>{Widened("-e"), Units({0xe9})}));
}

TEST(RunnerBadInput, JvmCfgOfAHundredThousandLines)
{
    std::string cfg = "-server KNOWN\n";
    for (int i = 1; i < 100000; i++)
        cfg += "-vm" + std::to_string(i) + " KNOWN\n";
    ImageSpec layout;
    layout.jvmCfg = cfg;
    layout.jvm = "";
    Image image(layout);
    // Only the last entry has a library, so only its lookup can succeed.
    image.addVm("vm99999", "testvm");
    Outcome o = RunVm(image, {"-J-vm99999", "core.dmp"});
    EXPECT_EQ(o.run.status, 0) << o.run.err.substr(0, 2000);
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.mainArgs(), kCore);

    Outcome help = RunVm(image, {"-J-vm99999", "-J-help"});
    EXPECT_EQ(help.run.status, 0);
    std::vector<std::string> rows;
    for (const auto &line : Lines(help.run.out))
        if (line.compare(0, 7, "    -vm") == 0 || line.compare(0, 11, "    -server") == 0)
            rows.push_back(line);
    ASSERT_EQ(rows.size(), 100000u);
    EXPECT_EQ(rows[0], "    -server\t  to select the \"server\" VM");
    EXPECT_EQ(rows[1], "    -vm1\t  to select the \"vm1\" VM");
    EXPECT_EQ(rows[99999], "    -vm99999\t  to select the \"vm99999\" VM");
}

TEST(RunnerBadInput, LongJvmCfgLinesAreReadInPieces)
{
    // fgets into 4116 bytes: a line of up to 4115 characters with its
    // newline is one piece; each further 4115 make another, each a line
    // with a number of its own.
    struct Row {
        size_t length;  // characters before the newline
        int pieces;
    };
    for (const Row row : {Row{4114, 1}, Row{4115, 2}, Row{10000, 3}}) {
        ImageSpec layout;
        layout.jvmCfg = "-server KNOWN\n" + std::string(row.length, 'x') + "\nstray KNOWN\n";
        Image image(layout);
        std::string cfg = image.path("lib/i386/jvm.cfg");
        std::string expected;
        int line = 2;
        for (; line < 2 + row.pieces; line++)
            expected += "Warning: no leading - on line " + std::to_string(line) + " of `" + cfg +
                        "'\nWarning: missing VM type on line " + std::to_string(line) + " of `" + cfg + "'\n";
        expected += "Warning: no leading - on line " + std::to_string(line) + " of `" + cfg + "'\n";
        Outcome o = RunVm(image, {"core.dmp"});
        EXPECT_EQ(o.run.status, 0) << row.length;
        EXPECT_EQ(o.run.err, expected) << row.length;
        EXPECT_EQ(o.mainArgs(), kCore) << row.length;
    }
}

} // namespace
