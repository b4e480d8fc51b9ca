// morlan --diagnose: the report of a start-up that passes, the verdict of
// each way a start-up fails (with the status the run itself ends with and
// its usual message), and the verdict on the machine's real JVMs.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>

#include "harness.h"

using namespace morlan_test;

namespace {

#if defined(__aarch64__)
// The branch follows the architecture the test itself is compiled for, and the foreign machine
// differs from the own one in all three: an AArch64 build takes x86-64 as the other, the remaining
// two take AArch64. The name strings are the words expected in the report.
const char kOwnMachine[] = "AArch64";
const uint16_t kOtherMachine = EM_X86_64;
const char kOtherMachineName[] = "x86-64";
#elif defined(__x86_64__)
const char kOwnMachine[] = "x86-64";
const uint16_t kOtherMachine = EM_AARCH64;
const char kOtherMachineName[] = "AArch64";
#else
// This is the fallback for whatever is neither AArch64 nor x86-64. A build for a further
// architecture needs a branch of its own, or the expected texts would say i386.
const char kOwnMachine[] = "i386";
const uint16_t kOtherMachine = EM_AARCH64;
const char kOtherMachineName[] = "AArch64";
#endif
// Taken from the test's own pointer size: 8 bytes give 64, 4 bytes give 32. The expected texts
// therefore rest on the test and morlan being built with the same width.
const int kBits = sizeof(void *) * 8;

// Gives texts such as "64-bit AArch64". The same width serves for the foreign machine too, because
// OfAnotherMachine changes the machine field of the library and leaves its ELF class alone.
std::string Bits(const std::string &machine) { return std::to_string(kBits) + "-bit " + machine; }

// The lines of out that begin with prefix.
std::vector<std::string> LinesStarting(const std::string &out, const std::string &prefix)
{
    std::vector<std::string> found;
    // A line shorter than the prefix compares as unequal, so it needs no length check of its own.
    // Matches keep the order they have in the output, which lets the callers compare whole lists.
    for (const auto &line : Lines(out))
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

// None or several matches give a text such as "(2 lines verdict: )" in place of a line. It equals
// no expected line, so a comparison fails and its message shows the count.
std::string OnlyLine(const std::string &out, const std::string &prefix)
{
    auto found = LinesStarting(out, prefix);
    return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " lines " + prefix + ")";
}

// The test JVM library with its e_machine replaced.
std::string OfAnotherMachine()
{
    std::string text = ReadFile(TestVmDir() + "/libjvm.so");
    // The 32-bit header's offset holds for 64-bit files as well: in both classes the field comes
    // after the 16 bytes of e_ident and the 2 bytes of e_type, at offset 18. The low byte goes
    // first, as in a little-endian file: EM_AARCH64 is 183, so the bytes become 0xb7 and 0x00.
    text[offsetof(Elf32_Ehdr, e_machine)] = static_cast<char>(kOtherMachine & 0xff);
    text[offsetof(Elf32_Ehdr, e_machine) + 1] = static_cast<char>(kOtherMachine >> 8);
    return text;
}

// The image laid out for one case: its ImageSpec, then what the case does to it.
struct Layout {
    ImageSpec spec;
    // Left empty when the spec alone makes the case. Calling an empty std::function throws, so the
    // test checks it first.
    std::function<void(const Image &)> after;
};

// An aggregate filled by position in kVerdicts: a new field goes at the end with a default, as
// action does, or the rows have to change with it.
struct VerdictCase {
    const char *name;
    // A function and not a finished layout, so that a case's work, such as reading the test
    // library, is put off until its own test runs and not done while the table is being
    // initialised.
    std::function<Layout()> layout;
    std::vector<std::string> args;   // before --diagnose
    Env env;                         // added to BaseEnv()
    // Checked twice for a failing case: against the exit status of the process and against the
    // number in the report's "status: " line.
    int status;
    std::string verdict;             // after "verdict: "; "<home>" is the image's home
    // Looked for anywhere in standard error, so further text around it does not fail the case.
    std::string stderrHas;           // the run's usual message, part of it
    // When it is left empty, the wording of the advice goes unchecked, though the test still wants
    // exactly one such line for any verdict but the passing one.
    std::string action = "";         // when given, after "what to do: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerdictCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

// The default spec with nothing done afterwards: the case then lies in the arguments or the
// environment alone.
Layout Plain() { return {}; }

// The change is applied to a default ImageSpec, so a case states just the fields in which it
// differs.
Layout WithSpec(const std::function<void(ImageSpec &)> &change)
{
    Layout layout;
    change(layout.spec);
    return layout;
}

// For cases about the library file itself: write gets the path where the server VM's library is
// looked for and puts a file or a link there. The directory is made first, so write need not do
// it.
Layout WithLibrary(const std::function<void(const std::string &)> &write)
{
    Layout layout;
    layout.spec.jvm = "";
    // The function is captured by copy because the lambda is called after WithLibrary has
    // returned, when the temporary that the reference parameter was bound to is gone.
    layout.after = [write](const Image &image) {
        MakeDirs(image.path("lib/i386/server"));
        write(image.path("lib/i386/server/libjvm.so"));
    };
    return layout;
}

// The table below builds its verdicts from this string while it is initialised. Objects of one
// source file are initialised in the order of their definitions, so this one has to stay above the
// table.
const std::string kCannot = "morlan cannot run the tool: ";

// One row for each way the launcher's start-up fails (the README's table
// of exit statuses), and the ways a run stops before the tool with 0.
const VerdictCase kVerdicts[] = {
    {"Runs", Plain, {}, {}, 0, "morlan can run the tool", ""},
    {"MemoryTrackerMissing", Plain, {}, {{"ZOLT_MEMORYTRACKER", "1"}}, 1,
     kCannot + "the start-up stopped before the runtime was looked for (the reason above)",
     "Could not open libnative_tracker"},
    {"SixtyFourBits", Plain, {"-J-d64"}, {}, 1, kCannot + "-J-d64 asks for a data model that morlan does not have",
     "Running a 64-bit JVM is not supported"},
    {"NoLibjava", [] { return WithSpec([](ImageSpec &s) { s.libjava = false; }); }, {}, {}, 2,
     kCannot + "no runtime: neither <home>/lib/i386/libjava.so nor <home>/jre/lib/i386/libjava.so exists",
     "Error: could not find libjava.so"},
    {"NotInABinDirectory", [] { return WithSpec([](ImageSpec &s) { s.exeRel = "sbin/morlan"; }); }, {}, {}, 2,
     kCannot + "the executable is not in a bin directory, so it has no runtime home",
     "Error: could not find Java 2 Runtime Environment."},
    {"NoJvmCfg", [] { return WithSpec([](ImageSpec &s) { s.writeJvmCfg = false; }); }, {}, {}, 1,
     kCannot + "<home>/lib/i386/jvm.cfg is missing or cannot be read", "Error: could not open"},
    {"EmptyJvmCfg", [] { return WithSpec([](ImageSpec &s) { s.jvmCfg = "# nothing\n"; }); }, {}, {}, 1,
     kCannot + "<home>/lib/i386/jvm.cfg names no VM type", "Error: no known VMs."},
    {"AliasLeadsNowhere", [] { return WithSpec([](ImageSpec &s) { s.jvmCfg = "-server KNOWN\n-old ALIASED_TO -gone\n"; }); },
     {"-J-old"}, {}, 1, kCannot + "jvm.cfg refuses the VM type asked for, or its alias leads nowhere",
     "Error: Unable to resolve VM alias -gone"},
    {"ErrorType", [] { return WithSpec([](ImageSpec &s) { s.jvmCfg = "-server KNOWN\n-broken ERROR\n"; }); },
     {"-J-broken"}, {}, 1, kCannot + "jvm.cfg refuses the VM type asked for, or its alias leads nowhere",
     "Error: broken VM not supported"},
    {"NoLibraryForTheType", [] { return WithSpec([](ImageSpec &s) { s.jvmCfg = "-client KNOWN\n-server KNOWN\n"; }); },
     {}, {}, 4, kCannot + "no JVM library for the `client' VM type: <home>/lib/i386/client/libjvm.so is missing",
     "Error: no `client' JVM at"},
    {"LibraryLinksToNothing",
     [] { return WithLibrary([](const std::string &path) { Symlink("/nonexistent/libjvm.so", path); }); }, {}, {}, 4,
     kCannot + "no JVM library for the `server' VM type: <home>/lib/i386/server/libjvm.so is missing",
     "it links to `/nonexistent/libjvm.so', which does not exist",
     "install the Java runtime package that provides the missing file, or reinstall morlan's package"},
    {"LibraryLinksToItself",
     [] { return WithLibrary([](const std::string &path) { Symlink("libjvm.so", path); }); }, {}, {}, 4,
     kCannot + "no JVM library for the `server' VM type: <home>/lib/i386/server/libjvm.so is a link loop",
     "Error: no `server' JVM at",
     "remove the link loop and reinstall morlan's package, whose lib/i386/server/libjvm.so links to the Java "
     "runtime's"},
    {"AlternateVmDirectory", Plain, {}, {{"JDK_ALTERNATE_VM", "client"}}, 4,
     kCannot + "no JVM library for the `client' VM type: <home>/lib/i386/client/libjvm.so is missing",
     "Error: no `client' JVM at",
     "unset JDK_ALTERNATE_VM or leave out -J-XXaltjvm=, or name a directory that holds a libjvm.so; jvm.cfg's "
     "aliases do not apply to them (-J-client does)"},
    {"LibraryOfAnotherMachine",
     [] { return WithLibrary([](const std::string &path) { WriteFile(path, OfAnotherMachine()); }); }, {}, {}, 6,
     kCannot + "the JVM library is " + Bits(kOtherMachineName) + ", but morlan is " + Bits(kOwnMachine),
     "ELF file of another machine"},
    {"LibraryNotAnElfFile",
     [] { return WithLibrary([](const std::string &path) { WriteFile(path, "not a library\n"); }); }, {}, {}, 6,
     kCannot + "the JVM library is not an ELF file", "file too short",
     "reinstall the Java runtime package that provides it, or morlan's package"},
    {"LibraryOfAHeaderOnly",
     [] {
         // Forty bytes are less than an ELF header, which takes 52 bytes in a 32-bit file and 64
         // in a 64-bit one. The file still starts with the ELF magic, so the expected verdict is a
         // failed load and not "not an ELF file".
         return WithLibrary(
             [](const std::string &path) { WriteFile(path, ReadFile(TestVmDir() + "/libjvm.so").substr(0, 40)); });
     },
     {}, {}, 6, kCannot + "the JVM library is not a shared object that loads into morlan (the reason above)",
     "file too short", "reinstall the Java runtime package that provides it, or morlan's package"},
    {"LibraryCutShort",
     [] {
         // 4096 bytes leave the ELF header whole, so the loader gets as far as the segments and
         // finds that they reach beyond the end of the file. That gives another message than the
         // cut inside the header above.
         return WithLibrary(
             [](const std::string &path) { WriteFile(path, ReadFile(TestVmDir() + "/libjvm.so").substr(0, 4096)); });
     },
     {}, {}, 6, kCannot + "the JVM library is not a shared object that loads into morlan (the reason above)",
     "ELF load command past end of file"},
    {"LibraryWithoutCreate", [] { return WithSpec([](ImageSpec &s) { s.jvm = "nocreate"; }); }, {}, {}, 6,
     kCannot + "the JVM library is not a shared object that loads into morlan (the reason above)",
     "JNI_CreateJavaVM"},
    {"BareJ", Plain, {"-J"}, {}, 1, kCannot + "a bare -J", "should not be followed by a space"},
    {"ClassPathWithoutOperand", Plain, {"-J-cp"}, {}, 1, kCannot + "a -J option that the launcher refuses",
     "-J-cp needs its class path as the next -J argument"},
    {"SelectionBehindJ", Plain, {"-J-version:1.7+"}, {}, 1, kCannot + "a -J option that the launcher refuses",
     "is not read behind -J"},
    {"Help", Plain, {"-J-help"}, {}, 0,
     kCannot + "a -J option that ends every run before the tool (-J-help, -J-fullversion)", ""},
    {"HomeWithColon", [] { return WithSpec([](ImageSpec &s) { s.below = "a:b"; }); }, {}, {}, 1,
     kCannot + "the runtime home cannot be on the tool's class path", "its path holds ':'"},
    {"StackTooSmall", Plain, {"-J-Xoss64k"}, {}, 1, kCannot + "the runner thread's stack would be below 128 KiB",
     "Could not create the Java virtual machine.",
     "remove -J-Xoss and -J-Xmso: the JVM refuses both, whatever their size (-J-Xss, such as -J-Xss1m, sets the "
     "stack of the JVM's threads)"},
    {"JvmRefusesOption", Plain, {"-J-Xfoo"}, {{"TESTVM_CREATE_RESULT", "-6"}}, 1,
     kCannot + "the JVM could not be created with these options", "Could not create the Java virtual machine.",
     "change or remove the -J options (-J-Xfoo): the JVM's own words on standard error name the one it refuses"},
    {"JvmFailsWithoutOptions", Plain, {}, {{"TESTVM_CREATE_RESULT", "-1"}}, 1,
     kCannot + "the JVM could not be created, and no -J option was given",
     "Could not create the Java virtual machine."},
    {"JvmRefusesToolOptions", Plain, {}, {{"TESTVM_CREATE_RESULT", "-1"}, {"JAVA_TOOL_OPTIONS", "-Xbad"}}, 1,
     kCannot + "the JVM could not be created with these options", "Could not create the Java virtual machine.",
     "change or unset JAVA_TOOL_OPTIONS (-Xbad): the JVM's own words on standard error name the option it "
     "refuses"},
    {"JvmRefusesBothOptions", Plain, {"-J-Xfoo"}, {{"TESTVM_CREATE_RESULT", "-1"}, {"_JAVA_OPTIONS", "-Xbad"}}, 1,
     kCannot + "the JVM could not be created with these options", "Could not create the Java virtual machine.",
     "change or remove the -J options (-J-Xfoo), or change or unset _JAVA_OPTIONS (-Xbad): the JVM's own words "
     "on standard error name the one it refuses"},
    {"Version", Plain, {"-J-version"}, {}, 0, kCannot + "-J-version ends every run before the tool", ""},
    {"VersionCannotPrint", Plain, {"-J-version"}, {{"TESTVM_MISSING", "tev/misc/Version"}}, 1,
     kCannot + "the runtime's version could not be printed (the JVM's words on standard error)", "NoClassDefFoundError"},
    {"NoMainClass", Plain, {}, {{"TESTVM_MISSING", "com/zolt/jvm/k4/dump/extract/Main"}}, 1,
     kCannot + "the tool's main class cannot be run", "Could not find the main class"},
    {"MainNotPublic", Plain, {}, {{"TESTVM_MAIN_MODIFIERS", "8"}}, 1, kCannot + "the tool's main class cannot be run",
     "Main method not public."},
    {"OutputNotWritten", Plain, {}, {{"TESTVM_STREAM_ERRORS", "out"}}, 1,
     kCannot + "what was written to standard output or error could not all be written", ""},
};

// Holds no state: it ties the test below to the row type, and each row becomes a test with an
// image of its own.
class DiagnoseVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(DiagnoseVerdict, EndsAsTheRunWithItsReason)
{
    const VerdictCase &c = GetParam();
    Layout layout = c.layout();
    // The order matters: the image is laid out from the spec first, then the case alters it, and
    // the process starts last.
    Image image(layout.spec);
    if (layout.after)
        layout.after(image);
    std::vector<std::string> args = c.args;
    // It goes behind the row's -J options, which are the launcher's, and is thereby the one
    // argument left for the tool. A file name beside it would make it a plain word.
    args.push_back("--diagnose");
    Env env = BaseEnv();
    // A row's variable replaces one of the same name in BaseEnv().
    for (const auto &[name, value] : c.env)
        env[name] = value;
    RunResult r = RunProcess(image.exe(), args, env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // The image's path is not known when the table is written, hence the placeholder. OnlyLine
    // also makes this fail if the report gives two verdicts.
    EXPECT_EQ(OnlyLine(r.out, "verdict: "), "verdict: " + ReplaceAll(c.verdict, "<home>", image.home())) << r.out;
    // The status alone would not do: the Help and Version rows end with 0 and still do not reach
    // the tool, so they must give a status line and advice too. The Runs row is the one that skips
    // this.
    if (c.status != 0 || c.verdict != "morlan can run the tool") {
        EXPECT_EQ(OnlyLine(r.out, "status: "), "status: " + std::to_string(c.status) + ", as a run would end");
        EXPECT_EQ(LinesStarting(r.out, "what to do: ").size(), 1u) << r.out;
    }
    if (!c.action.empty()) {
        EXPECT_EQ(OnlyLine(r.out, "what to do: "), "what to do: " + c.action);
    }
    EXPECT_TRUE(Contains(r.err, c.stderrHas)) << r.err;
    // The line the run prints on standard error is echoed in the report.
    for (const auto &line : Lines(r.err)) {
        // A line such as "Error: no known VMs." has to be echoed. A Java stack trace can name an
        // Error class in a line that starts with "Exception in thread", and such a line is passed
        // over.
        if (Contains(line, "Error") && !Contains(line, "Exception")) {
            EXPECT_TRUE(Contains(r.out, "morlan said: " + line)) << line << "\n" << r.out;
        }
    }
}

// The row's name becomes the last part of the test's name, as in
// Classes/DiagnoseVerdict.EndsAsTheRunWithItsReason/NoLibjava. GoogleTest wants these names unique
// and made of letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(Classes, DiagnoseVerdict, ::testing::ValuesIn(kVerdicts),
                         [](const auto &info) { return std::string(info.param.name); });

// The status and standard error of the run with --diagnose in place of the
// dump file are the run's own; only standard output gains the report.
TEST(Diagnose, FailsWithTheRunsOwnMessage)
{
    ImageSpec spec;
    spec.libjava = false;
    Image image(spec);
    // Both runs use one image, so that any path in the messages is the same and the two can be
    // compared whole.
    RunResult run = RunProcess(image.exe(), {"core.dmp"}, BaseEnv());
    RunResult diagnosis = RunProcess(image.exe(), {"--diagnose"}, BaseEnv());
    EXPECT_EQ(diagnosis.status, run.status);
    EXPECT_EQ(diagnosis.err, run.err);
    EXPECT_EQ(run.out, "");
}

// --diagnose is a word only alone: beside a dump file, or written as a
// path, it is a file name for the tool.
TEST(Diagnose, IsAWordOnlyAsTheOneArgument)
{
    Image image;
    // The first element spells out its type because the element type of the list cannot be deduced
    // from bare braces. The other two are then converted to it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"./--diagnose"}, {"--diagnose", "core.dmp"}, {"core.dmp", "--diagnose"}}) {
        RunResult r = RunProcess(image.exe(), args, BaseEnv());
        // The exit status is left unchecked, since what the tool makes of such a file name is not
        // the point. What counts is that neither the verdict nor the line opening with "morlan: "
        // appears.
        EXPECT_EQ(LinesStarting(r.out, "verdict: ").size(), 0u) << args[0] << "\n" << r.out;
        EXPECT_FALSE(Contains(r.out, "morlan: ")) << r.out;
    }
}

// What the report says on the way: each step's line, the options with
// their origins in the order the JVM gets them, and the VM choice.
TEST(Diagnose, ReportsEachStep)
{
    ImageSpec spec;
    // The alias makes the choice of VM take two steps: -J-old leads to -server, which is a known
    // type.
    spec.jvmCfg = "-server KNOWN\n-old ALIASED_TO -server\n";
    Image image(spec);
    Env env = BaseEnv();
    env["JAVA_TOOL_OPTIONS"] = "-Xss2m";
    // With JAVA_TOOL_OPTIONS above and the -J options below, this gives the report three sources
    // outside the launcher to tell apart. The heap size and the property are listed by their
    // origin, the two variables on lines of their own.
    env["ZOLT_JAVA_OPTIONS"] = "-Xargencoding:utf8";
    RunResult r = RunProcess(image.exe(), {"-J-Xmx64g", "-J-old", "-J-Dx=y", "--diagnose"}, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string home = image.home();
    // MORLAN_TEST_VERSION must be a string literal, because the compiler joins it with the
    // literals on either side.
    EXPECT_TRUE(Contains(OnlyLine(r.out, "morlan: "), ", release " MORLAN_TEST_VERSION ", built for " + Bits(kOwnMachine)));
    EXPECT_EQ(OnlyLine(r.out, "runtime home: "),
              "runtime home: " + home + " (the executable's directory), which has lib/i386/libjava.so");
    // Comparing whole lists fixes the number and the order of the lines as well as their text, so
    // an extra entry fails too.
    EXPECT_EQ(LinesStarting(r.out, "jvm.cfg: entry "),
              (std::vector<std::string>{"jvm.cfg: entry 0: -server KNOWN", "jvm.cfg: entry 1: -old ALIASED_TO -server"}));
    EXPECT_EQ(LinesStarting(r.out, "VM type: "),
              (std::vector<std::string>{"VM type: -J-old asked for on the command line",
                                        "VM type: -old is an alias of -server", "VM type: server"}));
    EXPECT_EQ(OnlyLine(r.out, "JVM library: ELF"), "JVM library: ELF header: " + Bits(kOwnMachine) +
                                                       " shared object, as morlan; the rest of the file is checked "
                                                       "as it loads");
    // The options in the JVM's order, each with its origin.
    std::vector<std::string> options = LinesStarting(r.out, "JVM option: ");
    // Gives the line's index in the list, counted from 0. A line that is absent gives the list's
    // size, which is past each real index.
    auto at = [&options](const std::string &line) {
        return std::find(options.begin(), options.end(), "JVM option: " + line) - options.begin();
    };
    // Made signed because the difference of two iterators is signed, and a comparison with an
    // unsigned size would mix the two.
    auto size = static_cast<ptrdiff_t>(options.size());
    const std::string jvmText = " (the launcher: the JVM's own text on standard error)";
    EXPECT_EQ(at("-XX:+DisplayVMOutputToStderr" + jvmText), 0) << r.out;
    EXPECT_EQ(at("-Xlog:all=warning:stderr" + jvmText), 2) << r.out;
    // Index 3 means that exactly three options come ahead of this one; of those, the first and the
    // third are checked by text above.
    EXPECT_EQ(at("-Dapplication.home=" + home + " (the launcher)"), 3) << r.out;
    // The table writes the option as -J-ms8m and the JVM gets -Xms8m: the report shows the final
    // form and keeps the original as its origin. The table's options come ahead of the user's.
    EXPECT_LT(at("-Xms8m (the tool's table: -J-ms8m)"), at("-Xmx64g (the command line: -J-Xmx64g)")) << r.out;
    EXPECT_LT(at("-Xmx64g (the command line: -J-Xmx64g)"), at("-Dx=y (the command line: -J-Dx=y)")) << r.out;
    EXPECT_LT(at("-Dx=y (the command line: -J-Dx=y)"),
              at("-Dtev.java.command=com.zolt.jvm.k4.dump.extract.Main -e --diagnose (the launcher's properties)"));
    // Closes the chain of comparisons. An absent line has the index size, so the comparisons
    // before this one could pass with the last line missing. Since each index is below the next
    // and the last is below size, all four lines are present and in order.
    EXPECT_LT(at("-Dtev.java.command=com.zolt.jvm.k4.dump.extract.Main -e --diagnose (the launcher's properties)"),
              size);
    EXPECT_EQ(OnlyLine(r.out, "JAVA_TOOL_OPTIONS: "),
              "JAVA_TOOL_OPTIONS: -Xss2m: the JVM reads these itself, before the options above, so a -J option wins");
    // A variable that is not set still gets its line, so the reader need not infer it from
    // silence.
    EXPECT_EQ(OnlyLine(r.out, "_JAVA_OPTIONS: "), "_JAVA_OPTIONS: not set");
    EXPECT_TRUE(Contains(OnlyLine(r.out, "ZOLT_JAVA_OPTIONS: "), "decode as UTF-8 text"));
    // The limit's value depends on the machine, so the test counts the line and leaves its numbers
    // alone.
    EXPECT_EQ(LinesStarting(r.out, "limit: open files: ").size(), 1u);
    EXPECT_EQ(OnlyLine(r.out, "JVM: created"), "JVM: created: testvm, version 1.6.0-testvm");
    // The JVM got what the report listed, and never the tool's main.
    EXPECT_EQ(r.err, "");
}

// Both candidate places fail here, in different ways. The first holds a link that leads nowhere,
// which takes two lines: the error and where the link points. The second has no file at all and
// takes one.
TEST(Diagnose, TellsTheCandidatesPassedOver)
{
    ImageSpec spec;
    // Keeps the image from having a libjava.so of its own, since a symbolic link cannot be made
    // under a name already in use.
    spec.libjava = false;
    Image image(spec);
    Symlink("/nonexistent/libjava.so", image.path("lib/i386/libjava.so"));
    RunResult r = RunProcess(image.exe(), {"--diagnose"}, BaseEnv());
    EXPECT_EQ(r.status, 2);
    const std::string home = image.home();
    EXPECT_EQ(LinesStarting(r.out, "runtime home: "),
              (std::vector<std::string>{
                  "runtime home: " + home + "/lib/i386/libjava.so: No such file or directory: passed over",
                  "runtime home: " + home + "/lib/i386/libjava.so links to /nonexistent/libjava.so, which does not exist",
                  "runtime home: " + home + "/jre/lib/i386/libjava.so: No such file or directory: passed over"}))
        << r.out;
}

// A link to itself is one loop, said once; a library reached through a
// link is blamed on the file the link leads to.
TEST(Diagnose, TellsALinkLoopOnce)
{
    ImageSpec spec;
    spec.jvm = "";
    Image image(spec);
    MakeDirs(image.path("lib/i386/server"));
    // A relative target is resolved in the directory that holds the link, so this link leads to
    // itself.
    Symlink("libjvm.so", image.path("lib/i386/server/libjvm.so"));
    RunResult r = RunProcess(image.exe(), {"--diagnose"}, BaseEnv());
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(LinesStarting(r.out, "JVM library: "),
              (std::vector<std::string>{"JVM library: " + image.path("lib/i386/server/libjvm.so") +
                                        " is a link loop: its links lead back to themselves and to no file"}))
        << r.out;
    const std::string cut = image.path("cut.so");
    WriteFile(cut, "not a library\n");
    // A link cannot be made over an existing name, so the loop has to go first. Removing a
    // symbolic link takes away the link itself and does not follow it.
    std::remove(image.path("lib/i386/server/libjvm.so").c_str());
    Symlink(cut, image.path("lib/i386/server/libjvm.so"));
    r = RunProcess(image.exe(), {"--diagnose"}, BaseEnv());
    // The status moves from 4 to 6: the path now leads to a file, so the library is found, but it
    // does not load.
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    // The same contents as a plain file give advice that also names morlan's package, as the
    // LibraryNotAnElfFile row shows. Behind a link, the advice points at the package that owns the
    // target.
    EXPECT_EQ(OnlyLine(r.out, "what to do: "),
              "what to do: reinstall the Java runtime package that provides it (the file it links to, above)");
}

// A -J VM option that jvm.cfg ignores gives the default, and says so.
TEST(Diagnose, TellsAnIgnoredVmType)
{
    ImageSpec spec;
    // The ignored type is not an error as it would be with ERROR: the start-up goes on with the
    // default, which here is the -server entry.
    spec.jvmCfg = "-server KNOWN\n-client IGNORE\n";
    Image image(spec);
    RunResult r = RunProcess(image.exe(), {"-J-client", "--diagnose"}, BaseEnv());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(LinesStarting(r.out, "VM type: "),
              (std::vector<std::string>{"VM type: -J-client asked for on the command line",
                                        "VM type: jvm.cfg has -client IGNORE: the default is used",
                                        "VM type: server"}));
}

// The runtime's release file names its architecture, held against morlan's.
TEST(Diagnose, HoldsTheReleaseFilesArchitectureAgainstMorlans)
{
    Image image;
    // riscv64 is none of the names that kOwnMachine can have, so the two differ on whatever
    // machine the test is built for.
    WriteFile(image.path("release"), "JAVA_VERSION=\"17.0.9\"\nOS_ARCH=\"riscv64\"\n");
    RunResult r = RunProcess(image.exe(), {"--diagnose"}, BaseEnv());
    // The mismatch is reported and does not stop the start-up: the status stays 0.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(OnlyLine(r.out, "runtime release: "), "runtime release: 17.0.9 for riscv64 (" + image.path("release") +
                                                        "), but morlan is for " + kOwnMachine);
}

// A runtime whose libjava.so lies only below jre/ is found there.
TEST(Diagnose, FindsTheRuntimeBelowJre)
{
    Image image(WithoutRuntimeAtTheTop());
    PutRuntimeBelowJre(image);
    RunResult r = RunProcess(image.exe(), {"--diagnose"}, BaseEnv());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The order of the search shows in the lines: the directory above bin is tried and passed over
    // first, then the jre/ below it. The home reported is the jre/ directory and not the image's
    // own.
    EXPECT_EQ(LinesStarting(r.out, "runtime home: "),
              (std::vector<std::string>{
                  "runtime home: " + image.home() + "/lib/i386/libjava.so: No such file or directory: passed over",
                  "runtime home: " + image.home() + "/jre (the jre/ below the executable's directory), which has "
                                                    "lib/i386/libjava.so"}))
        << r.out;
}

// The first entry of jvm.cfg makes the default depend on the machine: -client, or -server where
// the machine counts as server-class. The test has to pass with either outcome, so it checks the
// parts of the line that do not vary.
TEST(Diagnose, TellsTheServerClassTest)
{
    ImageSpec spec;
    spec.jvmCfg = "-client IF_SERVER_CLASS -server\n-server KNOWN\n";
    Image image(spec);
    // Either type may be chosen, so the client directory needs a library as well, or the start-up
    // would fail on machines that are not server-class.
    image.addVm("client", "testvm");
    RunResult r = RunProcess(image.exe(), {"--diagnose"}, BaseEnv());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string line = OnlyLine(r.out, "VM type: ");
    EXPECT_TRUE(Contains(line, ": the default, by the server-class test of jvm.cfg's first entry: ")) << line;
    EXPECT_TRUE(Contains(line, " physical processor(s), ")) << line;
    EXPECT_TRUE(Contains(line, "a server-class machine")) << line;
}

class RealJvmDiagnose : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test's body from running, so the bodies below can take a real
        // JVM for granted.
        if (!HaveRealJvm())
            GTEST_SKIP() << "no JVM library under /usr/lib/jvm on this machine";
    }

    // morlan in an image on the machine's JVM.
    RunResult Run(const std::vector<std::string> &args, const Env &extra = {})
    {
        // Each call lays out a new image, so two runs within one test do not share a path, and
        // texts that hold the image's home cannot be compared between them.
        ImageSpec spec;
        spec.jvm = "real";
        // The jvm.cfg from the source tree replaces the harness's default, so the VM types that
        // these tests ask for are judged by that file.
        spec.jvmCfg = ReadFile(SourceDir() + "/java/jvm.cfg");
        image_ = std::make_unique<Image>(spec);
        Env env = BaseEnv();
        for (const auto &[name, value] : extra)
            env[name] = value;
        return RunProcess(image_->exe(), args, env);
    }

    // Held as a member so that the image outlasts Run; the next call replaces it.
    std::unique_ptr<Image> image_;
};

TEST_F(RealJvmDiagnose, CanRunTheTool)
{
    RunResult r = Run({"-J-Xmx64m", "--diagnose"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(OnlyLine(r.out, "verdict: "), "verdict: morlan can run the tool") << r.out;
    std::string created = OnlyLine(r.out, "JVM: created: ");
    EXPECT_FALSE(Contains(created, "(unknown)")) << created;
    EXPECT_TRUE(Contains(OnlyLine(r.out, "runtime release: "), ", as morlan")) << r.out;
    // The newline in front ties the match to the start of a line, so the words cannot be matched
    // in the middle of another one.
    EXPECT_TRUE(Contains(r.out, "\nJVM library: the file is ")) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(RealJvmDiagnose, TheToolsHelpNamesIt)
{
    RunResult r = Run({"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "  --diagnose ")) << r.out;
}

TEST_F(RealJvmDiagnose, TellsTheJvmsRefusal)
{
    // The letter z is not a size suffix that the JVM knows, so it refuses the option while it
    // parses its arguments, before any heap is reserved.
    RunResult r = Run({"-J-Xmx64z", "--diagnose"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(OnlyLine(r.out, "verdict: "), "verdict: " + kCannot + "the JVM could not be created with these options");
    EXPECT_TRUE(Contains(OnlyLine(r.out, "what to do: "), "(-J-Xmx64z)")) << r.out;
    // The JVM's words are where the advice points; standard output holds the usage text.
    EXPECT_TRUE(Contains(OnlyLine(r.out, "what to do: "), "the JVM's own words on standard error")) << r.out;
    EXPECT_TRUE(Contains(r.err, "-Xmx64z")) << r.err;
    EXPECT_FALSE(Contains(r.out, "Invalid maximum heap size")) << r.out;
}

// A status as a shell shows it: 128 plus the signal that ended the process.
int ShellStatus(const RunResult &r) { return r.status >= 0 ? r.status : 128 + r.signal; }

// A JVM that ends the process while it is being created (it gives up, or
// aborts on a Java agent whose premain cannot run) still leaves the
// verdict, and the status is the plain run's.
TEST_F(RealJvmDiagnose, VerdictWhenTheJvmEndsItsOwnCreation)
{
    TempDir dir;
    const std::string badPremain = dir / "badpremain.jar";
    // The manifest names a class that the jar does not hold, so the agent is found and opened but
    // its premain cannot be run. That makes the JVM abort, where a missing agent file makes it
    // exit with 1.
    MakeJar(badPremain, {"Premain-Class: no.Such"});
    // The default for env lets rows that need no variable leave it out.
    struct Case {
        std::vector<std::string> args;
        int status;
        Env env = {};
    };
    // The second row's -J option is harmless: what fails there is the heap size in
    // JAVA_TOOL_OPTIONS. The last row ends by a signal, which ShellStatus turns into 128 + 6 = 134
    // on Linux.
    const Case cases[] = {
        {{"-J-Xmx1m"}, 1},
        {{"-J-Dx=y"}, 1, {{"JAVA_TOOL_OPTIONS", "-Xmx1m"}}},
        {{"-J-agentlib:nosuchlib"}, 1},
        {{"-J-javaagent:" + dir / "nonexist.jar"}, 1},
        {{"-J-Xms2g", "-J-Xmx1g"}, 1},
        {{"-J-XX:+UseG1GC", "-J-XX:+UseSerialGC"}, 1},
        {{"-J-javaagent:" + badPremain}, 128 + SIGABRT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> runArgs = c.args;
        runArgs.push_back("core.dmp");
        // The plain run comes first and proves the expected status on this JVM, so the diagnosis
        // below is held against what a run does and not just against the table.
        RunResult run = Run(runArgs, c.env);
        EXPECT_EQ(ShellStatus(run), c.status) << run.err;
        std::vector<std::string> args = c.args;
        args.push_back("--diagnose");
        RunResult r = Run(args, c.env);
        EXPECT_EQ(ShellStatus(r), c.status) << r.out << r.err;
        EXPECT_EQ(OnlyLine(r.out, "verdict: "), "verdict: " + kCannot + "the JVM could not be created with these options")
            << r.out;
        EXPECT_EQ(LinesStarting(r.out, "what to do: ").size(), 1u) << r.out;
        // The report uses the shell's form of the status: for the row that aborts, the line says
        // 134, although the process itself ended by a signal and had no exit status.
        EXPECT_EQ(OnlyLine(r.out, "status: "), "status: " + std::to_string(c.status) + ", as a run would end") << r.out;
        // The status line must be the last one: the report is complete although the JVM ends the
        // process from within its own creation, and nothing is printed after it.
        EXPECT_EQ(Lines(r.out).back(), "status: " + std::to_string(c.status) + ", as a run would end") << r.out;
    }
}

// The -J options that a "what to do" line recommends work on this JVM in
// the image's jvm.cfg; the stack options it advises against are refused at
// any size.
TEST_F(RealJvmDiagnose, TheAdvisedOptionsWork)
{
    for (const char *option : {"-J-Xss1m", "-J-Xmx1g", "-J-server", "-J-client"}) {
        RunResult r = Run({option, "--diagnose"});
        EXPECT_EQ(r.status, 0) << option << "\n" << r.out << r.err;
        EXPECT_EQ(OnlyLine(r.out, "verdict: "), "verdict: morlan can run the tool") << option;
    }
    // The smaller size is exactly 128 KiB, so it is not below the launcher's own limit, unlike the
    // 64k of the StackTooSmall row. These options therefore get as far as the JVM, and the verdict
    // is the JVM's refusal.
    for (const char *option : {"-J-Xoss128k", "-J-Xmso128k", "-J-Xoss1m", "-J-Xmso1m"}) {
        RunResult r = Run({option, "--diagnose"});
        EXPECT_EQ(r.status, 1) << option << "\n" << r.out << r.err;
        EXPECT_EQ(OnlyLine(r.out, "verdict: "), "verdict: " + kCannot + "the JVM could not be created with these options")
            << option;
    }
}

// What the report says of the JVM's own variables holds: JAVA_TOOL_OPTIONS
// comes before the launcher's options, _JAVA_OPTIONS after them.
TEST_F(RealJvmDiagnose, TheJvmsVariablesComeWhereTheReportSays)
{
    struct Case {
        const char *variable;
        const char *heap;
        const char *line;
    };
    // The heap sizes are in bytes: 200 * 1024 * 1024 = 209715200 and 100 * 1024 * 1024 =
    // 104857600. The command line asks for 200m and the variable for 100m in both rows, so the
    // value that takes effect shows which of them the JVM read last.
    const Case cases[] = {
        {"JAVA_TOOL_OPTIONS", "209715200", "the JVM reads these itself, before the options above, so a -J option wins"},
        {"_JAVA_OPTIONS", "104857600", "the JVM reads these itself, after the options above, so they win over a -J option"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        // PrintFlagsFinal lists the values in effect after all options are read, which is what the
        // order decides. This is a plain run, so the JVM's real behaviour is the measure for the
        // report's words.
        RunResult run = Run({"-J-Xmx200m", "-J-XX:+PrintFlagsFinal", "core.dmp"}, {{c.variable, "-Xmx100m"}});
        std::string heap;
        // Both streams are searched, so the test does not depend on where the flag table is
        // printed. If no line matches, heap stays empty and the check below fails.
        for (const auto &line : Lines(run.out + run.err))
            if (Contains(line, " MaxHeapSize "))
                heap = line;
        // The space after the number ends the match there, so a longer number that starts with the
        // same digits does not pass.
        EXPECT_TRUE(Contains(heap, std::string("= ") + c.heap + " ")) << heap;
        // The same options without the flag listing, now to read what the report claims about the
        // variable.
        RunResult r = Run({"-J-Xmx200m", "--diagnose"}, {{c.variable, "-Xmx100m"}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(OnlyLine(r.out, std::string(c.variable) + ": "), std::string(c.variable) + ": -Xmx100m: " + c.line);
    }
}

} // namespace
