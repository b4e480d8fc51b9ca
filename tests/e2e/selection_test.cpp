// Version selection before the JVM: -version: and a jar's JRE-Version, the
// versions file of the running runtime, the search directories, and the
// re-execution of the chosen runtime's bin/java. The chosen runtime's
// bin/java is a script that records what it was started with.
//
// Every run names its search directories (JAVA_VERSION_PATH or HOME), and
// -jre-restrict-search is used only where the versions file answers, so that
// no test ever looks into the system-wide directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "harness.h"

using namespace morlan_test;

namespace {

// Builds fake runtimes in a temporary directory, launches the image with a version requirement and
// compares what the child printed with two records. One record is written by the scripts that
// stand as bin/java, the other by the test JVM, so together they tell whether the launcher handed
// over or went on itself. The fixture Selection holds the directory, the image and the base
// environment, and the parameterized suites derive from it, so that a table row needs just inputs
// and the expected result. Runtimes, jars and the versions file must be in place before the
// launch. The records outlive a run, so a loop that expects a fresh one deletes the old one first.
constexpr int kTimeout = 60;

// What a recording bin/java was started with.
struct Exec {
    // Stays false when no record file exists, which is how a test sees that none of the recording
    // runtimes was started.
    bool ran = false;
    std::string program;   // its $0: the path execv was given
    std::vector<std::string> args;
    Env env;
};

// The record is line based: the path, the number of arguments, one line for each argument, then
// the environment. Arguments -J-Xmx1g and core.dmp give the path, "2", those two lines and then
// NAME=value lines. The record's path stands in single quotes inside the script, so it must not
// contain one itself.
std::string RecordingScript(const std::string &record)
{
    // A single redirection around the braces truncates the record and collects all its parts; the
    // echo stands outside it, so "recorded" reaches the child's real output. env is called by its
    // full path because one test starts the launcher without PATH.
    return "#!/bin/sh\n"
           "{ printf '%s\\n' \"$0\" \"$#\"\n"
           "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
           "  /usr/bin/env; } > '" + record + "'\n"
           "echo recorded\n"
           "exit 0\n";
}

// Inverse of RecordingScript. It reads the file anew at each call, so the result describes the
// last runtime that wrote it.
Exec ReadExec(const std::string &record)
{
    Exec exec;
    if (access(record.c_str(), F_OK) != 0)
        return exec;
    exec.ran = true;
    std::vector<std::string> lines = Lines(ReadFile(record));
    // A record cut short still counts as a start, with the other fields left empty.
    if (lines.size() < 2)
        return exec;
    exec.program = lines[0];
    // The count, and not the look of a line, separates arguments from the environment: an argument
    // such as -Dx=1 would otherwise pass for a variable. An argument holding a line break would
    // shift everything behind it.
    size_t count = std::stoul(lines[1]);
    size_t i = 2;
    for (; i < lines.size() && exec.args.size() < count; i++)
        exec.args.push_back(lines[i]);
    for (; i < lines.size(); i++) {
        // The first equals sign ends the name, so a value keeps later ones. A name that occurs
        // twice ends up with its last value, so duplicates cannot be seen in Exec::env.
        size_t eq = lines[i].find('=');
        if (eq != std::string::npos)
            exec.env[lines[i].substr(0, eq)] = lines[i].substr(eq + 1);
    }
    return exec;
}

// The environment as the test JVM saw it when it was created, as plain NAME=value entries; an
// empty result is what tests take as a sign that the tool did not run.
std::vector<std::string> VmEnvironment(const std::string &vmRecord)
{
    return RecordValues(ReadFile(vmRecord), "create.env");
}

// The comparison takes in the equals sign, so asking for PATH does not match PATH_X=1. An entry
// shorter than that simply compares unequal.
bool HasVariable(const std::vector<std::string> &environment, const std::string &name)
{
    for (const auto &entry : environment)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return true;
    return false;
}

// A temporary directory with the running image, a search directory named by
// JAVA_VERSION_PATH, and one record file that every recording runtime writes.
class Selection : public ::testing::Test {
protected:
    // The search directory starts out existing and empty, so a launcher finds there just what a
    // test adds. The JVM learns its record's path from TESTVM_RECORD, whereas the recording
    // scripts have theirs written into their text.
    void SetUp() override
    {
        MakeDirs(search());
        env_ = BaseEnv();
        env_["JAVA_VERSION_PATH"] = search();
        env_["TESTVM_RECORD"] = vmRecord();
    }

    // Canonical, because the launcher reports and executes canonical paths; expectations built
    // from search() would otherwise differ wherever the temporary directory is reached through a
    // link.
    std::string tmp() const { return CanonicalPath(tmp_.path()); }
    std::string search() const { return tmp() + "/search"; }
    std::string record() const { return tmp() + "/exec.rec"; }
    std::string vmRecord() const { return tmp() + "/vm.rec"; }

    // A runtime directory whose bin/java records its start; returns its
    // canonical path.
    std::string AddRuntime(const std::string &dir) const
    {
        // The execute permission makes the directory a candidate; tests that write the same file
        // with mode 0644 expect it to be passed over. All recording runtimes share one record, and
        // the path in it tells which of them ran.
        WriteFile(dir + "/bin/java", RecordingScript(record()), 0755);
        return CanonicalPath(dir);
    }
    std::string AddSearchRuntime(const std::string &name) const { return AddRuntime(search() + "/" + name); }
    // A runtime directory laid out as the image is, this build's launcher
    // as `exe` (relative), on our test JVM; returns its canonical path.
    std::string AddLauncherRuntime(const std::string &dir, const std::string &exe) const
    {
        // A copy and not a link, so that the executable's real path lies inside `dir`, which the
        // tests expect to be the home of the runtime.
        WriteFile(dir + "/" + exe, ReadFile(LauncherBinary()), 0755);
        Symlink(SupportLibrary(), dir + "/lib/i386/jli/libjli.so");
        // The -server entry goes with the lib/i386/server directory in which the test JVM is
        // linked next.
        WriteFile(dir + "/lib/i386/jvm.cfg", "-server KNOWN\n");
        Symlink(TestVmDir() + "/libjvm.so", dir + "/lib/i386/server/libjvm.so");
        // An empty file cannot be loaded as a library, so it serves here just by existing.
        WriteFile(dir + "/lib/i386/libjava.so", "");
        Symlink(ToolJar(), dir + "/lib/zoltorbtools.jar");
        return CanonicalPath(dir);
    }

    void WriteVersionsFile(const std::string &content) const
    {
        // Goes into the image that Launch starts, since the list of the running runtime is
        // consulted and not one of the runtime being looked for.
        WriteFile(image_.path("lib/zoltversions.txt"), content);
    }

    RunResult Launch(const std::vector<std::string> &args, const Env &env) const
    {
        RunOptions options;
        options.timeoutSeconds = kTimeout;
        return RunProcess(image_.exe(), args, env, options);
    }
    RunResult Launch(const std::vector<std::string> &args) const { return Launch(args, env_); }
    // The variable's presence is enough to turn the trace lines on, hence the empty value. Tests
    // that compare the whole output must launch without it.
    Env Debug() const
    {
        Env env = env_;
        env["_JAVA_LAUNCHER_DEBUG"] = "";
        return env;
    }

    Exec Executed() const { return ReadExec(record()); }

    TempDir tmp_;
    Image image_;
    Env env_;
};

// ---- re-execution: the program, its vector and its environment ----

TEST_F(Selection, CommandLineVersionReExecutesTheFoundRuntime)
{
    std::string rt = AddSearchRuntime("jre1.7.0");
    Env env = env_;
    // An unrelated variable, to show that the hand-over adds its own entries and leaves the rest
    // of the environment alone.
    env["MARK"] = "kept as it was";
    RunResult r = Launch({"-version:1.7+", "-J-Xmx1g", "core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "recorded\n");
    Exec exec = Executed();
    // Asserted, because without a record the checks below would compare empty defaults and blur
    // the real failure.
    ASSERT_TRUE(exec.ran);
    EXPECT_EQ(exec.program, rt + "/bin/java");
    EXPECT_EQ(exec.args, (std::vector<std::string>{"-J-Xmx1g", "core.dmp"}));
    // Looking up an absent name with [] yields an empty string, so the next check alone could not
    // tell an empty variable from a missing one.
    ASSERT_TRUE(exec.env.count("_JAVA_VERSION_SET"));
    // Empty because no jar is involved; with -jar the variable carries the manifest's Main-Class,
    // as the manifest tests below expect.
    EXPECT_EQ(exec.env["_JAVA_VERSION_SET"], "");
    EXPECT_EQ(exec.env.count("_JAVA_SPLASH_FILE"), 0u);
    EXPECT_EQ(exec.env.count("_JAVA_SPLASH_JAR"), 0u);
    EXPECT_EQ(exec.env["MARK"], "kept as it was");
    EXPECT_EQ(exec.env["PATH"], env["PATH"]);
    EXPECT_EQ(exec.env["JAVA_VERSION_PATH"], search());
    EXPECT_EQ(access(vmRecord().c_str(), F_OK), -1) << "no JVM may start before the re-execution";
}

// The found runtime's bin/java is a launcher of this build: it takes the
// hand-over, searches no further, and runs the tool on the JVM of its own
// runtime with what the version options left.
TEST_F(Selection, ReExecutedLauncherRunsTheTool)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the launcher would itself exec an aarch64 program, which only the emulator runs "
                        "here (no binfmt_misc entry is registered)";
    // This runtime's bin/java is a real launcher and writes no exec record, so the evidence for
    // the hand-over is the JVM's record: its application.home names `rt` and not the image.
    std::string rt = AddLauncherRuntime(search() + "/jre1.7.0", "bin/java");
    RunResult r = Launch({"-version:1.7+", "-J-Xmx1g", "core.dmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string vm = ReadFile(vmRecord());
    // -J-Xmx1g was turned into a JVM option, while core.dmp reaches main behind an -e that the
    // launcher puts in front.
    EXPECT_EQ(RecordValues(vm, "main.arg"), (std::vector<std::string>{"-e", "core.dmp"}));
    std::vector<std::string> options = RecordValues(vm, "create.option");
    EXPECT_NE(std::find(options.begin(), options.end(), "-Xmx1g"), options.end());
    EXPECT_NE(std::find(options.begin(), options.end(), "-Dapplication.home=" + rt), options.end())
        << "the tool runs from the re-executed runtime";
    // The second launcher takes the variable out of its environment, so programs started from the
    // JVM would not inherit a selection that was not made for them.
    EXPECT_FALSE(HasVariable(VmEnvironment(vmRecord()), "_JAVA_VERSION_SET"));
}

// The splash image goes on in _JAVA_SPLASH_FILE, so the next launcher shows
// it without its option; a class path's value stays whatever it says.
TEST_F(Selection, ReExecutedVectorLacksOnlyTheSelectionOptions)
{
    // Outside the search directory, which stays empty, so the versions file is the only way to
    // this runtime.
    std::string rt = AddRuntime(tmp() + "/elsewhere/rt");
    WriteVersionsFile("1.7=" + rt + "\n");
    // Of the options before Main, the last of a kind counts: 1.7+ replaces 1.5, and
    // -no-jre-restrict-search replaces the restriction. -version:1.6 is the value of -cp, and
    // -jre-restrict-searchx is merely similar to an option, so neither is taken out. What follows
    // Main belongs to the program.
    RunResult r = Launch({"-Dx=1", "-jre-restrict-search", "-version:1.5", "-cp", "-version:1.6", "-jre-restrict-searchx",
                          "-splash:own.png", "-classpath", "-splash:cp.png", "-version:1.7+", "-no-jre-restrict-search",
                          "-J-Xmx1g", "Main", "-version:1.8", "-jre-restrict-search", "-splash:arg.png", "", "a b"},
                         Debug());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "JRE-Version = 1.7+, JRE-Restrict-Search = false Selected = " + rt + "\n")) << r.out;
    Exec exec = Executed();
    ASSERT_TRUE(exec.ran);
    // Of 18 arguments 13 remain, in their old order. The five that go are both restriction
    // options, -version:1.5, -version:1.7+ and -splash:own.png. The empty argument and the one
    // with a space must arrive unsplit.
    EXPECT_EQ(exec.args, (std::vector<std::string>{"-Dx=1", "-cp", "-version:1.6", "-jre-restrict-searchx", "-classpath",
                                                   "-splash:cp.png", "-J-Xmx1g", "Main", "-version:1.8",
                                                   "-jre-restrict-search", "-splash:arg.png", "", "a b"}));
    // The name comes from the value of -classpath, the last -splash: text before Main: it stays in
    // the vector and still names the image. The one behind Main is not considered.
    EXPECT_EQ(exec.env["_JAVA_SPLASH_FILE"], "cp.png");
}

TEST_F(Selection, ManifestVersionReExecutesWithTheHandOverVariables)
{
    std::string rt = AddSearchRuntime("jdk1.7.0_10");
    std::string jar = tmp() + "/app.jar";
    MakeJar(jar, {"Main-Class: com.example.App", "JRE-Version: 1.7+", "SplashScreen-Image: images/splash.gif"},
            {{"images/splash.gif", "GIF89a"}});
    RunResult r = Launch({"-jar", jar, "x", "-version:1.8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Exec exec = Executed();
    ASSERT_TRUE(exec.ran);
    EXPECT_EQ(exec.program, rt + "/bin/java");
    // The requirement came from the manifest, so there is nothing to strip, and -version:1.8
    // behind the jar is an argument of the application.
    EXPECT_EQ(exec.args, (std::vector<std::string>{"-jar", jar, "x", "-version:1.8"}));
    EXPECT_EQ(exec.env["_JAVA_VERSION_SET"], "com.example.App");
    EXPECT_EQ(exec.env["_JAVA_SPLASH_FILE"], "images/splash.gif");
    // The image's name is relative to the jar, so the jar is handed over with it.
    EXPECT_EQ(exec.env["_JAVA_SPLASH_JAR"], jar);
}

// Copies of the splash variables that the environment held already, two or
// three of each: the re-executed launcher gets exactly one of each, this
// run's, whichever copy a program reads.
TEST_F(Selection, HandOverReplacesEveryInheritedCopy)
{
    AddSearchRuntime("jre1.7.0");
    std::string jar = tmp() + "/app.jar";
    MakeJar(jar, {"Main-Class: A", "JRE-Version: 1.7+", "SplashScreen-Image: in.png"}, {{"in.png", "x"}});
    for (int copies : {2, 3}) {
        SCOPED_TRACE(copies);
        RunOptions options;
        options.timeoutSeconds = kTimeout;
        for (int i = 0; i < copies; i++) {
            // Env holds one value for each name and cannot express duplicates, so the stale copies
            // are passed as extra entries beside it.
            options.extraEnv.push_back("_JAVA_SPLASH_FILE=stale" + std::to_string(i) + ".png");
            options.extraEnv.push_back("_JAVA_SPLASH_JAR=stale" + std::to_string(i) + ".jar");
        }
        // Without this, a second run that never reached the runtime would be judged by the first
        // one's record.
        unlink(record().c_str());
        RunResult r = RunProcess(image_.exe(), {"-jar", jar}, env_, options);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> file, fromJar;
        // The raw lines are read because ReadExec would fold repeated names into a single entry.
        for (const std::string &line : Lines(ReadFile(record()))) {
            if (line.rfind("_JAVA_SPLASH_FILE=", 0) == 0)
                file.push_back(line);
            if (line.rfind("_JAVA_SPLASH_JAR=", 0) == 0)
                fromJar.push_back(line);
        }
        EXPECT_EQ(file, std::vector<std::string>{"_JAVA_SPLASH_FILE=in.png"});
        EXPECT_EQ(fromJar, std::vector<std::string>{"_JAVA_SPLASH_JAR=" + jar});
    }
}

// A signed jar of 60,000 entries: its manifest runs to 6 MB of digest
// sections behind the main section, the only part that selection reads.
TEST_F(Selection, ManifestVersionOfASignedJarOfSixtyThousandEntries)
{
    std::string rt = AddSearchRuntime("jdk1.7.0_10");
    std::string jar = tmp() + "/signed.jar";
    // Size behind the main section does no harm; by contrast, the failure table expects a 10 MB
    // attribute within the main section to make the jar count as corrupt.
    MakeSignedJar(jar, 60000, {"Main-Class: com.example.App", "JRE-Version: 1.7+"});
    RunResult r = Launch({"-jar", jar, "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Exec exec = Executed();
    ASSERT_TRUE(exec.ran);
    EXPECT_EQ(exec.program, rt + "/bin/java");
    EXPECT_EQ(exec.args, (std::vector<std::string>{"-jar", jar, "x"}));
    EXPECT_EQ(exec.env["_JAVA_VERSION_SET"], "com.example.App");
}

// A row gives the options put before a jar whose manifest names in.png, and the splash variables
// that should result.
struct SplashHandOverCase {
    const char *name;
    std::vector<std::string> before;  // options before -jar <jar>
    const char *file;                 // expected _JAVA_SPLASH_FILE, null: absent
    bool jar;                         // _JAVA_SPLASH_JAR is the jar
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in
// messages instead of its bytes.
void PrintTo(const SplashHandOverCase &c, std::ostream *os) { *os << c.name; }

class SelectionSplashHandOver : public Selection, public ::testing::WithParamInterface<SplashHandOverCase> {};

TEST_P(SelectionSplashHandOver, ReachesTheReExecutedLauncher)
{
    const SplashHandOverCase &c = GetParam();
    AddSearchRuntime("jre1.7.0");
    std::string jar = tmp() + "/app.jar";
    MakeJar(jar, {"Main-Class: A", "JRE-Version: 1.7+", "SplashScreen-Image: in.png"}, {{"in.png", "x"}});
    std::vector<std::string> args = c.before;
    // The row's options must come first: behind the jar they would be the application's arguments
    // and have no effect on the splash image.
    args.insert(args.end(), {"-jar", jar});
    RunResult r = Launch(args);
    EXPECT_EQ(r.status, 0) << r.err;
    Exec exec = Executed();
    ASSERT_TRUE(exec.ran);
    if (c.file == nullptr)
        EXPECT_EQ(exec.env.count("_JAVA_SPLASH_FILE"), 0u);
    else
        EXPECT_EQ(exec.env["_JAVA_SPLASH_FILE"], c.file);
    if (c.jar)
        EXPECT_EQ(exec.env["_JAVA_SPLASH_JAR"], jar);
    else
        EXPECT_EQ(exec.env.count("_JAVA_SPLASH_JAR"), 0u);
    // Handed over whatever becomes of the splash image, even when headless mode suppresses it.
    EXPECT_EQ(exec.env["_JAVA_VERSION_SET"], "A");
}

// An image from the command line is a file of its own, so it comes without a jar. For
// java.awt.headless the last setting counts, and only the exact spelling "true" suppresses the
// image; TRUE does not. The row names become parts of the test names and so must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionSplashHandOver,
    ::testing::Values(SplashHandOverCase{"FromTheManifest", {}, "in.png", true},
                      SplashHandOverCase{"CommandLineImageStandsAlone", {"-splash:own.png"}, "own.png", false},
                      SplashHandOverCase{"Headless", {"-splash:own.png", "-Djava.awt.headless=true"}, nullptr, false},
                      SplashHandOverCase{"HeadlessThenNot", {"-Djava.awt.headless=true", "-Djava.awt.headless=false"},
                                         "in.png", true},
                      SplashHandOverCase{"HeadlessInAnotherCase", {"-Djava.awt.headless=TRUE"}, "in.png", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Selection, CommandLineOverridesTheManifest)
{
    std::string rt = AddSearchRuntime("jre1.7.0");
    std::string jar = tmp() + "/app.jar";
    // "1..6" is a syntax error when it is evaluated, so a successful run shows that the manifest's
    // requirement was set aside and not merely outvoted.
    MakeJar(jar, {"Main-Class: A", "JRE-Version: 1..6", "JRE-Restrict-Search: true"});
    RunResult r = Launch({"-no-jre-restrict-search", "-version:1.7+", "-jar", jar}, Debug());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "JRE-Version = 1.7+, JRE-Restrict-Search = false Selected = " + search() + "/jre1.7.0\n"))
        << r.out;
    EXPECT_EQ(Executed().program, rt + "/bin/java");
}

TEST_F(Selection, ManifestRestrictionIsReportedAndTheVersionsFileStillAnswers)
{
    // Neither in the search directory nor under HOME/java, so only the versions file can lead to
    // it; its key 1.7.0 satisfies 1.7+.
    std::string rt = AddRuntime(tmp() + "/listed");
    WriteVersionsFile("1.7.0=" + rt + "\n");
    std::string jar = tmp() + "/app.jar";
    // Capitals are accepted here, unlike for java.awt.headless: the trace is expected to report
    // the restriction as true.
    MakeJar(jar, {"Main-Class: A", "JRE-Version: 1.7+", "JRE-Restrict-Search: TRUE"});
    RunResult r = Launch({"-jar", jar}, Debug());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "JRE-Version = 1.7+, JRE-Restrict-Search = true Selected = " + rt + "\n")) << r.out;
    EXPECT_EQ(Executed().program, rt + "/bin/java");
}

TEST_F(Selection, DebugLinesComeBeforeTheNewProgramsOutput)
{
    std::string rt = AddSearchRuntime("jre1.7.0");
    RunResult r = Launch({"-version:1.7+", "-J-Xmx1g", "core.dmp"}, Debug());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string selected = "JRE-Version = 1.7+, JRE-Restrict-Search = false Selected = " + search() + "/jre1.7.0\n";
    std::string command = "ReExec Command: " + rt + "/bin/java (" + rt + "/bin/java)\n";
    std::string args = "ReExec Args: -J-Xmx1g core.dmp\n";
    size_t at = r.out.find(selected);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Each line must begin exactly where the one before it ends, so nothing may come between them.
    // execv discards whatever is still in the old program's output buffer, so these lines appear
    // only if they were flushed before it.
    EXPECT_EQ(r.out.find(command), at + selected.size()) << r.out;
    EXPECT_EQ(r.out.find(args), at + selected.size() + command.size()) << r.out;
    // Guards the subtraction below: "recorded" and its newline make nine characters, and with less
    // output the unsigned difference would wrap and substr would throw.
    ASSERT_GE(r.out.size(), 9u);
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "recorded\n") << r.out;
}

TEST_F(Selection, RuntimeReachedThroughALinkRunsUnderItsCanonicalPath)
{
    // AddRuntime returns the path under "real", while the search goes through "linked"; the
    // expected program therefore differs from the path that the search put together.
    std::string rt = AddRuntime(tmp() + "/real/jre1.7.0");
    Symlink(tmp() + "/real", tmp() + "/linked");
    Env env = env_;
    env["JAVA_VERSION_PATH"] = tmp() + "/linked";
    RunResult r = Launch({"-version:1.7+"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Executed().program, rt + "/bin/java");
}

// ---- what is not a version requirement ----

TEST_F(Selection, InheritedSelectionSkipsEverything)
{
    AddSearchRuntime("jre1.7.0");
    Env env = env_;
    // Present but empty already means that a selection was made, so the value must not be tested
    // for content.
    env["_JAVA_VERSION_SET"] = "";
    // The second option is malformed on purpose: no syntax error may appear, because the
    // requirement is not even parsed.
    for (const char *option : {"-version:1.7+", "-version:1..6"}) {
        RunResult r = Launch({option, "core.dmp"}, env);
        EXPECT_EQ(r.status, 0) << option << ": " << r.err;
        EXPECT_EQ(r.err, "") << option;
        EXPECT_FALSE(Executed().ran) << option;
    }
    std::vector<std::string> vmEnv = VmEnvironment(vmRecord());
    EXPECT_FALSE(vmEnv.empty()) << "the tool must have run";
    EXPECT_FALSE(HasVariable(vmEnv, "_JAVA_VERSION_SET"));
}

TEST_F(Selection, OptionsTheFrontEndDoesNotSeeRequireNothing)
{
    AddSearchRuntime("jre1.7.0");
    // After the operand, and as the value of a class path option,
    // -version: is not the launcher's; a class path option that ends the
    // line has no value to take.
    for (const auto &args : std::vector<std::vector<std::string>>{{"core.dmp", "-version:1.7+"},
                                                                  {"-cp", "-version:1.7+", "core.dmp"},
                                                                  {"-classpath", "-version:1.7+", "core.dmp"},
                                                                  {"-Dx=1", "-cp"}}) {
        // In the first three vectors a requirement read by mistake would select jre1.7.0 and leave
        // a record.
        RunResult r = Launch(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_FALSE(Executed().ran) << args[0];
    }
}

// In -J form the selection options come too late for the search: each is
// refused, with the form that the search reads, and nothing is run.
TEST_F(Selection, SelectionOptionsInJFormAreRefused)
{
    AddSearchRuntime("jre1.7.0");
    for (const char *option : {"-version:1.7+", "-jre-restrict-search", "-no-jre-restrict-search", "-splash:img.png"}) {
        RunResult r = Launch({std::string("-J") + option, "x"});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, std::string("Error: -J") + option + " is not read behind -J: write " + option +
                             ", without -J, before the dump file\n");
        EXPECT_FALSE(Executed().ran) << option;
    }
}

TEST_F(Selection, JarWithoutOperandStillHonoursTheVersion)
{
    std::string rt = AddSearchRuntime("jre1.7.0");
    // With no jar named there is no manifest to read, yet the command line's requirement stands.
    // The lone -jar is passed on for the next launcher to deal with.
    RunResult r = Launch({"-version:1.7+", "-jar"});
    EXPECT_EQ(r.status, 0) << r.err;
    Exec exec = Executed();
    EXPECT_EQ(exec.program, rt + "/bin/java");
    EXPECT_EQ(exec.args, std::vector<std::string>{"-jar"});
}

// ---- the running runtime's own release and the running runtime itself ----

class SelectionOwnRelease : public Selection, public ::testing::WithParamInterface<const char *> {};

TEST_P(SelectionOwnRelease, GoesOnWithoutReExecution)
{
    // Meets none of the listed requirements, so the directory is read and yields nothing. The
    // running release is the fallback after an unsuccessful search, not a shortcut before it:
    // further down, a found jre1.6 is preferred to a running 1.6.0. That is why the trace says
    // "Selected = null" although the run succeeds.
    AddSearchRuntime("jre1.4.2");
    RunResult r = Launch({std::string("-version:") + GetParam(), "-no-jre-restrict-search", "-J-Xmx1g", "core.dmp"},
                         Debug());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, std::string("JRE-Version = ") + GetParam() +
                                    ", JRE-Restrict-Search = false Selected = null\n"))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "ReExec")) << r.out;
    EXPECT_FALSE(Executed().ran);
    // The tool is given what a re-executed launcher would have been.
    std::string vm = ReadFile(vmRecord());
    EXPECT_EQ(RecordValues(vm, "main.arg"), (std::vector<std::string>{"-e", "core.dmp"}));
    // The search's directory is closed before the JVM starts.
    EXPECT_FALSE(RecordValues(vm, "create.env").empty());
    // Looks for a descriptor still open on a path below the search directory. The loop would pass
    // on an empty list, hence the check before it that the JVM wrote its record.
    for (const std::string &fd : RecordValues(vm, "create.openfd"))
        EXPECT_FALSE(Contains(fd, search())) << fd;
    EXPECT_FALSE(VmEnvironment(vmRecord()).empty()) << "the tool must have run";
}

// A space separates alternatives and & joins conditions: "1.7+ 1.6+" is met through its second
// part, while "1.6+&1.6.0*" needs both. A trailing + accepts later versions, a trailing * those
// that begin with the given parts.
INSTANTIATE_TEST_SUITE_P(Requirements, SelectionOwnRelease,
                         ::testing::Values("1.6+", "1.5+", "1.6*", "1.6.0*", "1.7+ 1.6+", "1.6+&1.6.0*"));

TEST_F(Selection, FindingTheRunningRuntimeGoesOn)
{
    // The image's own bin/java qualifies, but must not be run.
    WriteFile(image_.path("bin/java"), RecordingScript(record()), 0755);
    std::string home = CanonicalPath(image_.home());
    // The key is taken at its word, so the image is found as a 1.7 although its own release does
    // not meet 1.7+. Going on then rests on the found path being the running one.
    WriteVersionsFile("1.7=" + home + "\n");
    RunResult r = Launch({"-version:1.7+", "core.dmp"}, Debug());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "Selected = " + home + "\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "ReExec")) << r.out;
    // A re-execution would have run the script written over the image's bin/java and left a
    // record.
    EXPECT_FALSE(Executed().ran);
    EXPECT_EQ(RecordValues(ReadFile(vmRecord()), "main.arg"), (std::vector<std::string>{"-e", "core.dmp"}));
    std::vector<std::string> vmEnv = VmEnvironment(vmRecord());
    EXPECT_FALSE(vmEnv.empty()) << "the tool must have run";
    EXPECT_FALSE(HasVariable(vmEnv, "_JAVA_VERSION_SET"));
}

// A runtime whose directory name is a leading part of the running one's
// (jre1.6 beside jre1.6.0) is another runtime, and is re-executed.
TEST_F(Selection, RuntimeNamedLikeThePrefixOfTheRunningOneIsReExecuted)
{
    // It has bin/morlan but no bin/java, so it is no candidate itself even though it lies in the
    // search directory; jre1.6 is the only one that can be found.
    std::string running = AddLauncherRuntime(search() + "/jre1.6.0", "bin/morlan");
    std::string rt = AddSearchRuntime("jre1.6");
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    // Started directly, since Launch would run the image and not this runtime. A bare comparison
    // of leading characters would find ".../jre1.6" at the start of ".../jre1.6.0/bin/morlan", so
    // the match has to end at a path separator.
    RunResult r = RunProcess(running + "/bin/morlan", {"-version:1.6+", "core.dmp"}, env_, options);
    EXPECT_EQ(r.status, 0) << r.err;
    Exec exec = Executed();
    ASSERT_TRUE(exec.ran) << "jre1.6 was taken for the running jre1.6.0";
    EXPECT_EQ(exec.program, rt + "/bin/java");
    EXPECT_EQ(exec.args, std::vector<std::string>{"core.dmp"});
}

// ---- the versions file ----

// The runtimes a versions file may name; `none` lacks an executable bin/java.
struct Listed {
    std::string a, b, c, none;
};

struct VersionsCase {
    const char *name;
    // A function and not a string, because the rows are built before a fixture exists and the
    // paths in the text are known only once its directory has been made.
    std::function<std::string(const Listed &)> content;
    char chosen;  // 'A', 'B', 'C', or 'S' for the search directory's runtime
};

// The lines before the last have 1.5.0 keys, such as "1.5.0_0=/nowhere/0", which do not meet 1.7+,
// so the whole file has to be read to reach the answer.
std::string HundredThousandLines(const Listed &listed)
{
    std::string text;
    for (int i = 0; i < 100000; i++)
        text += "1.5.0_" + std::to_string(i) + "=/nowhere/" + std::to_string(i) + "\n";
    return text + "1.7=" + listed.a + "\n";
}

// A name of `a` whose bin/java path does not fit a path buffer, on a line
// that the reader still takes whole.
std::string BeyondThePathLimit(const Listed &listed)
{
    // Each "/." names the same directory again, so only the length stands in the way. The value
    // ends at 4090 or 4091 characters; "/bin/java" brings it to at least 4099, beyond the 4096 of
    // PATH_MAX. With "1.7=" and the newline the line has at most 4096, less than the 4105 that are
    // read at once.
    std::string value = listed.a;
    while (value.size() < 4090)
        value += "/.";
    return "1.7=" + value + "\n";
}

void PrintTo(const VersionsCase &c, std::ostream *os) { *os << c.name; }

class SelectionVersionsFile : public Selection, public ::testing::WithParamInterface<VersionsCase> {};

TEST_P(SelectionVersionsFile, ChoosesItsRuntime)
{
    const VersionsCase &c = GetParam();
    // The third directory has an equals sign in its name, for the row in which a value must be
    // split at the first one only.
    Listed listed{AddRuntime(tmp() + "/a"), AddRuntime(tmp() + "/b"), AddRuntime(tmp() + "/c=d"), tmp() + "/none"};
    WriteFile(listed.none + "/bin/java", "#!/bin/sh\n", 0644);
    // The search directory holds a matching runtime in each row, so a versions file without a
    // usable line leads to 'S' instead of an error, and the other letters show that the file comes
    // before the directories.
    std::map<char, std::string> chosen = {
        {'A', listed.a}, {'B', listed.b}, {'C', listed.c}, {'S', AddSearchRuntime("jre1.7.9")}};
    WriteVersionsFile(c.content(listed));
    RunResult r = Launch({"-version:1.7+", "core.dmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Executed().program, chosen[c.chosen] + "/bin/java");
}

// File order decides here, so 1.7.1 on the first line beats 1.7.9 on the second; the directory
// search would take the later one. A line counts only if its key meets the requirement and its
// runtime has an executable bin/java. In LongLineIsReadInPieces, "1.5=" and 4101 x's fill exactly
// 4105 characters, so "1.7=" starts the next piece and is read as a key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionVersionsFile,
    ::testing::Values(
        VersionsCase{"OneLine", [](const Listed &l) { return "1.7=" + l.a + "\n"; }, 'A'},
        VersionsCase{"LastLineWithoutNewline", [](const Listed &l) { return "1.5=" + l.b + "\n1.7=" + l.a; }, 'A'},
        VersionsCase{"KeyMustBeAccepted", [](const Listed &l) { return "1.6=" + l.b + "\n1.7.0_05=" + l.a + "\n"; },
                     'A'},
        VersionsCase{"FirstLineInFileOrderWins",
                     [](const Listed &l) { return "1.7.1=" + l.a + "\n1.7.9=" + l.b + "\n"; }, 'A'},
        VersionsCase{"RuntimeWithoutExecutableJavaPassedOver",
                     [](const Listed &l) { return "1.7=" + l.none + "\n1.8=" + l.b + "\n"; }, 'B'},
        VersionsCase{"ValueKeepsLaterEquals", [](const Listed &l) { return "1.7.0=" + l.c + "\n"; }, 'C'},
        VersionsCase{"LinesWithoutKeyPassedOver",
                     [](const Listed &l) { return "\n# comment\nno equals sign\n=" + l.a + "\n1.7=" + l.b + "\n"; },
                     'B'},
        VersionsCase{"NothingQualifies", [](const Listed &l) { return "1.5=" + l.a + "\n1.7=/nowhere\n"; }, 'S'},
        // The reader takes 4105 bytes at a time, so the rest of a longer
        // line is read as a line of its own.
        VersionsCase{"LongLineIsReadInPieces",
                     [](const Listed &l) { return "1.5=" + std::string(4101, 'x') + "1.7=" + l.a + "\n"; }, 'A'},
        VersionsCase{"ValueBeyondThePathLimit", BeyondThePathLimit, 'S'},
        VersionsCase{"HundredThousandLines", HundredThousandLines, 'A'}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Selection, RestrictedSearchStillReadsTheVersionsFile)
{
    // Not in a search directory, so success shows that the restriction does not switch off the
    // versions file.
    std::string rt = AddRuntime(tmp() + "/listed");
    WriteVersionsFile("1.7=" + rt + "\n");
    RunResult r = Launch({"-jre-restrict-search", "-version:1.7+", "core.dmp"}, Debug());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "JRE-Version = 1.7+, JRE-Restrict-Search = true Selected = " + rt + "\n")) << r.out;
    Exec exec = Executed();
    EXPECT_EQ(exec.program, rt + "/bin/java");
    EXPECT_EQ(exec.args, std::vector<std::string>{"core.dmp"});
}

// ---- the search directories ----

struct Entry {
    std::string name;
    bool runtime;  // an executable bin/java; otherwise an empty directory
};

struct DirectoryCase {
    const char *name;
    std::vector<Entry> entries;
    const char *requirement;
    // The directory's name below the search directory, prefix included, not its version.
    const char *chosen;
};

void PrintTo(const DirectoryCase &c, std::ostream *os) { *os << c.name; }

class SelectionDirectory : public Selection, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(SelectionDirectory, ChoosesTheLatestMatchingRuntime)
{
    const DirectoryCase &c = GetParam();
    for (const auto &entry : c.entries) {
        // An entry that is no runtime still gets a bin/java, with mode 0644, so the lacking
        // execute permission alone is what rules it out.
        if (entry.runtime)
            AddSearchRuntime(entry.name);
        else
            WriteFile(search() + "/" + entry.name + "/bin/java", "#!/bin/sh\n", 0644);
    }
    RunResult r = Launch({std::string("-version:") + c.requirement});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Executed().program, search() + "/" + c.chosen + "/bin/java");
}

// The prefixes jre, jdk, j2re and j2sdk compete on equal terms; the version behind them decides.
// Parts compare as numbers, so 1.10 is later than 1.9, and "1.7*" takes 1.7.0_05 but not 1.70,
// whose second part is 70. The exact "1.7" matches 1.7.0, as a missing part counts as zero, but
// not 1.7.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionDirectory,
    ::testing::Values(
        DirectoryCase{"LaterUpdateWins", {{"jre1.7.0_05", true}, {"jdk1.7.0_10", true}, {"j2re1.7.0_07", true}}, "1.7+",
                      "jdk1.7.0_10"},
        DirectoryCase{"AllFourPrefixes",
                      {{"jre1.7.0", true}, {"j2sdk1.7.0_20", true}, {"jdk1.7.0_10", true}, {"j2re1.7.0_15", true}},
                      "1.7+", "j2sdk1.7.0_20"},
        DirectoryCase{"OtherNamesAreNeverCandidates", {{"javaws", true}, {"jr1.9.0", true}, {"jre1.7.0", true}},
                      "1.7+", "jre1.7.0"},
        DirectoryCase{"NoExecutableJavaIsNoCandidate", {{"jre1.9.0", false}, {"jre1.7.1", true}}, "1.7+", "jre1.7.1"},
        DirectoryCase{"PartsCompareAsNumbers", {{"jre1.9", true}, {"jre1.10", true}}, "1.7+", "jre1.10"},
        DirectoryCase{"PrefixRequirement", {{"jre1.7.0_05", true}, {"jre1.8.0", true}, {"jre1.70", true}}, "1.7*",
                      "jre1.7.0_05"},
        DirectoryCase{"ExactVersion", {{"jre1.7.0", true}, {"jre1.7.1", true}}, "1.7", "jre1.7.0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Selection, FirstDirectoryWithAMatchDecides)
{
    std::string first = tmp() + "/first", second = tmp() + "/second";
    std::string rt = AddRuntime(first + "/jre1.7.0");
    // A later version than the first directory's, so taking the best over all directories would
    // choose it and fail the test.
    AddRuntime(second + "/jre1.9.0");
    Env env = env_;
    // The list starts with a directory that does not exist, which has to be stepped over without a
    // message.
    env["JAVA_VERSION_PATH"] = tmp() + "/absent:" + first + ":" + second;
    RunResult r = Launch({"-version:1.7+"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Executed().program, rt + "/bin/java");
}

TEST_F(Selection, HomeJavaIsSearchedWithoutJavaVersionPath)
{
    std::string rt = AddRuntime(tmp() + "/home/java/jre1.7.0");
    Env env = env_;
    // Removed and not emptied: a set but empty variable means that nothing is searched, as the
    // failure table shows, and HOME would not be used then.
    env.erase("JAVA_VERSION_PATH");
    env["HOME"] = tmp() + "/home";
    RunResult r = Launch({"-version:1.7+"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Executed().program, rt + "/bin/java");
}

TEST_F(Selection, JavaVersionPathComesBeforeHome)
{
    // Later than the runtime in the search directory, so the choice shows the order of the places
    // and not of the versions.
    AddRuntime(tmp() + "/home/java/jre1.9.0");
    std::string rt = AddSearchRuntime("jre1.7.0");
    Env env = env_;
    env["HOME"] = tmp() + "/home";
    RunResult r = Launch({"-version:1.7+"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Executed().program, rt + "/bin/java");
}

TEST_F(Selection, TenThousandEntriesAreAllLookedAt)
{
    // Plain files whose names promise a later version than 1.7.5. None can hold a bin/java, so the
    // search has to get past them, in whatever order the directory lists them, and still settle on
    // the real runtime.
    for (int i = 0; i < 10000; i++)
        WriteFile(search() + "/jre1.8.0_" + std::to_string(i), "");
    std::string rt = AddSearchRuntime("jdk1.7.5");
    RunResult r = Launch({"-version:1.7+"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Executed().program, rt + "/bin/java");
}

TEST_F(Selection, EnvironmentWithoutHomeOrPath)
{
    std::string rt = AddSearchRuntime("jre1.7.0");
    // Built from nothing instead of from env_, so that HOME and PATH are truly absent.
    Env env = {{"JAVA_VERSION_PATH", search()}, {"TESTVM_RECORD", vmRecord()}};
    RunResult r = Launch({"-version:1.7+", "core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Exec exec = Executed();
    EXPECT_EQ(exec.program, rt + "/bin/java");
    // An absent HOME must stay absent through the hand-over, not turn up as an empty variable.
    EXPECT_EQ(exec.env.count("HOME"), 0u);

    // Without a requirement the tool runs as usual.
    RunResult plain = Launch({"core.dmp"}, env);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "");
}

// ---- failures ----

struct FailureCase {
    const char *name;
    std::vector<std::string> manifest;  // non-empty: <tmp>/app.jar holds these lines
    std::string jarText;                // non-empty: <tmp>/app.jar is this text instead
    std::vector<std::string> args;      // "<tmp>" stands for the test's directory
    std::string err;
    // Rows that leave this out search the directory holding jre1.7.0. "" searches nothing, and
    // "<long search>" is a marker that the test replaces by a padded path.
    std::string javaVersionPath = "<tmp>/search";
};

// `length` counts the value alone, without the attribute's name, to match the limit that is being
// tested.
std::string LongName(size_t length)
{
    return "Main-Class: " + std::string(length, 'M');
}

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class SelectionFailure : public Selection, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SelectionFailure, EndsWithItsMessageAndStatusOne)
{
    const FailureCase &c = GetParam();
    AddSearchRuntime("jre1.7.0");
    // A second runtime that meets 1.7+, under HOME. Rows that still expect "Unable to locate" for
    // 1.7+ thereby show that HOME is not searched when JAVA_VERSION_PATH is set, even if it is
    // empty or leads nowhere.
    WriteFile(tmp() + "/home/java/jre1.7.0/bin/java", RecordingScript(record()), 0755);
    // With neither a manifest nor a text no jar is written at all, which is what the MissingJar
    // row needs.
    if (!c.manifest.empty())
        MakeJar(tmp() + "/app.jar", c.manifest);
    if (!c.jarText.empty())
        WriteFile(tmp() + "/app.jar", c.jarText);
    std::vector<std::string> args;
    for (const auto &arg : c.args)
        args.push_back(ReplaceAll(arg, "<tmp>", tmp()));
    Env env = env_;
    std::string searchPath = ReplaceAll(c.javaVersionPath, "<tmp>", tmp());
    if (searchPath == "<long search>") {
        // Short enough to open, too long to hold <entry>/bin/java.
        searchPath = search();
        // Pads to exactly 4085 characters: "/." while two or more are lacking, a lone "/" for the
        // last one. The directory still opens, but "/jre1.7.0/bin/java" adds 18 and makes 4103,
        // more than PATH_MAX.
        while (searchPath.size() < 4085)
            searchPath += 4085 - searchPath.size() >= 2 ? "/." : "/";
    }
    env["JAVA_VERSION_PATH"] = searchPath;
    env["HOME"] = tmp() + "/home";
    RunResult r = Launch(args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ReplaceAll(c.err, "<tmp>", tmp()));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Executed().ran);
    EXPECT_EQ(access(vmRecord().c_str(), F_OK), -1) << "no JVM may start";
}

// A requirement that is empty is still a requirement and fails as a syntax error, and a malformed
// last occurrence counts even after a good one. + and * cannot be combined. Plain "1.6" does not
// accept the running release although "1.6*" does. The main class of 4097 characters comes with a
// requirement that could be met, so its length is the sole reason for the failure; 4096 is
// accepted by the test below.
INSTANTIATE_TEST_SUITE_P(
    Messages, SelectionFailure,
    ::testing::Values(
        FailureCase{"MissingJar", {}, "", {"-jar", "<tmp>/app.jar"}, "Unable to access jarfile <tmp>/app.jar\n"},
        FailureCase{"NotAJar", {}, "not a zip file\n", {"-jar", "<tmp>/app.jar", "x"},
                    "Invalid or corrupt jarfile <tmp>/app.jar\n"},
        FailureCase{"TenMegabyteAttribute", {"Main-Class: A", "X-Big: " + std::string(10 << 20, 'a')}, "",
                    {"-jar", "<tmp>/app.jar"}, "Invalid or corrupt jarfile <tmp>/app.jar\n"},
        FailureCase{"CommandLineSyntax", {}, "", {"-version:1..6", "core.dmp"},
                    "Syntax error in version specification \"1..6\"\n"},
        FailureCase{"EmptyRequirement", {}, "", {"-version:"}, "Syntax error in version specification \"\"\n"},
        FailureCase{"LastOccurrenceCounts", {}, "", {"-version:1.7+", "-version:1.7++"},
                    "Syntax error in version specification \"1.7++\"\n"},
        FailureCase{"ManifestSyntax", {"Main-Class: A", "JRE-Version: 1.7+*"}, "", {"-jar", "<tmp>/app.jar"},
                    "Syntax error in version specification \"1.7+*\"\n"},
        FailureCase{"NoRuntimeMeetsIt", {}, "", {"-version:1.8+"},
                    "Unable to locate JRE meeting specification \"1.8+\"\n"},
        FailureCase{"OwnReleaseIsNotPlainOneSix", {}, "", {"-version:1.6"},
                    "Unable to locate JRE meeting specification \"1.6\"\n"},
        FailureCase{"OwnReleaseIsNotOneSixOne", {}, "", {"-version:1.6.1*"},
                    "Unable to locate JRE meeting specification \"1.6.1*\"\n"},
        FailureCase{"ManifestRequirementUnmet", {"Main-Class: A", "JRE-Version: 1.8*"}, "", {"-jar", "<tmp>/app.jar"},
                    "Unable to locate JRE meeting specification \"1.8*\"\n"},
        FailureCase{"EmptySearchPathSearchesNothing", {}, "", {"-version:1.7+"},
                    "Unable to locate JRE meeting specification \"1.7+\"\n", ""},
        // The runtime is there, but dir/name/bin/java would not fit a path.
        FailureCase{"SearchDirectoryBeyondThePathLimit", {}, "", {"-version:1.7+"},
                    "Unable to locate JRE meeting specification \"1.7+\"\n", "<long search>"},
        FailureCase{"MainClassOverTheLimit", {LongName(4097), "JRE-Version: 1.7+"}, "", {"-jar", "<tmp>/app.jar"},
                    "Error: main-class: attribute exceeds system limits\n\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Selection, MainClassAtTheLimitIsHandedOver)
{
    AddSearchRuntime("jre1.7.0");
    MakeJar(tmp() + "/app.jar", {LongName(4096), "JRE-Version: 1.7+"});
    RunResult r = Launch({"-jar", tmp() + "/app.jar"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Executed().env["_JAVA_VERSION_SET"], std::string(4096, 'M'));
}

// A hand-over entry longer than exec passes on (131,072 bytes with its
// terminator) would make the re-execution fail: the name is left unset, an
// inherited copy too, with a trace line, and the run goes on. A splash jar
// goes only with its image's name.
TEST_F(Selection, SplashEntryBeyondWhatExecPassesIsLeftUnset)
{
    AddSearchRuntime("jre1.7.0");
    // sizeof counts the 18 characters and the terminator, so the longest value has 131072 - 19 =
    // 131053 characters. One more makes an entry of 131073 bytes.
    const size_t longest = 131072 - sizeof "_JAVA_SPLASH_FILE=";
    const std::string jar = tmp() + "/app.jar";
    const struct {
        const char *name;
        size_t length;           // of the image's name
        bool fromManifest;       // else -splash:
        bool handedOver;
    } cases[] = {
        {"option at the limit", longest, false, true},
        {"option one byte over", longest + 1, false, false},
        {"manifest at the limit", longest, true, true},
        {"manifest one byte over", longest + 1, true, false},
    };
    for (const auto &c : cases) {
        // Each case must be judged by its own run; a record left from the case before would hide a
        // failed hand-over.
        unlink(record().c_str());
        const std::string image(c.length, 'i');
        MakeJar(jar, {"Main-Class: A", "JRE-Version: 1.7+", "SplashScreen-Image: " + image}, {{"x", "x"}});
        std::vector<std::string> args = {"-jar", jar};
        // The option itself can still be passed to the launcher: even one byte over, "-splash:"
        // with its value and terminator takes 8 + 131054 + 1 = 131063 bytes. It replaces the image
        // in the manifest, which has the same name, so the two sources differ in whether a jar
        // goes along.
        if (!c.fromManifest)
            args.insert(args.begin(), "-splash:" + image);
        Env env = Debug();
        // Inherited values must vanish in each case, whether they are replaced or nothing takes
        // their place; a survivor would show up in the record.
        env["_JAVA_SPLASH_FILE"] = "inherited.png";
        env["_JAVA_SPLASH_JAR"] = "inherited.jar";
        RunResult r = Launch(args, env);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        Exec exec = Executed();
        ASSERT_TRUE(exec.ran) << c.name;
        EXPECT_EQ(exec.env["_JAVA_VERSION_SET"], "A") << c.name;
        // The 19 are the 18 characters of the name with its equals sign, and the terminator; for
        // the rows one byte over, the trace names 131073 bytes.
        const std::string trace = "_JAVA_SPLASH_FILE not set: " + std::to_string(c.length + 19) +
                                  " bytes, more than exec passes on\n";
        if (c.handedOver) {
            EXPECT_EQ(exec.env["_JAVA_SPLASH_FILE"], image) << c.name;
            // An image that is a file leaves no inherited jar.
            if (c.fromManifest)
                EXPECT_EQ(exec.env["_JAVA_SPLASH_JAR"], jar) << c.name;
            else
                EXPECT_EQ(exec.env.count("_JAVA_SPLASH_JAR"), 0u) << c.name;
            EXPECT_FALSE(Contains(r.out, "not set")) << c.name;
        } else {
            EXPECT_EQ(exec.env.count("_JAVA_SPLASH_FILE"), 0u) << c.name;
            EXPECT_EQ(exec.env.count("_JAVA_SPLASH_JAR"), 0u) << c.name;
            EXPECT_TRUE(Contains(r.out, trace)) << c.name;
        }
    }
}

TEST_F(Selection, ExecFailureIsReported)
{
    // Executable, so the runtime is selected, but with neither a "#!" line nor a program header,
    // so the kernel refuses it. execv reports that, whereas execvp would hand the file to a shell.
    WriteFile(search() + "/jre1.7.0/bin/java", "neither a script nor a program\n", 0755);
    RunResult r = Launch({"-version:1.7+"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "execv(): Exec format error\nExec of " + search() + "/jre1.7.0/bin/java failed\n");
    EXPECT_EQ(r.out, "");
}

// A directory whose canonical path has exactly `length` characters, made
// level by level below `base` because no single path may spell it, and
// reached through a chain of short relative links.
class DeepDirectory {
public:
    // `base` must exist and be canonical, and `length` must exceed its size by at least two, the
    // room for a slash and a one-character name. Creating everything relative to an open directory
    // keeps each system call's path short.
    DeepDirectory(const std::string &base, size_t length, const std::string &javaScript)
    {
        int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        // A descriptor of its own, because levels_ and links_ each close what they hold.
        int linkDirFd = dup(fd);
        size_t total = base.size();
        std::string linkTarget;
        path_ = base;
        while (total < length) {
            size_t remaining = length - total;
            // Each level costs a slash and its name, and the last one must land exactly on
            // `length`. With up to 201 left, one name takes it all. With 202 left, a name of 200
            // would leave room for a slash alone, so 199 is used and two characters remain for
            // "/d".
            size_t take = remaining <= 201 ? remaining - 1 : remaining == 202 ? 199 : 200;
            std::string name(take, 'd');
            mkdirat(fd, name.c_str(), 0755);
            int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            // The parent's descriptor passes to levels_, which needs it later to remove the child
            // by its name.
            levels_.push_back({fd, name});
            fd = next;
            total += 1 + take;
            linkTarget += (linkTarget.empty() ? "" : "/") + name;
            // A link's target must itself fit a path. Once it exceeds 3000 characters it is cut
            // off; one more level of at most 201 brings it to no more than 3201. The rest goes
            // into a link when the bottom is reached.
            if (linkTarget.size() > 3000 || total >= length) {
                std::string linkName = "l" + std::to_string(links_.size());
                symlinkat(linkTarget.c_str(), linkDirFd, linkName.c_str());
                links_.push_back({linkDirFd, linkName});
                path_ += "/" + linkName;
                // The next link is created in the directory where this one ends, so path_ grows by
                // only "/l0", "/l1" and so on, and resolves step by step.
                linkDirFd = dup(fd);
                linkTarget.clear();
            }
        }
        // The copy made after the last link was never stored in links_, so it is closed here.
        close(linkDirFd);
        mkdirat(fd, "bin", 0755);
        // Opened relative to the bottom directory, as the full canonical path may be longer than a
        // system call accepts.
        int java = openat(fd, "bin/java", O_WRONLY | O_CREAT | O_TRUNC, 0755);
        if (java >= 0) {
            ssize_t written = write(java, javaScript.data(), javaScript.size());
            (void)written;
            close(java);
        }
        bottom_ = fd;
    }

    // Cleans up through the descriptors, since the canonical paths may be too long to name. Links
    // and the script go first, then the levels from the deepest upwards, because a directory must
    // be empty to be removed. The object is local to a test body, so this happens before the
    // fixture's temporary directory is removed.
    ~DeepDirectory()
    {
        for (auto &[dirFd, name] : links_) {
            unlinkat(dirFd, name.c_str(), 0);
            close(dirFd);
        }
        unlinkat(bottom_, "bin/java", 0);
        unlinkat(bottom_, "bin", AT_REMOVEDIR);
        close(bottom_);
        for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
            unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
            close(it->first);
        }
    }

    // The short spelling through the links, not the canonical path; messages that quote the path
    // from the versions file show this one.
    const std::string &path() const { return path_; }

private:
    std::vector<std::pair<int, std::string>> levels_;  // parent directory, name
    std::vector<std::pair<int, std::string>> links_;
    int bottom_ = -1;
    std::string path_;
};

TEST_F(Selection, RuntimeBeyondThePathLimitCannotBeResolved)
{
    // The links let bin/java be found and checked, so the line in the versions file is accepted.
    // Resolving the directory then fails, because 4300 characters exceed PATH_MAX.
    DeepDirectory deep(tmp(), 4300, RecordingScript(record()));
    WriteVersionsFile("1.7=" + deep.path() + "\n");
    RunResult r = Launch({"-version:1.7+"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to resolve " + deep.path() + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Executed().ran);
}

TEST_F(Selection, ProgramPathBeyondThePathLimitIsRefused)
{
    // 4090 characters and a terminator still fit into 4096, so the directory resolves, but with
    // "/bin/java" the program's path comes to 4099 and is refused before any execv.
    DeepDirectory deep(tmp(), 4090, RecordingScript(record()));
    WriteVersionsFile("1.7=" + deep.path() + "\n");
    RunResult r = Launch({"-version:1.7+"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Path length exceeds maximum length (PATH_MAX)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Executed().ran);
}

} // namespace
