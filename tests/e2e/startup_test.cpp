// Start-up up to the JVM: runtime location, jvm.cfg, the VM choice, library
// loading, the memory-tracker hook and the -J translation. Each failure gives
// its message and its status, and nothing else on standard error.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

using namespace morlan_test;

namespace {

struct FailureCase {
    const char *name;
    std::string jvmCfg;
    std::vector<std::string> args;
    int status;
    std::string err;  // exact standard error; "<home>" stands for the image's home
    bool libjava = true;
    bool writeJvmCfg = true;
};

std::string WithHome(const std::string &text, const std::string &home)
{
    return morlan_test::ReplaceAll(text, "<home>", home);
}

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, EndsWithItsMessageAndStatus)
{
    const FailureCase &c = GetParam();
    ImageSpec spec;
    spec.jvmCfg = c.jvmCfg;
    spec.libjava = c.libjava;
    spec.writeJvmCfg = c.writeJvmCfg;
    Image image(spec);
    RunResult r = RunProcess(image.exe(), c.args, BaseEnv());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, WithHome(c.err, image.home()));
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, StartupFailure,
    ::testing::Values(
        FailureCase{"BareJ", "-server KNOWN\n", {"core.dmp", "-J"}, 1,
                    "Error: the -J option should not be followed by a space.\n"},
        FailureCase{"BareJFirst", "-server KNOWN\n", {"-J", "core.dmp"}, 1,
                    "Error: the -J option should not be followed by a space.\n"},
        FailureCase{"SixtyFourBits", "-server KNOWN\n", {"-J-d64"}, 1,
                    "Running a 64-bit JVM is not supported on this platform.\n"},
        FailureCase{"SixtyFourBitsAfterThirtyTwo", "-server KNOWN\n", {"-J-d32", "-d64"}, 1,
                    "Running a 64-bit JVM is not supported on this platform.\n"},
        FailureCase{"NoRuntime", "-server KNOWN\n", {}, 2,
                    "Error: could not find libjava.so\nError: could not find Java 2 Runtime Environment.\n", false},
        FailureCase{"NoJvmCfg", "", {}, 1, "Error: could not open `<home>/lib/i386/jvm.cfg'\n", true, false},
        FailureCase{"EmptyJvmCfg", "", {}, 1, "Error: no known VMs. (check for corrupt jvm.cfg file)\n"},
        FailureCase{"OnlyComments", "# nothing\n# here\n", {}, 1,
                    "Error: no known VMs. (check for corrupt jvm.cfg file)\n"},
        FailureCase{"AliasCycle", "-server KNOWN\n-old ALIASED_TO -old\n", {"-J-old"}, 1,
                    "Error: Corrupt jvm.cfg file; cycle in alias list.\n"},
        FailureCase{"AliasUnresolved", "-server KNOWN\n-old ALIASED_TO -gone\n", {"-J-old"}, 1,
                    "Error: Unable to resolve VM alias -gone\n"},
        FailureCase{"VmError", "-server KNOWN\n-broken ERROR\n", {"x", "-broken"}, 1,
                    "Error: broken VM not supported\n"},
        FailureCase{"NoLibraryForType", "-client KNOWN\n-server KNOWN\n", {}, 4,
                    "Error: no `client' JVM at `<home>/lib/i386/client/libjvm.so'.\n"},
        FailureCase{"AlternateVmDirectory", "-server KNOWN\n", {"-J-XXaltjvm=/no/such/vm"}, 4,
                    "Error: no `/no/such/vm' JVM at `/no/such/vm/libjvm.so'.\n"},
        FailureCase{"BadLineWarningsThenNoEntry", "\n -x\n", {}, 4,
                    "Warning: no leading - on line 1 of `<home>/lib/i386/jvm.cfg'\n"
                    "Warning: missing VM type on line 1 of `<home>/lib/i386/jvm.cfg'\n"
                    "Warning: no leading - on line 2 of `<home>/lib/i386/jvm.cfg'\n"
                    "Warning: unknown VM type on line 2 of `<home>/lib/i386/jvm.cfg'\n"
                    "Error: no `' JVM at `<home>/lib/i386//libjvm.so'.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Only the words after the program's name choose the data model.
TEST(Startup, TheProgramsOwnNameIsNoDataModelOption)
{
    Image image;
    for (const char *name : {"-d64", "-J-d64"}) {
        RunOptions options;
        options.argv0 = name;
        RunResult r = RunProcess(image.exe(), {"core.dmp"}, BaseEnv(), options);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
    }
}

// A library that passes every check of the file and still does not load:
// the test JVM, needing a support library that is nowhere.
TEST(Startup, LibraryWhoseDependencyIsMissingEndsWithStatusSix)
{
    ImageSpec spec;
    spec.jvm = "";
    Image image(spec);
    std::string library = ReadFile(TestVmDir() + "/libjvm.so");
    ASSERT_NE(library.find("libjli.so"), std::string::npos);
    WriteFile(image.path("lib/i386/server/libjvm.so"), ReplaceAll(library, "libjli.so", "libjlq.so"), 0755);
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, BaseEnv());
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "dl failure\nError: failed " + image.path("lib/i386/server/libjvm.so") +
                         ", because libjlq.so: cannot open shared object file: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

TEST(Startup, LibraryWithoutAnEntryPointEndsWithStatusSix)
{
    for (const char *variant : {"nocreate", "nodefaults"}) {
        ImageSpec spec;
        spec.jvm = variant;
        Image image(spec);
        RunResult r = RunProcess(image.exe(), {}, BaseEnv());
        EXPECT_EQ(r.status, 6) << variant;
        // The loader's text names the library by its path, not by the
        // descriptor it was loaded through.
        std::string library = image.path("lib/i386/server/libjvm.so");
        std::string symbol = variant == std::string("nocreate") ? "JNI_CreateJavaVM" : "JNI_GetDefaultJavaVMInitArgs";
        EXPECT_EQ(r.err, "Error: failed " + library + ", because " + library + ": undefined symbol: " + symbol + "\n");
    }
}

// A ':' above the runtime would split the tool's class-path entries: the
// launcher says so on one line before the JVM is created. Other odd
// characters are just part of a name.
TEST(Startup, RuntimeBelowADirectoryWhoseNameHoldsAColonIsRefused)
{
    const struct {
        const char *below;
        bool refused;
    } cases[] = {{"a:b", true}, {":", true}, {"a:\xff", true}, {"a b=c,d;e", false}};
    for (const auto &c : cases) {
        TempDir tmp;
        ImageSpec spec;
        spec.below = c.below;
        Image image(spec);
        Env env = BaseEnv();
        env["TESTVM_RECORD"] = tmp / "vm.rec";
        RunResult r = RunProcess(image.exe(), {"core.dmp"}, env);
        std::string record = ReadFile(tmp / "vm.rec");
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << c.below;
            // A byte the locale cannot show is written \xNN here too.
            EXPECT_EQ(r.err, "Error: the runtime directory " + ReplaceAll(CanonicalPath(image.home()), "\xff", "\\xff") +
                                 " cannot be on a class path: its path holds ':'\n")
                << c.below;
            EXPECT_EQ(RecordValue(record, "create.result"), std::nullopt) << c.below;
        } else {
            EXPECT_EQ(r.status, 0) << c.below << ": " << r.err;
            EXPECT_EQ(RecordValue(record, "main.class"), "com/zolt/jvm/k4/dump/extract/Main") << c.below;
        }
        EXPECT_EQ(r.out, "") << c.below;
    }
}

// Bytes the locale's character set cannot decode would reach the JVM's
// class path mangled: refused before the JVM is created, the bytes shown
// as \xNN. The real JVM's side of it is in the sample tool's tests.
TEST(Startup, RuntimeBelowANameTheLocaleCannotDecodeIsRefused)
{
    TempDir tmp;
    ImageSpec spec;
    spec.below = "a\xff\xfe";
    Image image(spec);
    Env env = BaseEnv();
    env["LC_ALL"] = "C";
    env["TESTVM_RECORD"] = tmp / "vm.rec";
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the runtime directory " + ReplaceAll(CanonicalPath(image.home()), "\xff\xfe", "\\xff\\xfe") +
                         " cannot be on a class path: its path is not valid in the locale's character set "
                         "(ANSI_X3.4-1968)\n");
    EXPECT_EQ(RecordValue(ReadFile(tmp / "vm.rec"), "create.result"), std::nullopt);
    EXPECT_EQ(r.out, "");
}

// The help and the full version need no class path: they still answer
// from a runtime that cannot be on one.
TEST(Startup, HelpAndFullVersionAnswerBelowAColon)
{
    ImageSpec spec;
    spec.below = "a:b";
    Image image(spec);
    for (const char *option : {"-J-help", "-J-fullversion"}) {
        RunResult r = RunProcess(image.exe(), {option}, BaseEnv());
        EXPECT_EQ(r.status, 0) << option << ": " << r.err;
        EXPECT_EQ(r.err.find("cannot be on a class path"), std::string::npos) << option << ": " << r.err;
    }
    RunResult r = RunProcess(image.exe(), {"-J-version"}, BaseEnv());
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(Startup, WarnedVmTypeRunsTheDefault)
{
    ImageSpec spec;
    spec.jvmCfg = "-server KNOWN\n-legacy WARN\n";
    Image image(spec);
    RunResult r = RunProcess(image.exe(), {"-J-legacy", "core.dmp"}, BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: legacy VM not supported; server VM will be used\n");
}

TEST(Startup, VmTypeChosenByArgumentEnvironmentAndTable)
{
    ImageSpec spec;
    spec.jvmCfg = "-server KNOWN\n-other KNOWN\n-old ALIASED_TO -other\n";
    spec.jvm = "";
    Image image(spec);
    image.addVm("other", "testvm");
    Env debug = BaseEnv();
    debug["_JAVA_LAUNCHER_DEBUG"] = "";

    // The default names server, which has no library here.
    EXPECT_EQ(RunProcess(image.exe(), {}, BaseEnv()).status, 4);
    // An alias among the tool's arguments is followed and removed.
    RunResult alias = RunProcess(image.exe(), {"core.dmp", "-old"}, debug);
    EXPECT_EQ(alias.status, 0) << alias.err;
    EXPECT_TRUE(Contains(alias.out, "JVM path is " + image.path("lib/i386/other/libjvm.so") + "\n")) << alias.out;
    EXPECT_FALSE(Contains(alias.out, "-old'")) << "the VM option must not reach the tool";
    // The environment variable is used unchecked, and an argument beats it.
    Env alternate = debug;
    alternate["JDK_ALTERNATE_VM"] = "other";
    RunResult fromEnv = RunProcess(image.exe(), {}, alternate);
    EXPECT_EQ(fromEnv.status, 0) << fromEnv.err;
    EXPECT_FALSE(Contains(fromEnv.out, "Default VM: ")) << fromEnv.out;
    alternate["JDK_ALTERNATE_VM"] = "nowhere";
    EXPECT_EQ(RunProcess(image.exe(), {"-J-other"}, alternate).status, 0);
    // An alternate-VM option may name a directory.
    RunResult altjvm = RunProcess(image.exe(), {"-J-XXaltjvm=" + image.path("lib/i386/other")}, BaseEnv());
    EXPECT_EQ(altjvm.status, 0) << altjvm.err;
}

TEST(Startup, DebugSwitchPrintsItsBannerFirst)
{
    Image image;
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "";
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(Lines(r.out).front(), "----_JAVA_LAUNCHER_DEBUG----");
    EXPECT_TRUE(Contains(r.out, "JRE path is " + image.home() + "\n")) << r.out;
    // Each step's time, as measured: a count of microseconds.
    for (const std::string step : {"parse jvm.cfg", "LoadJavaVM", "InitializeJVM", "load main class"}) {
        const std::string tail = " micro seconds to " + step;
        auto timed = [&](const std::string &line) {
            size_t digits = line.find_first_not_of("0123456789");
            return digits > 0 && digits != std::string::npos && line.substr(digits) == tail;
        };
        std::vector<std::string> lines = Lines(r.out);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), timed), 1) << step << ": " << r.out;
    }
    EXPECT_TRUE(Contains(r.out, "jvm.cfg[0] = ->-server<-\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Default VM: server\n")) << r.out;
}

TEST(Startup, MemoryTrackerHook)
{
    Image image;
    Env env = BaseEnv();
    env["ZOLT_MEMORYTRACKER"] = "";
    env["_JAVA_LAUNCHER_DEBUG"] = "1";

    RunResult missing = RunProcess(image.exe(), {}, env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "") << "the hook runs before the debug switch";
    EXPECT_EQ(missing.err.rfind("Could not open libnative_tracker - ", 0), 0u) << missing.err;

    env["LD_LIBRARY_PATH"] = TestVmDir() + "/tracker-noinit";
    RunResult noInit = RunProcess(image.exe(), {}, env);
    EXPECT_EQ(noInit.status, 1);
    EXPECT_EQ(noInit.err.rfind("Could not find initNativeTracker - ", 0), 0u) << noInit.err;

    env["LD_LIBRARY_PATH"] = TestVmDir() + "/tracker";
    RunResult loaded = RunProcess(image.exe(), {"core.dmp"}, env);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "native tracker initialised\n");
    EXPECT_EQ(Lines(loaded.out).front(), "----_JAVA_LAUNCHER_DEBUG----");
}

TEST(Startup, ExecutableFoundThroughItsCanonicalPath)
{
    Image image;
    TempDir other;
    Symlink(image.exe(), other / "bin/linked");
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "";
    RunResult r = RunProcess(other / "bin/linked", {"core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "JRE path is " + image.home() + "\n")) << r.out;
}

TEST(Startup, RuntimeInAJreSubdirectory)
{
    Image image(WithoutRuntimeAtTheTop());
    PutRuntimeBelowJre(image);
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "";
    RunResult r = RunProcess(image.exe(), {"core.dmp"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "JRE path is " + image.home() + "/jre\n")) << r.out;
}

} // namespace
