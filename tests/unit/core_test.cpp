// In-process tests of the launcher's platform-independent operations: the
// option list, argument translation and parsing, jvm.cfg and the VM choice,
// escapes, message formatting and the built-in usage text.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue_model.h"
#include "options_model.h"
#include "harness.h"
#include "java.h"
#include "unit_support.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using unit_test::Restore;
using unit_test::ScopedEnv;
using unit_test::Stderr;
using unit_test::Stdout;

// The tests of TranslateApplicationArgs expect this name between the moved -J words and "-e": for
// no user arguments the merged vector is -ms8m, this class, -e. The comparison is of the exact
// text, so the launcher's built-in table and this constant have to change together.
const char *const kMainClass = "com.zolt.jvm.k4.dump.extract.Main";

// Copies the launcher's global option list, in list order, into strings the test owns. The list
// stores the caller's pointers, so this has to run while the texts passed to AddOption are still
// alive; the copies then stay valid after ResetLauncherState.
std::vector<std::string> OptionTexts()
{
    std::vector<std::string> texts;
    for (int i = 0; i < numOptions; i++)
        texts.emplace_back(options[i].optionString);
    return texts;
}

// Reads exactly argc pointers and never looks at argv[argc], so a lost terminator does not show
// here. Tests that care about the null entry check it separately.
std::vector<std::string> Strings(int argc, char **argv)
{
    std::vector<std::string> result;
    for (int i = 0; i < argc; i++)
        result.emplace_back(argv[i]);
    return result;
}

// A null-terminated argument vector over copies of the given texts.
class ArgVector {
public:
    // Pointers are taken only once storage_ is complete, since a vector that grew afterwards would
    // move its strings and leave the pointers stale. The final null entry gives the argv[argc] ==
    // nullptr that a main function may rely on. A copy of this object would still point into the
    // original's strings, so keep an instance where it was built.
    explicit ArgVector(const std::vector<std::string> &args) : storage_(args)
    {
        for (std::string &s : storage_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    // The terminator is not counted: for {"-cp", "a"} this is 2 while pointers_ holds three
    // entries.
    int argc() const { return static_cast<int>(storage_.size()); }
    // Lent, writable pointers, valid as long as this object lives. The functions under test take
    // the address of a caller's variable that holds this value, so they may swap the vector
    // without touching the one here.
    char **argv() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char *> pointers_;
};

std::u16string Units(const jchar *text, int count)
{
    std::u16string result;
    for (int i = 0; i < count; i++)
        result.push_back(static_cast<char16_t>(text[i]));
    return result;
}

// Stops at the first zero unit. jcharlen gives 0 for null, so a null text comes out as an empty
// string here; a test that must tell the two apart checks the pointer first, as the getMessage
// tests do.
std::u16string Units(const jchar *text)
{
    return Units(text, jcharlen(text));
}

// Adds no terminator, so the result suits functions that are given a length, such as doEscape, and
// not those that search for the end.
std::vector<jchar> Jchars(const std::u16string &text)
{
    return std::vector<jchar>(text.begin(), text.end());
}

// A temporary runtime directory holding lib/i386/jvm.cfg and what else a test writes.
class TempRuntime {
public:
    const std::string &dir() const { return dir_.path(); }
    // The path is relative to the temporary root. LoadCfg writes the same name again and again
    // within one test, so a later text has to take the place of the earlier one.
    void Write(const std::string &relative, const std::string &content) const
    {
        morlan_test::WriteFile(dir_ / relative, content);
    }
    // Warnings quote the path of the file, and the tests compare them as whole strings. This
    // therefore has to spell the path just as ReadKnownVMs builds it from dir() and "i386".
    std::string CfgPath() const { return dir_ / "lib/i386/jvm.cfg"; }

private:
    morlan_test::TempDir dir_;
};

class CoreTest : public testing::Test {
protected:
    // Before the members of a derived fixture take their values.
    CoreTest() { ResetLauncherState(); }
    // Runs before the members of a derived fixture are destroyed, so the state is already fresh
    // when their Restore objects put the saved values back. Those values were taken after the
    // reset in the constructor, so the two steps agree.
    void TearDown() override { ResetLauncherState(); }

    // Reads the given jvm.cfg text; returns the count and leaves the warnings in cfgErrors.
    int LoadCfg(const std::string &content)
    {
        FreeKnownVMs();
        runtime_.Write("lib/i386/jvm.cfg", content);
        int count = 0;
        cfgErrors = Stderr([&] { count = ReadKnownVMs(runtime_.dir().c_str(), "i386"); });
        return count;
    }
    // The entries of a jvm.cfg text whose every line is one.
    static int EntryLines(const std::string &content) { return int(std::count(content.begin(), content.end(), '\n')); }

    TempRuntime runtime_;
    // Replaced by each LoadCfg, so it describes the latest file only. Check it before loading the
    // next text.
    std::string cfgErrors;
};

// ---- the option list --------------------------------------------------------

using OptionListTest = CoreTest;

// The whole text has to be digits with at most one of the letters k, m, g or t behind them, in
// either case. Signs, blanks at either end and a second letter are refused, even where a library
// scan of the number would accept or skip them.
TEST_F(OptionListTest, ParseStackSizeTakesOneUnitLetterAndRejectsTheRest)
{
    // The rows at the upper edge: 8388607T is (2^23 - 1) * 2^40 = 2^63 - 2^40, which still fits
    // and equals INT64_MAX - 2^40 + 1. 8388608T is 2^63, one more than INT64_MAX, so it is held at
    // the maximum. 16777216T is 2^64, which would wrap to 0 if the product were not checked.
    // 4294967296k is 2^32 * 2^10 = 2^42.
    struct Case {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"5", true, 5},
        {"256k", true, 262144},
        {"256K", true, 262144},
        {"1m", true, 1048576},
        {"2M", true, 2097152},
        {"1g", true, 1073741824},
        {"1G", true, 1073741824},
        {"1t", true, 1099511627776},
        {"1T", true, 1099511627776},
        // Scanned as 64 bits, not cut to 32.
        {"4294967297", true, 4294967297},
        {"4294967296k", true, 4398046511104},
        // Too large to hold: the largest size, never a wrapped smaller one.
        {"8388607T", true, INT64_MAX - (1LL << 40) + 1},
        {"8388608T", true, INT64_MAX},
        {"16777216T", true, INT64_MAX},
        {"9223372036854775807", true, INT64_MAX},
        {"99999999999999999999k", true, INT64_MAX},
        {"", false, 0},
        {"k", false, 0},
        {"12kb", false, 0},
        {"+64k", false, 0},
        {"-5", false, 0},
        {" 64k", false, 0},
        {"64x", false, 0},
        {"64 ", false, 0},
        {"foo", false, 0},
    };
    for (const Case &c : cases) {
        // A value no row expects, so a rejected text shows that the result was left untouched and
        // not merely set to 0.
        int64_t result = 4242;
        EXPECT_EQ(parse_stack_size(c.text, &result), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(result, c.ok ? c.value : 4242) << '"' << c.text << '"';
    }
}

// The size is a side effect of AddOption: the option enters the list whether or not its size could
// be parsed. The last valid size wins, so -Xmso1m then -Xoss2m ends at 2097152, while -Xmso1m then
// -Xmsofoo stays at 1048576.
TEST_F(OptionListTest, StackSizeOptionsSetTheThreadStackSizeAndStayInTheList)
{
    // Stands for "not changed" and differs from each parsed size in the table, including the 0 of
    // -Xmso0, which counts as a valid setting.
    const int64_t before = 777;
    struct Case {
        std::vector<std::string> options;
        int64_t expected;
    } cases[] = {
        {{"-Xmso256k"}, 262144},
        {{"-Xoss1m"}, 1048576},
        {{"-Xmso1T"}, 1099511627776},
        {{"-Xmso0"}, 0},
        {{"-Xss512k"}, before},
        {{"-Xmso"}, before},
        {{"-Xmso12kb"}, before},
        {{"-Xmso+64k"}, before},
        {{"-Xmso 64k"}, before},
        {{"-Xmso64x"}, before},
        {{"-XMSO64k"}, before},
        {{"-Xmso1m", "-Xoss2m"}, 2097152},
        {{"-Xmso1m", "-Xmsofoo"}, 1048576},
    };
    for (Case &c : cases) {
        ResetLauncherState();
        // Has to follow the reset, which puts threadStackSize back to 0.
        threadStackSize = before;
        for (std::string &option : c.options)
            AddOption(option.data(), nullptr);
        EXPECT_EQ(threadStackSize, c.expected) << c.options.back();
        EXPECT_EQ(OptionTexts(), c.options);
    }
}

TEST_F(OptionListTest, CapacityDoublesFromFourAndKeepsTheOrder)
{
    // Declared outside the loop because the list keeps the pointers and reads them again below.
    // Eight bytes hold the longest text, "-D16", with its terminator.
    char texts[17][8];
    std::vector<int32_t> capacities;
    for (int i = 0; i < 17; i++) {
        snprintf(texts[i], sizeof(texts[i]), "-D%d", i);
        AddOption(texts[i], nullptr);
        capacities.push_back(maxOptions);
    }
    // Capacity after each of the 17 additions. It grows when a full list takes one more: at the
    // 5th to 8, at the 9th to 16 and at the 17th to 32.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32}));
    ASSERT_EQ(numOptions, 17);
    for (int i = 0; i < 17; i++) {
        // Both sides are char pointers, so this compares addresses and not characters: a list that
        // copied its texts would fail here. Callers of AddOption must keep their text alive for as
        // long as the list is used.
        EXPECT_EQ(options[i].optionString, texts[i]) << "the list stores the caller's text";
        EXPECT_EQ(options[i].extraInfo, nullptr);
    }
}

// The class name is preferred over the jar when both are given, and with neither no option is
// added even if there are arguments. Arguments are joined by single blanks without quoting, so
// "-e" and "x y" read as -e x y, and one empty argument leaves just a trailing blank.
TEST_F(OptionListTest, CommandLinePropertyNamesClassOrJarAndTheArguments)
{
    struct Case {
        const char *mainClass;
        const char *jar;
        std::vector<std::string> args;
        std::vector<std::string> added;
    } cases[] = {
        {"Tool", nullptr, {"-e", "x y"}, {"-Dtev.java.command=Tool -e x y"}},
        {nullptr, "a.jar", {}, {"-Dtev.java.command=a.jar"}},
        {"Tool", "a.jar", {""}, {"-Dtev.java.command=Tool "}},
        {nullptr, nullptr, {"x"}, {}},
    };
    for (Case &c : cases) {
        ResetLauncherState();
        ArgVector args(c.args);
        SetJavaCommandLineProp(c.mainClass, c.jar, args.argc(), args.argv());
        EXPECT_EQ(OptionTexts(), c.added);
    }
}

TEST_F(OptionListTest, LauncherAndClassPathProperties)
{
    SetClassPath("app.jar");
    SetJavaLauncherProp();
    EXPECT_EQ(OptionTexts(),
              (std::vector<std::string>{"-Djava.class.path=app.jar", "-Dtev.java.launcher=TEV_STANDARD"}));
}

// ---- tool-launcher translation ------------------------------------------------

using TranslateTest = CoreTest;

// Words that begin with -J lose those two characters and go between the built-in -ms8m and the
// main class, in their own order; the rest follow -e, also in order. So {a, "", -J-cp, -Jb}
// becomes -ms8m -cp b <class> -e a "". Only the upper-case prefix at the start counts: -jfoo, --J
// and J stay ordinary arguments.
TEST_F(TranslateTest, BuiltInArgumentsFrameTheUsersAndJOptionsMoveToTheFront)
{
    struct Case {
        std::vector<std::string> user;
        std::vector<std::string> merged;
    } cases[] = {
        {{}, {"-ms8m", kMainClass, "-e"}},
        {{"-J-Xmx1g", "core.dmp", "-J-verbose:gc"}, {"-ms8m", "-Xmx1g", "-verbose:gc", kMainClass, "-e", "core.dmp"}},
        {{"-Jfoo", "x"}, {"-ms8m", "foo", kMainClass, "-e", "x"}},
        {{"-jfoo", "--J", "J", "x"}, {"-ms8m", kMainClass, "-e", "-jfoo", "--J", "J", "x"}},
        {{"a", "", "-J-cp", "-Jb"}, {"-ms8m", "-cp", "b", kMainClass, "-e", "a", ""}},
    };
    for (Case &c : cases) {
        ArgVector args(c.user);
        int argc = args.argc();
        char **argv = args.argv();
        // Replaces both the count and the vector through the pointers, so argc and argv must be
        // read after this call and not taken from `args`.
        TranslateApplicationArgs(&argc, &argv);
        EXPECT_EQ(Strings(argc, argv), c.merged);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

// EXPECT_EXIT runs its block in a child process, so ending the process there leaves the test
// program and its launcher state alone. The second row has the bare word last, behind a valid -J
// option, to show that its place does not matter.
TEST_F(TranslateTest, BareJEndsTheProcessWhereverItStands)
{
    for (const std::vector<std::string> &user : {std::vector<std::string>{"-J", "x"},
                                                 std::vector<std::string>{"-J-Xmx1g", "x", "-J"}}) {
        EXPECT_EXIT(
            {
                ArgVector args(user);
                int argc = args.argc();
                char **argv = args.argv();
                TranslateApplicationArgs(&argc, &argv);
            },
            testing::ExitedWithCode(1), "^Error: the -J option should not be followed by a space\\.\n$");
    }
}

// The home is execname without its last two parts: /opt/jre/bin/morlan gives /opt/jre. A CLASSPATH
// that is set but empty still adds -Denv.class.path=, while an unset one adds nothing, which
// leaves the two options made from the home.
TEST_F(TranslateTest, ApplicationOptionsComeFromTheHomeAndClasspath)
{
    char exec[] = "/opt/jre/bin/morlan";
    Restore<char *> name(execname, exec);
    {
        ScopedEnv classpath("CLASSPATH", "");
        ASSERT_TRUE(AddApplicationOptions());
        EXPECT_EQ(OptionTexts(),
                  (std::vector<std::string>{
                      "-Denv.class.path=", "-Dapplication.home=/opt/jre",
                      "-Djava.class.path=/opt/jre/lib/zoltorbtools.jar:/opt/jre/lib/tools.jar:/opt/jre/classes"}));
    }
    ResetLauncherState();
    // The reset also clears execname, so it has to be pointed at a path again before each further
    // call.
    execname = exec;
    {
        ScopedEnv classpath("CLASSPATH", nullptr);
        ASSERT_TRUE(AddApplicationOptions());
        EXPECT_EQ(numOptions, 2);
    }
    ResetLauncherState();
    char homeless[] = "/opt/morlan";
    execname = homeless;
    {
        ScopedEnv classpath("CLASSPATH", "/cp");
        EXPECT_EQ(Stderr([] { EXPECT_FALSE(AddApplicationOptions()); }), "Can't determine application home\n");
        // The environment option is added before the home is looked up, so it stays in the list
        // although the call fails.
        EXPECT_EQ(OptionTexts(), (std::vector<std::string>{"-Denv.class.path=/cp"}));
    }
}

// ---- option parsing ---------------------------------------------------------------

using ParseTest = CoreTest;

// Holds copies of all texts, because the argument vector that the parser's pointers refer to is
// gone when Parse returns.
struct ParseOutcome {
    bool result;
    int status;
    std::vector<std::string> added;
    std::string jarPath;    // "" for null
    std::string mainClass;  // "" for null
    std::vector<std::string> rest;
    std::string out;
    std::string err;
};

// Runs ParseArguments over a private copy of the words and gathers what it returns, prints and
// adds to the option list. It does not reset the launcher's globals, neither before nor after: a
// caller with several inputs resets between them, and can read flags such as printVersion or
// ArgEncoding once it returns.
ParseOutcome Parse(const std::vector<std::string> &input)
{
    ArgVector args(input);
    int argc = args.argc();
    char **argv = args.argv();
    char *jarPath = nullptr;
    char *mainClass = nullptr;
    ExitStatus status = EXIT_NO_MESSAGE_TEXT; // a status parsing never gives
    CaptureStdout();
    CaptureStderr();
    bool result = ParseArguments(&argc, &argv, &jarPath, &mainClass, &status);
    ParseOutcome outcome;
    outcome.err = GetCapturedStderr();
    outcome.out = GetCapturedStdout();
    outcome.result = result;
    outcome.status = status;
    // Taken while `args` is alive, since list entries may point into it. After Parse has returned,
    // use outcome.added and not the global options.
    outcome.added = OptionTexts();
    outcome.jarPath = jarPath != nullptr ? jarPath : "";
    outcome.mainClass = mainClass != nullptr ? mainClass : "";
    // argc and argv now describe what the parser left over: for -jar -Xmx1g app.jar x only "x"
    // remains.
    outcome.rest = Strings(argc, argv);
    return outcome;
}

TEST_F(ParseTest, OptionsUpToTheFirstOperandBecomeJvmOptions)
{
    // Some rows fix behaviour that is easy to break. -cp takes the next word whatever it looks
    // like, so -cp -Xmx1g sets the class path to "-Xmx1g". -jar takes no operand of its own but
    // says that the first operand is a jar, so options may stand between. Behind -prof one
    // character is skipped whatever it is: -prof:run.txt gives run.txt, and -profile loses its "i"
    // and gives le.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> added;
        const char *jarPath;
        const char *mainClass;
        std::vector<std::string> rest;
    } cases[] = {
        {{"-ms8m", "-Xmx1g", kMainClass, "-e", "core.dmp"}, {"-Xms8m", "-Xmx1g"}, "", kMainClass, {"-e", "core.dmp"}},
        {{"-jar", "-Xmx1g", "app.jar", "x"}, {"-Xmx1g"}, "app.jar", "", {"x"}},
        {{"-cp", "-Xmx1g", "Main"}, {"-Djava.class.path=-Xmx1g"}, "", "Main", {}},
        {{"-classpath", "a:b", "Main", "-cp"}, {"-Djava.class.path=a:b"}, "", "Main", {"-cp"}},
        {{"-verbosegc", "-t", "-tm", "-debug", "-noclassgc", "-verify", "-verifyremote", "-noverify", "M"},
         {"-verbose:gc", "-Xt", "-Xtm", "-Xdebug", "-Xnoclassgc", "-Xverify:all", "-Xverify:remote", "-Xverify:none"},
         "", "M", {}},
        {{"-prof", "-prof:run.txt", "-profile", "M"},
         {"-Xrunhprof:cpu=old,file=java.prof", "-Xrunhprof:cpu=old,file=run.txt", "-Xrunhprof:cpu=old,file=le"},
         "", "M", {}},
        {{"-ss512k", "-oss512k", "-ms8m", "-mx1g", "M"}, {"-Xss512k", "-Xoss512k", "-Xms8m", "-Xmx1g"}, "", "M", {}},
        {{"-X", "-d32", "-d64", "-Xk4", "-version", "-Xjarversion", "-XXsuppressExitMessage", "M"},
         {}, "", "M", {}},
        {{"-versionx", "-Xfoo", "-jre-no-restrict-search", "-d16", "-showversion", "-Dx=y", "-ea", "-Xss1m", "M"},
         {"-versionx", "-Xfoo", "-jre-no-restrict-search", "-d16", "-showversion", "-Dx=y", "-ea", "-Xss1m"},
         "", "M", {}},
        {{"-Xnoargsconversion", "-Xargencoding:utf8", "M"}, {"-Xnoargsconversion", "-Xargencoding:utf8"}, "", "M", {}},
        // The jar is the first operand, wherever -jar stood.
        {{"-jar", "-jar", "a.jar", "-jar", "b.jar"}, {}, "a.jar", "", {"-jar", "b.jar"}},
    };
    for (Case &c : cases) {
        ResetLauncherState();
        ParseOutcome outcome = Parse(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_TRUE(outcome.result);
        EXPECT_EQ(outcome.added, c.added);
        EXPECT_EQ(outcome.jarPath, c.jarPath);
        EXPECT_EQ(outcome.mainClass, c.mainClass);
        EXPECT_EQ(outcome.rest, c.rest);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
    }
}

// The parser against the option table's rows worked out on whole strings
// (options_model.h): every row's text, cut short, run on, in another case
// and after another dash, alone and in drawn runs before the main class. A
// disagreement names the options; keep it as a row above.
class OptionTableModelTest : public ParseTest {
protected:
    // Builds the words tried for each row. For "-ms" these are -ms, -msx, -ms:, -ms:a, -ms1m, -m,
    // -Ms and --ms. Cutting "-X" short leaves a lone dash, which the size check drops, and words
    // that options_model::Modelled turns down are left out as well.
    static std::vector<std::string> Variants()
    {
        const char *const rows[] = {"-version",  "-Xjarversion", "-X",         "-verbosegc",   "-t",
                                    "-tm",       "-debug",       "-noclassgc", "-verify",      "-verifyremote",
                                    "-noverify", "-XXsuppressExitMessage", "-prof", "-profile", "-ss",
                                    "-oss",      "-ms",          "-mx",        "-checksource", "-cs",
                                    "-noasyncgc", "-d32",        "-d64",       "-Xk4",         "-Xnoargsconversion",
                                    "-Xargencoding", "-Xargencoding:utf8", "-Xargencoding:file",
                                    "-Xargencoding:latin", "-Xmx1g", "-Dx=y", "-ea"};
        std::vector<std::string> variants;
        for (const std::string row : rows) {
            std::string other = row;
            // Turns the case of the character behind the dash, so "-version" becomes "-Version"
            // and "-Xk4" becomes "-xk4".
            other[1] = static_cast<char>(std::islower(static_cast<unsigned char>(other[1])) ? std::toupper(other[1])
                                                                                             : std::tolower(other[1]));
            for (const std::string &v : {row, row + "x", row + ":", row + ":a", row + "1m", row.substr(0, row.size() - 1),
                                         other, "-" + row})
                if (v.size() > 1 && options_model::Modelled(v))
                    variants.push_back(v);
        }
        return variants;
    }

    // Asks the model about one option at a time and joins the answers as a run should behave:
    // added options and warnings in order, flags set once and kept, and the last encoding option
    // deciding. This holds as long as no option changes the meaning of the next word, so options
    // with an operand, such as -cp, do not belong in the variants.
    void Agrees(const std::vector<std::string> &arguments)
    {
        ResetLauncherState();
        options_model::Effect expected;
        // The mode ResetLauncherState leaves behind; options that say nothing about the encoding
        // keep it through value_or.
        int encoding = ARGENC_PLATFORM;
        for (const std::string &arg : arguments) {
            options_model::Effect one = options_model::OneOption(arg);
            expected.added.insert(expected.added.end(), one.added.begin(), one.added.end());
            expected.printVersion |= one.printVersion;
            expected.jarVersion |= one.jarVersion;
            expected.suppressExitMessage |= one.suppressExitMessage;
            encoding = one.encoding.value_or(encoding);
            expected.err += one.err;
        }
        std::vector<std::string> input = arguments;
        // "Main" is the first operand and ends the options. The "-x" behind it looks like an
        // option and has to come back untouched in the rest.
        input.insert(input.end(), {"Main", "-x"});
        ParseOutcome outcome = Parse(input);
        const std::string what = testing::PrintToString(arguments);
        EXPECT_TRUE(outcome.result) << what;
        EXPECT_EQ(outcome.mainClass, "Main") << what;
        EXPECT_EQ(outcome.rest, std::vector<std::string>{"-x"}) << what;
        EXPECT_EQ(outcome.added, expected.added) << what;
        EXPECT_EQ(printVersion != 0, expected.printVersion) << what;
        EXPECT_EQ(jarVersion != 0, expected.jarVersion) << what;
        EXPECT_EQ(noExitErrorMessage != 0, expected.suppressExitMessage) << what;
        EXPECT_EQ(ArgEncoding, encoding) << what;
        EXPECT_EQ(outcome.err, expected.err) << what;
        EXPECT_EQ(outcome.out, "") << what;
    }
};

TEST_F(OptionTableModelTest, EveryRowAndItsNearMisses)
{
    // Collects the variants that set an encoding, so that they can be tried in ordered pairs, a
    // variant followed by itself included. Pairing all variants would add nothing here, as the
    // others do not touch the mode.
    std::vector<std::string> encodings;
    for (const std::string &variant : Variants()) {
        Agrees({variant});
        if (options_model::OneOption(variant).encoding)
            encodings.push_back(variant);
    }
    // A mode that is the one at start shows only after another.
    for (const std::string &first : encodings) {
        for (const std::string &second : encodings)
            Agrees({first, second});
    }
}

// Looks for options that disturb one another in runs of one to five words. The fixed seed makes a
// failing run come back with the same standard library, and the failure message prints its words.
TEST_F(OptionTableModelTest, DrawnRunsOfOptions)
{
    const std::vector<std::string> variants = Variants();
    std::mt19937 random(20270104);
    // Both ends of the distribution belong to the range, hence size() - 1. An empty variant list
    // would make that wrap to a huge index.
    std::uniform_int_distribution<size_t> pick(0, variants.size() - 1), count(1, 5);
    for (int round = 0; round < 500; round++) {
        std::vector<std::string> run;
        for (size_t n = count(random); n > 0; n--)
            run.push_back(variants[pick(random)]);
        Agrees(run);
    }
}

// Without an operand the caller's count and vector are not advanced, so even -Xmx1g and -jar,
// which were read, are still in the rest. A caller learns that nothing is to be run from both
// names being null.
TEST_F(ParseTest, WithoutAnOperandTheVectorAndNamesStayAsTheyWere)
{
    for (const std::vector<std::string> &input :
         {std::vector<std::string>{}, std::vector<std::string>{"-Xmx1g", "-jar"}}) {
        ResetLauncherState();
        ParseOutcome outcome = Parse(input);
        EXPECT_TRUE(outcome.result);
        EXPECT_EQ(outcome.jarPath, "");
        EXPECT_EQ(outcome.mainClass, "");
        EXPECT_EQ(outcome.rest, input);
    }
}

// The three options act only inside the launcher and are not passed on to the VM. The globals can
// be checked after Parse because nothing resets them before TearDown.
TEST_F(ParseTest, FlagsAreSetAndNotAdded)
{
    ParseOutcome outcome = Parse({"-version", "-Xjarversion", "-XXsuppressExitMessage", "M"});
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.added.empty());
    EXPECT_EQ(printVersion, JNI_TRUE);
    EXPECT_EQ(jarVersion, JNI_TRUE);
    EXPECT_EQ(noExitErrorMessage, 1);
}

TEST_F(ParseTest, EncodingOptionsChooseTheMode)
{
    // A marker set after the reset, so that an option which leaves the mode alone can be told from
    // one that sets the starting mode again.
    const int32_t unchanged = 7;
    struct Case {
        const char *option;
        int32_t mode;
    } cases[] = {
        {"-Xnoargsconversion", ARGENC_LATIN},
        {"-Xargencoding", ARGENC_ESCAPES},
        {"-Xargencodingx", ARGENC_ESCAPES},
        {"-Xargencoding:utf8", ARGENC_UTF8},
        {"-Xargencoding:file", ARGENC_PLATFORM},
        {"-Xargencoding:latin", ARGENC_LATIN},
        {"-Xargencoding:UTF8", unchanged},
        {"-Xargencoding:", unchanged},
    };
    for (const Case &c : cases) {
        ResetLauncherState();
        ArgEncoding = unchanged;
        ParseOutcome outcome = Parse({c.option, "M"});
        EXPECT_EQ(ArgEncoding, c.mode) << c.option;
        EXPECT_EQ(outcome.added, std::vector<std::string>{c.option});
    }
}

TEST_F(ParseTest, RetiredOptionsWarnAndAreDropped)
{
    ParseOutcome outcome = Parse({"-checksource", "-cs", "-noasyncgc", "-Xmx1g", "M"});
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.added, std::vector<std::string>{"-Xmx1g"});
    EXPECT_EQ(outcome.err, "Warning: -checksource option is no longer supported.\n"
                           "Warning: -cs option is no longer supported.\n"
                           "Warning: -noasyncgc option is no longer supported.\n");
}

// Help stops the parse with a false result and status 0, so a caller must not take false alone for
// an error. -Xmx1g, read before it, is already in the list, while -Xms1m behind it never gets
// there.
TEST_F(ParseTest, HelpPrintsUsageAndEndsWithStatusZero)
{
    for (const char *option : {"-help", "-h", "-?"}) {
        ResetLauncherState();
        ParseOutcome outcome = Parse({"-Xmx1g", option, "-Xms1m", "M"});
        EXPECT_FALSE(outcome.result) << option;
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.added, std::vector<std::string>{"-Xmx1g"}) << "later arguments are not looked at";
        // rfind with position 0 can match at the start only, so this asks whether the output
        // begins with the line and leaves the rest of the text open.
        EXPECT_EQ(outcome.out.rfind("Usage: java [-options] class [args...]\n", 0), 0u) << outcome.out;
        EXPECT_EQ(outcome.err, "");
    }
}

// The reason goes to stderr and the usage text to stdout. Status 1 is what sets this apart from a
// request for help, which also returns false.
TEST_F(ParseTest, ClassPathWithoutValueReportsAndEndsWithStatusOne)
{
    for (const char *option : {"-cp", "-classpath"}) {
        ResetLauncherState();
        ParseOutcome outcome = Parse({"-Xmx1g", option});
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, std::string(option) + " requires class path specification\n");
        EXPECT_EQ(outcome.out.rfind("Usage: java", 0), 0u);
    }
}

// Version selection reads these only as typed, before the -J words are
// taken apart: behind -J they are refused with the form that works.
TEST_F(ParseTest, SelectionOptionsAreRefusedWithTheFormThatWorks)
{
    struct Case {
        const char *option;
        const char *err;
    } cases[] = {
        {"-version:1.7+", "Error: -J-version:1.7+ is not read behind -J: write -version:1.7+, without -J, before the "
                          "dump file\n"},
        {"-version:", "Error: -J-version: is not read behind -J: write -version:, without -J, before the dump file\n"},
        {"-jre-restrict-search", "Error: -J-jre-restrict-search is not read behind -J: write -jre-restrict-search, "
                                 "without -J, before the dump file\n"},
        {"-no-jre-restrict-search", "Error: -J-no-jre-restrict-search is not read behind -J: write "
                                    "-no-jre-restrict-search, without -J, before the dump file\n"},
        {"-splash:a.png", "Error: -J-splash:a.png is not read behind -J: write -splash:a.png, without -J, before the "
                          "dump file\n"},
    };
    for (const Case &c : cases) {
        ResetLauncherState();
        ParseOutcome outcome = Parse({"-Xmx1g", c.option, "-Xms1m", "M"});
        EXPECT_FALSE(outcome.result) << c.option;
        EXPECT_EQ(outcome.status, 1) << c.option;
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "") << c.option;
        EXPECT_EQ(outcome.added, std::vector<std::string>{"-Xmx1g"}) << c.option;
    }
}

// The user's -J words stand before the built-in main class: an option whose
// operand would be that class, or the tool's first argument, was given none.
TEST_F(ParseTest, OperandFromTheBuiltInTableIsRefused)
{
    struct Case {
        std::vector<std::string> user;
        const char *err; // empty: the operand is the user's
    } cases[] = {
        {{"-J-cp", "core.dmp"},
         "-J-cp needs its class path as the next -J argument (-J-cp -J<class path>)\n"},
        {{"-J-classpath", "core.dmp"},
         "-J-classpath needs its class path as the next -J argument (-J-classpath -J<class path>)\n"},
        {{"-J-jar", "core.dmp"},
         "-J-jar needs its jar file as the next -J argument (-J-jar -J<jar file>)\n"},
        {{"-J-jar", "-J-Xmx1g", "core.dmp"},
         "-J-jar needs its jar file as the next -J argument (-J-jar -J<jar file>)\n"},
        {{"-J-cp", "-J/x", "core.dmp"}, ""},
        {{"-J-jar", "-J-Xmx1g", "-J/x.jar", "core.dmp"}, ""},
        // Text equal to the table's, but the user's own.
        {{"-J-cp", std::string("-J") + kMainClass, "core.dmp"}, ""},
        {{"-J-jar", "-J-e", "-Jx.jar"}, ""},
    };
    for (const Case &c : cases) {
        ResetLauncherState();
        ArgVector args(c.user);
        int argc = args.argc();
        char **argv = args.argv();
        // Translation and parsing work on the same vector here. Parse would copy the words into
        // new strings, and they would no longer be the ones the translation put there.
        TranslateApplicationArgs(&argc, &argv);
        ParseOutcome outcome;
        {
            CaptureStdout();
            CaptureStderr();
            char *jarPath = nullptr;
            char *mainClass = nullptr;
            ExitStatus status = EXIT_NO_MESSAGE_TEXT;
            outcome.result = ParseArguments(&argc, &argv, &jarPath, &mainClass, &status);
            outcome.status = status;
            outcome.err = GetCapturedStderr();
            outcome.out = GetCapturedStdout();
        }
        // Reads the second word as well, so each row needs at least two.
        SCOPED_TRACE(c.user.front() + " " + c.user[1]);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.result, *c.err == '\0');
        // A parse that succeeds leaves 1 behind too, so the status means something only together
        // with a false result.
        EXPECT_EQ(outcome.status, 1) << "the status of a parse that fails, also set when it does not";
    }
}

// With execname and JavaJREDir both null there is no directory to look for a catalogue in, so the
// built-in text is used. The result is false with status 0, as for help, but the text goes to
// stderr.
TEST_F(ParseTest, FullVersionWithoutCatalogueNamesBothArgumentsTwice)
{
    Restore<char *> name(execname, nullptr);
    Restore<char *> dir(JavaJREDir, nullptr);
    ParseOutcome outcome = Parse({"-fullversion", "M"});
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.status, 0);
    const std::string version = "JRE 1.6.0 ZOLT linux build lnx32b0417-20150311_02(B0417)";
    EXPECT_EQ(outcome.err, "full version: " + version + " java - " + version + " java\n");
    EXPECT_EQ(outcome.out, "");
}

// The options are searched for anywhere in the text and not word by word, so x-Xargencoding:utf8x
// still chooses UTF-8. -Xargencoding outweighs -Xnoargsconversion in either order. Nothing from
// this text reaches the option list, so -Xmx1g has no effect here.
TEST_F(ParseTest, EnvironmentOptionsOnlyChooseTheEncoding)
{
    struct Case {
        const char *text;
        int32_t mode;
    } cases[] = {
        {nullptr, ARGENC_PLATFORM},
        {"", ARGENC_PLATFORM},
        {"-Xmx1g -verbose", ARGENC_PLATFORM},
        {"-Xnoargsconversion", ARGENC_LATIN},
        {"-Xargencoding:utf8 -Xnoargsconversion", ARGENC_UTF8},
        {"-Xnoargsconversion -Xargencoding", ARGENC_ESCAPES},
        {"-Xargencoding:file", ARGENC_ESCAPES},
        {"-Xargencoding:latin", ARGENC_LATIN},
        {"x-Xargencoding:utf8x", ARGENC_UTF8},
    };
    for (const Case &c : cases) {
        ResetLauncherState();
        DefaultArguments(c.text);
        EXPECT_EQ(ArgEncoding, c.mode) << (c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(numOptions, 0);
    }
}

// ---- jvm.cfg --------------------------------------------------------------------

using KnownVMsTest = CoreTest;

TEST_F(KnownVMsTest, EachLineGivesItsEntryOrItsWarning)
{
    // The type is matched by its beginning: WARNING counts as WARN, and ALIASED_TOx still takes an
    // alias. An unknown type warns and is kept as KNOWN, while a missing type or alias drops the
    // line. A leading blank ends the name at once, so " -big KNOWN" gives an empty name, and
    // "-big" is then read as an unknown type: two warnings and one entry.
    struct Case {
        std::string text;
        int count;
        const char *name;
        int vmType;
        const char *word;   // alias or server-class name
        const char *warning; // printf format with the line number and path, or ""
    } cases[] = {
        {"-big KNOWN\n", 1, "-big", VM_KNOWN, nullptr, ""},
        {"-fast IF_SERVER_CLASS -big\n", 1, "-fast", VM_IF_SERVER_CLASS, "-big", ""},
        {"-old ALIASED_TO -fast\n", 1, "-old", VM_ALIASED_TO, "-fast", ""},
        {"-legacy WARN\n", 1, "-legacy", VM_WARN, nullptr, ""},
        {"-broken ERROR\n", 1, "-broken", VM_ERROR, nullptr, ""},
        {"-retired IGNORE\n", 1, "-retired", VM_IGNORE, nullptr, ""},
        {"-odd SOMETHING\n", 1, "-odd", VM_KNOWN, nullptr, "Warning: unknown VM type on line 1 of `%s'\n"},
        {"-bare\n", 0, nullptr, 0, nullptr, "Warning: missing VM type on line 1 of `%s'\n"},
        {"-bare \t \n", 0, nullptr, 0, nullptr, "Warning: missing VM type on line 1 of `%s'\n"},
        {"\n", 0, nullptr, 0, nullptr,
         "Warning: no leading - on line 1 of `%s'\nWarning: missing VM type on line 1 of `%s'\n"},
        {" -big KNOWN\n", 1, "", VM_KNOWN, nullptr,
         "Warning: no leading - on line 1 of `%s'\nWarning: unknown VM type on line 1 of `%s'\n"},
        {"big KNOWN\n", 1, "big", VM_KNOWN, nullptr, "Warning: no leading - on line 1 of `%s'\n"},
        {"-big KNOWN   any trailing words\n", 1, "-big", VM_KNOWN, nullptr, ""},
        {"-big\tKNOWN\n", 1, "-big", VM_KNOWN, nullptr, ""},
        {"-old\tALIASED_TO\t-fast\tx\n", 1, "-old", VM_ALIASED_TO, "-fast", ""},
        {"-x WARNING\n", 1, "-x", VM_WARN, nullptr, ""},
        {"-y KNOWN_GOOD\n", 1, "-y", VM_KNOWN, nullptr, ""},
        {"-old ALIASED_TOx -big\n", 1, "-old", VM_ALIASED_TO, "-big", ""},
        {"-old ALIASED_TO\n", 0, nullptr, 0, nullptr, "Warning: missing VM alias on line 1 of `%s'\n"},
        {"-old ALIASED_TO  \n", 0, nullptr, 0, nullptr, "Warning: missing VM alias on line 1 of `%s'\n"},
        {"-fast IF_SERVER_CLASS\n", 0, nullptr, 0, nullptr, "Warning: missing server class VM on line 1 of `%s'\n"},
        {"-fast IF_SERVER_CLASS -big -other\n", 1, "-fast", VM_IF_SERVER_CLASS, "-big", ""},
        // A last line without a newline keeps its last character.
        {"-big KNOWN", 1, "-big", VM_KNOWN, nullptr, ""},
        {"-old ALIASED_TO -fast", 1, "-old", VM_ALIASED_TO, "-fast", ""},
        {"-bare", 0, nullptr, 0, nullptr, "Warning: missing VM type on line 1 of `%s'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int count = LoadCfg(c.text);
        // Stops the test on a wrong count, because the checks below read knownVMs[0], which exists
        // only if an entry was made.
        ASSERT_EQ(count, c.count);
        EXPECT_EQ(knownVMsCount, c.count);
        if (c.count == 1) {
            EXPECT_STREQ(knownVMs[0].name, c.name);
            EXPECT_EQ(knownVMs[0].vmType, c.vmType);
            if (c.vmType == VM_ALIASED_TO) {
                EXPECT_STREQ(knownVMs[0].alias, c.word);
            }
            if (c.vmType == VM_IF_SERVER_CLASS) {
                EXPECT_STREQ(knownVMs[0].server_class, c.word);
            }
        }
        char expected[2 * MAXPATHLEN];
        // The path is passed twice because some rows warn twice; printf ignores the arguments a
        // shorter format does not use. The buffer leaves room for two paths.
        snprintf(expected, sizeof(expected), c.warning, runtime_.CfgPath().c_str(), runtime_.CfgPath().c_str());
        EXPECT_EQ(cfgErrors, expected);
    }
}

// A last line that fills the reading buffer, its word ending at the
// buffer's last byte: the word is copied whole, and no copy reads past the
// line (the sanitizer build tells a read of one byte more).
TEST_F(KnownVMsTest, AWordEndingAtTheBuffersLastByteIsCopiedWhole)
{
    // The reader's line buffer holds MAXPATHLEN + 20 bytes, the last of them for the terminator.
    // With the Linux value of 4096 the longest piece is 4115 characters, which is the length built
    // here; a newline would already spill into a second piece.
    const size_t lineLength = MAXPATHLEN + 20 - 1;
    for (const std::string type : {" ALIASED_TO ", " IF_SERVER_CLASS "}) {
        const std::string head = "-old" + type;
        // The dash and the letters fill what the head leaves over, so both types end at the same
        // byte although their heads differ in length.
        const std::string word = "-" + std::string(lineLength - head.size() - 1, 'w');
        ASSERT_EQ(LoadCfg(head + word), 1) << type;
        EXPECT_EQ(type == " ALIASED_TO " ? knownVMs[0].alias : knownVMs[0].server_class, word);
        EXPECT_EQ(cfgErrors, "");
    }
}

TEST_F(KnownVMsTest, EntriesKeepTheFileOrderAndCommentsCountAsLines)
{
    int count = LoadCfg("# VM types\n-big KNOWN\n#\n-bare\nsmall KNOWN\n-old ALIASED_TO -big\n");
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(knownVMs[0].name, "-big");
    EXPECT_STREQ(knownVMs[1].name, "small");
    EXPECT_STREQ(knownVMs[2].name, "-old");
    const std::string path = runtime_.CfgPath();
    EXPECT_EQ(cfgErrors, "Warning: missing VM type on line 4 of `" + path + "'\n" +
                             "Warning: no leading - on line 5 of `" + path + "'\n");
}

TEST_F(KnownVMsTest, ALongLineIsReadInPiecesThatCountAsLines)
{
    std::string name = "-" + std::string(5000, 'a');
    int count = LoadCfg(name + " KNOWN\n-big KNOWN\n");
    ASSERT_EQ(count, 2);
    EXPECT_EQ(knownVMs[0].name, name.substr(4115));
    EXPECT_STREQ(knownVMs[1].name, "-big");
    const std::string path = runtime_.CfgPath();
    EXPECT_EQ(cfgErrors, "Warning: missing VM type on line 1 of `" + path + "'\n" +
                             "Warning: no leading - on line 2 of `" + path + "'\n");
}

// Room is made for a line that is not a comment before its contents are known. So -bare alone
// allocates ten places for no entry, and an eleventh line grows a full table to 20 even if it
// yields nothing, while a comment in that place does not.
TEST_F(KnownVMsTest, CapacityRunsTenTwentyAndGrowsBeforeTheLineIsParsed)
{
    EXPECT_EQ(LoadCfg("# only\n# comments\n"), 0);
    EXPECT_EQ(knownVMsLimit, 0);

    EXPECT_EQ(LoadCfg("-bare\n"), 0);
    EXPECT_EQ(knownVMsLimit, 10);

    std::string ten;
    for (int i = 0; i < 10; i++)
        ten += "-vm" + std::to_string(i) + " KNOWN\n";
    EXPECT_EQ(LoadCfg(ten), 10);
    EXPECT_EQ(knownVMsLimit, 10);

    EXPECT_EQ(LoadCfg(ten + "# comment\n"), 10);
    EXPECT_EQ(knownVMsLimit, 10);

    EXPECT_EQ(LoadCfg(ten + "-bare\n"), 10);
    EXPECT_EQ(knownVMsLimit, 20);

    ASSERT_EQ(LoadCfg(ten + "-last KNOWN\n"), 11);
    EXPECT_EQ(knownVMsLimit, 20);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(knownVMs[i].name, "-vm" + std::to_string(i));
    EXPECT_STREQ(knownVMs[10].name, "-last");
}

// The argument is the least capacity wanted, and the result is the larger of it, twice the old
// limit and ten: 0 gives 10, then 25 beats 20, then 50 beats 3.
TEST_F(KnownVMsTest, GrowKeepsEntriesAndHonoursTheMinimum)
{
    GrowKnownVMs(0);
    EXPECT_EQ(knownVMsLimit, 10);
    // Names are heap copies because the table owns them and TearDown's reset gives them back; a
    // literal must not be put here.
    knownVMs[0].name = JLI_StringDup("-a");
    knownVMs[9].name = JLI_StringDup("-b");
    // The two names were written straight into the table, so the count is set by hand to take in
    // entry 9 as well.
    knownVMsCount = 10;
    GrowKnownVMs(25);
    EXPECT_EQ(knownVMsLimit, 25);
    GrowKnownVMs(3);
    EXPECT_EQ(knownVMsLimit, 50);
    EXPECT_STREQ(knownVMs[0].name, "-a");
    EXPECT_STREQ(knownVMs[9].name, "-b");
}

// The timing line gives the time between the clock's readings at the start
// and the end of the step: a clock that moves 250 at each reading shows 250.
TEST_F(KnownVMsTest, TraceShowsEveryLineThatIsNotAComment)
{
    _launcher_debug = 1;
    // The lambda captures nothing, so it converts to a plain function pointer, and its time is
    // kept in a static. The first reading gives 1250 and the second 1500. A further reading of the
    // clock within the timed step would raise the figure to 500 and fail the test.
    microClock = [] {
        static uint64_t now = 1000;
        return now += 250;
    };
    int count = 0;
    std::string out =
        Stdout([&] { count = LoadCfg("#x\n-big KNOWN\n-old ALIASED_TO -big\n-fast IF_SERVER_CLASS -big\n-bare\n"); });
    EXPECT_EQ(count, 3);
    // -bare shows up as jvm.cfg[3] although it makes no entry, because a line is traced under the
    // next free index before its type is examined. Entries of the alias and server-class types get
    // a second line.
    EXPECT_EQ(out, "jvm.cfg[0] = ->-big<-\n"
                   "jvm.cfg[1] = ->-old<-\n"
                   "    name: -old  vmType: VM_ALIASED_TO  alias: -big\n"
                   "jvm.cfg[2] = ->-fast<-\n"
                   "    name: -fast  vmType: VM_IF_SERVER_CLASS  server_class: -big\n"
                   "jvm.cfg[3] = ->-bare<-\n"
                   "250 micro seconds to parse jvm.cfg\n");
}

TEST_F(KnownVMsTest, AMissingFileEndsTheProcess)
{
    EXPECT_EXIT(ReadKnownVMs("/nonexistent/rt", "i386"), testing::ExitedWithCode(1),
                "^Error: could not open `/nonexistent/rt/lib/i386/jvm.cfg'\n$");
}

TEST_F(KnownVMsTest, IndexTakesOneLeadingJAndMatchesExactly)
{
    struct Case {
        const char *arg;
        int index;
    };
    // A single leading -J is taken off and the rest has to match in full, so -J-J-big is looked up
    // as -J-big and not found. In the second table the line that begins with a tab has an empty
    // name at index 4. That is why "" and a bare -J, which shrinks to "", give 4 there, while a
    // bare -J gives -1 in the first table.
    struct Table {
        const char *cfg;
        int count;
        std::vector<Case> cases;
    } tables[] = {
        {"-big KNOWN\n-fast KNOWN\nbig KNOWN\n", 3,
         {{"-big", 0}, {"-J-big", 0}, {"-fast", 1}, {"-J-fast", 1}, {"big", 2},
          {"-J-J-big", -1}, {"-BIG", -1}, {"-bi", -1}, {"-bigger", -1}, {"-J", -1}}},
        // A name written twice names its first entry; case still counts.
        {"-big KNOWN\n-Big KNOWN\n-big ERROR\n-fast WARN\n\tx KNOWN\n-fast KNOWN\n", 6,
         {{"-big", 0}, {"-Big", 1}, {"-J-Big", 1}, {"-BIG", -1}, {"-fast", 3}, {"", 4}, {"-J", 4}, {"x", -1}}},
    };
    for (const Table &t : tables) {
        ASSERT_EQ(LoadCfg(t.cfg), t.count);
        for (const Case &c : t.cases)
            EXPECT_EQ(KnownVMIndex(c.arg), c.index) << c.arg;
    }
}

// Each name is looked up plain, behind -J and with an extra letter, so hits and near misses both
// pass through a large index. ASSERT is used in the loop so that a broken index stops at its first
// wrong answer and does not report thousands.
TEST_F(KnownVMsTest, IndexOfALongTableFindsEveryName)
{
    const int lines = 20000;
    std::string cfg;
    for (int i = 0; i < lines; i++)
        cfg += "-vm" + std::to_string(i) + " KNOWN\n";
    ASSERT_EQ(LoadCfg(cfg), lines);
    for (int i = 0; i < lines; i++) {
        std::string name = "-vm" + std::to_string(i);
        ASSERT_EQ(KnownVMIndex(name.c_str()), i);
        ASSERT_EQ(KnownVMIndex(("-J" + name).c_str()), i);
        ASSERT_EQ(KnownVMIndex((name + "x").c_str()), -1);
    }
    EXPECT_EQ(KnownVMIndex("-vm"), -1);
    EXPECT_EQ(KnownVMIndex("-vm20000"), -1);
    FreeKnownVMs();
    // The index has to go with its table: a lookup after the free must answer -1 and not use what
    // was there before.
    EXPECT_EQ(KnownVMIndex("-vm0"), -1);
}

// Each table the growth replaces is given back, and the last one with its
// index when the table is freed.
TEST_F(KnownVMsTest, GrowingAndFreeingGiveBackEveryTable)
{
    std::string cfg;
    for (int i = 0; i < 100; i++)
        cfg += "-vm" + std::to_string(i) + " KNOWN\n";
    // The file is written once, outside the measured function, so that only reading and freeing
    // count towards the heap growth.
    runtime_.Write("lib/i386/jvm.cfg", cfg);
    const std::string dir = runtime_.dir();
    auto load = [&] {
        ReadKnownVMs(dir.c_str(), "i386");
        FreeKnownVMs();
    };
    EXPECT_EQ(morlan_test::HeapGrowthOfRepeated(load), 0);
}

// At the sizes where the index doubles: a table of half as many slots as
// names would be full, and a search for a name it lacks would never end.
TEST_F(KnownVMsTest, IndexFindsEveryNameWhereItsSlotsWouldFill)
{
    // The counts lie on and beside powers of two. The absent names matter as much as the present
    // ones, since a miss ends only at a free slot; -vm99 is beyond the largest name used here,
    // -vm64.
    for (int lines : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65}) {
        std::string cfg;
        for (int i = 0; i < lines; i++)
            cfg += "-vm" + std::to_string(i) + " KNOWN\n";
        ASSERT_EQ(LoadCfg(cfg), lines);
        for (int i = 0; i < lines; i++)
            ASSERT_EQ(KnownVMIndex(("-vm" + std::to_string(i)).c_str()), i) << lines;
        for (const char *absent : {"-vm", "-server", "-vmx", "-vm99"})
            ASSERT_EQ(KnownVMIndex(absent), -1) << lines << ": " << absent;
        FreeKnownVMs();
    }
}

// ---- the VM choice --------------------------------------------------------------------

long fakeProcessors = 1;

// 0x70000 pages of 0x1000 bytes are 0x70000000 bytes, the 1.75 GiB named below. Other names go to
// the real sysconf directly; asking through sysconf_probe would call this function again without
// end.
long FakeSysconf(int name)
{
    switch (name) {
    case _SC_PHYS_PAGES: return 0x70000;
    case _SC_PAGESIZE: return 0x1000;
    case _SC_NPROCESSORS_CONF: return fakeProcessors;
    default: return sysconf(name);
    }
}

// A family-6 processor: no hyper-threading division.
void FakeCpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
    *eax = leaf == 1 ? 6u << 8 : 0;
    *ebx = *ecx = *edx = 0;
}

// A machine with 1.75 GiB and fakeProcessors processors, for the scope: one
// processor makes it a client, two a server-class machine.
class FakeMachine {
public:
    // An earlier test may have left the count at 2, so each machine starts again from one
    // processor.
    FakeMachine() { fakeProcessors = 1; }

private:
    Restore<long (*)(int)> sysconf_{sysconf_probe, FakeSysconf};
    Restore<void (*)(uint32_t, uint32_t *, uint32_t *, uint32_t *, uint32_t *)> cpuid_{cpuid_probe, FakeCpuid};
};

// Every variable a test can see, away from its start value, and back.
TEST_F(CoreTest, ResetLauncherStatePutsEveryVariableBack)
{
    // Remembered before the fakes go in, because the reset has to bring back the real functions
    // and not merely clear the pointers.
    const auto machineSysconf = sysconf_probe;
    const auto machineCpuid = cpuid_probe;
    // Lent to execname and JavaJREDir. The reset has to drop these pointers without freeing or
    // writing to them, which the last check confirms.
    char lent[] = "/opt/jre/bin/morlan";
    // Its address serves as a non-null value for handles and identifiers. It is never used through
    // those types.
    static int marker;

    _launcher_debug = 1;
    handle = &marker;
    initNativeTracker = [] {};
    // Chosen because it changes two things at once: it fills the option list and sets
    // threadStackSize.
    AddOption(const_cast<char *>("-Xoss512k"), nullptr);
    printVersion = JNI_TRUE;
    jarVersion = JNI_TRUE;
    noExitErrorMessage = 1;
    GrowKnownVMs(1);
    knownVMs[0].name = JLI_StringDup("-big");
    knownVMsCount = 1;
    // The entry was written by hand and not read from a file, so the index has to be built
    // explicitly. The lookup that follows shows that it works, without which the -1 after the
    // reset would prove nothing.
    IndexKnownVMs();
    ASSERT_EQ(KnownVMIndex("-big"), 0);
    ArgEncoding = ARGENC_UTF8;
    platformEncoding = reinterpret_cast<jstring>(&marker);
    newStringBE = reinterpret_cast<jmethodID>(&marker);
    execname = lent;
    JavaJREDir = lent;
    sysconf_probe = FakeSysconf;
    cpuid_probe = FakeCpuid;

    ResetLauncherState();

    EXPECT_EQ(_launcher_debug, 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(initNativeTracker, nullptr);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(numOptions, 0);
    EXPECT_EQ(maxOptions, 0);
    EXPECT_EQ(threadStackSize, 0);
    EXPECT_EQ(printVersion, JNI_FALSE);
    EXPECT_EQ(jarVersion, JNI_FALSE);
    EXPECT_EQ(noExitErrorMessage, 0);
    EXPECT_EQ(knownVMs, nullptr);
    EXPECT_EQ(knownVMsCount, 0);
    EXPECT_EQ(knownVMsLimit, 0);
    EXPECT_EQ(KnownVMIndex("-big"), -1);
    EXPECT_EQ(ArgEncoding, ARGENC_PLATFORM);
    EXPECT_EQ(platformEncoding, nullptr);
    EXPECT_EQ(newStringBE, nullptr);
    EXPECT_EQ(execname, nullptr);
    EXPECT_EQ(JavaJREDir, nullptr);
    EXPECT_EQ(sysconf_probe, machineSysconf);
    EXPECT_EQ(cpuid_probe, machineCpuid);
    EXPECT_STREQ(lent, "/opt/jre/bin/morlan");
}

class CheckJvmTypeTest : public CoreTest {
protected:

    struct Choice {
        std::string type;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };

    // Runs CheckJvmType on the words and returns the choice with what is left of the vector. The
    // first word is the program name and is expected to stay, so callers start their input with
    // "morlan". Load a jvm.cfg before calling.
    Choice Check(const std::vector<std::string> &input)
    {
        // Owned by the fixture, so the words outlive this call and are given up at the next Check
        // or at the end of the test.
        args_ = std::make_unique<ArgVector>(input);
        int argc = args_->argc();
        char **argv = args_->argv();
        CaptureStdout();
        CaptureStderr();
        char *type = CheckJvmType(&argc, &argv);
        Choice choice;
        choice.err = GetCapturedStderr();
        choice.out = GetCapturedStdout();
        choice.type = type != nullptr ? type : "(null)";
        choice.args = Strings(argc, argv);
        // Removing the VM options shortens the vector, and the terminator has to move up with it.
        EXPECT_EQ(argv[argc], nullptr);
        return choice;
    }

    // Members are built after the CoreTest constructor has reset the launcher, so the fakes are in
    // place when the test body starts; the other order would undo them.
    FakeMachine machine_;
    std::unique_ptr<ArgVector> args_;
};

TEST_F(CheckJvmTypeTest, ArgumentsAliasesAndTypesDecide)
{
    ASSERT_EQ(LoadCfg("-big KNOWN\n-fast KNOWN\n-old ALIASED_TO -big\n-older ALIASED_TO -old\n"
                      "-legacy WARN\n-retired IGNORE\n"),
              6);
    ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
    // The last choosing option wins, be it a name or -XXaltjvm=, and it is removed wherever it
    // stands, even behind Main. Aliases are followed to their end, -older to -old to -big. WARN
    // and IGNORE fall back to the first entry, the former with a warning. The result has no dash,
    // while the text behind -XXaltjvm= is returned as written, even if empty.
    struct Case {
        std::vector<std::string> args;
        const char *type;
        std::vector<std::string> kept;
        const char *err;
    } cases[] = {
        {{"morlan"}, "big", {"morlan"}, ""},
        {{"morlan", "-J-fast", "x"}, "fast", {"morlan", "x"}, ""},
        {{"morlan", "-fast", "-J-big"}, "big", {"morlan"}, ""},
        {{"morlan", "Main", "-fast", "arg"}, "fast", {"morlan", "Main", "arg"}, ""},
        {{"morlan", "-old"}, "big", {"morlan"}, ""},
        {{"morlan", "-J-older"}, "big", {"morlan"}, ""},
        {{"morlan", "-legacy"}, "big", {"morlan"}, "Warning: legacy VM not supported; big VM will be used\n"},
        {{"morlan", "-retired"}, "big", {"morlan"}, ""},
        {{"morlan", "-XXaltjvm=/opt/vm"}, "/opt/vm", {"morlan"}, ""},
        {{"morlan", "-J-XXaltjvm=small", "x"}, "small", {"morlan", "x"}, ""},
        {{"morlan", "-XXaltjvm="}, "", {"morlan"}, ""},
        {{"morlan", "-XXaltjvm=/x", "-fast"}, "fast", {"morlan"}, ""},
        {{"morlan", "-fast", "-XXaltjvm=/x"}, "/x", {"morlan"}, ""},
        {{"morlan", "-J-J-fast", "-Xmx1g", "-XXaltjvmx", "fast"}, "big",
         {"morlan", "-J-J-fast", "-Xmx1g", "-XXaltjvmx", "fast"}, ""},
    };
    for (const Case &c : cases) {
        Choice choice = Check(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(choice.type, c.type);
        EXPECT_EQ(choice.args, c.kept);
        EXPECT_EQ(choice.err, c.err);
        EXPECT_EQ(choice.out, "");
    }
}

// A jvm.cfg name without its dash is read (with a warning), but only an
// argument that begins with a dash chooses a VM.
TEST_F(CheckJvmTypeTest, OnlyOptionsChooseEvenNamesWithoutADash)
{
    // The name matches the argument letter for letter, so it is the missing dash of the argument
    // that keeps "fast" from being chosen and removed.
    ASSERT_EQ(LoadCfg("-big KNOWN\nfast KNOWN\n"), 2);
    ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
    Choice choice = Check({"morlan", "fast"});
    EXPECT_EQ(choice.type, "big");
    EXPECT_EQ(choice.args, (std::vector<std::string>{"morlan", "fast"}));
}

TEST_F(CheckJvmTypeTest, AlternateVmVariableYieldsToArgumentsAndSkipsTheTable)
{
    ASSERT_EQ(LoadCfg("-big KNOWN\n-fast KNOWN\n"), 2);
    // Tracing makes the launcher print "Default VM:" when it falls back to the table, so an empty
    // output proves that the variable decided before that step.
    _launcher_debug = 1;
    {
        ScopedEnv alternate("JDK_ALTERNATE_VM", "elsewhere");
        Choice choice = Check({"morlan", "x"});
        EXPECT_EQ(choice.type, "elsewhere");
        EXPECT_EQ(choice.out, "") << "no default is taken";
        EXPECT_EQ(Check({"morlan", "-J-fast"}).type, "fast");
    }
    {
        // Set but empty still counts as a choice and gives an empty type. Only an unset variable
        // leads on to the default.
        ScopedEnv alternate("JDK_ALTERNATE_VM", "");
        EXPECT_EQ(Check({"morlan"}).type, "");
    }
    {
        ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
        Choice choice = Check({"morlan"});
        EXPECT_EQ(choice.type, "big");
        EXPECT_EQ(choice.out, "Default VM: big\n");
    }
}

TEST_F(CheckJvmTypeTest, ServerClassDefaultAppliesOnlyToTheDefault)
{
    ASSERT_EQ(LoadCfg("-fast IF_SERVER_CLASS -big\n-big KNOWN\n-legacy WARN\n"), 3);
    ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
    // The first entry is the default. On two processors it hands over to its server-class name,
    // big, but only when nothing was asked for: -J-fast stays fast, and the fallback from -legacy
    // is fast as well, without looking at the machine.
    struct Case {
        long processors;
        const char *arg;
        const char *type;
        const char *err;
    } cases[] = {
        {2, nullptr, "big", ""},
        {1, nullptr, "fast", ""},
        {2, "-J-fast", "fast", ""},
        {1, "-J-fast", "fast", ""},
        {2, "-legacy", "fast", "Warning: legacy VM not supported; fast VM will be used\n"},
    };
    for (const Case &c : cases) {
        fakeProcessors = c.processors;
        std::vector<std::string> args{"morlan"};
        if (c.arg != nullptr)
            args.push_back(c.arg);
        Choice choice = Check(args);
        EXPECT_EQ(choice.type, c.type) << c.processors << " " << (c.arg != nullptr ? c.arg : "");
        EXPECT_EQ(choice.err, c.err);
    }
}

// -a0 ALIASED_TO -a1, ..., each line naming the next; `last` ends the chain.
std::string AliasChain(int length, const std::string &last)
{
    std::string cfg = "-big KNOWN\n";
    for (int i = 0; i < length; i++)
        cfg += "-a" + std::to_string(i) + " ALIASED_TO -a" + std::to_string(i + 1) + "\n";
    return cfg + "-a" + std::to_string(length) + " " + last + "\n";
}

// An alias of 5000 hops has to resolve, so the number of hops must not be capped by some small
// fixed limit. Where the end is written twice, its first line, WARN, decides and the later KNOWN
// is not considered.
TEST_F(CheckJvmTypeTest, LongAliasChainsEndWhereTheirLastLineSays)
{
    ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
    ASSERT_EQ(LoadCfg(AliasChain(5000, "KNOWN")), 5002);
    EXPECT_EQ(Check({"morlan", "-a0"}).type, "a5000");
    EXPECT_EQ(Check({"morlan", "-J-a4999"}).type, "a5000");
    // The chain's end is written twice: the first of the two serves it.
    ASSERT_EQ(LoadCfg(AliasChain(5000, "WARN\n-a5000 KNOWN")), 5003);
    Choice choice = Check({"morlan", "-a0"});
    EXPECT_EQ(choice.type, "big");
    EXPECT_EQ(choice.err, "Warning: a5000 VM not supported; big VM will be used\n");

    // The last entry points back to -a0, which makes a ring of 5001 entries that is entered at
    // -a17.
    ASSERT_EQ(LoadCfg(AliasChain(5000, "ALIASED_TO -a0")), 5002);
    EXPECT_EXIT(
        {
            ArgVector args({"morlan", "-a17"});
            int argc = args.argc();
            char **argv = args.argv();
            CheckJvmType(&argc, &argv);
        },
        testing::ExitedWithCode(1), "^Error: Corrupt jvm\\.cfg file; cycle in alias list\\.\n$");
}

// The check for a usable type comes after the aliases are followed, so -old fails under the name
// of its target: "broken VM not supported". An alias to a name that is not in the table has a
// message of its own, separate from that for a cycle.
TEST_F(CheckJvmTypeTest, UnusableChoicesEndTheProcess)
{
    ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
    struct Case {
        const char *cfg;
        const char *arg;
        const char *message;
    } cases[] = {
        {"-big KNOWN\n-broken ERROR\n", "-broken", "^Error: broken VM not supported\n$"},
        {"-big KNOWN\n-old ALIASED_TO -broken\n-broken ERROR\n", "-old", "^Error: broken VM not supported\n$"},
        {"-big KNOWN\n-old ALIASED_TO -old\n", "-J-old", "^Error: Corrupt jvm\\.cfg file; cycle in alias list\\.\n$"},
        {"-big KNOWN\n-a ALIASED_TO -b\n-b ALIASED_TO -a\n", "-a",
         "^Error: Corrupt jvm\\.cfg file; cycle in alias list\\.\n$"},
        {"-big KNOWN\n-old ALIASED_TO -gone\n", "-old", "^Error: Unable to resolve VM alias -gone\n$"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LoadCfg(c.cfg), EntryLines(c.cfg)) << cfgErrors;
        EXPECT_EXIT(
            {
                ArgVector args({"morlan", c.arg});
                int argc = args.argc();
                char **argv = args.argv();
                CheckJvmType(&argc, &argv);
            },
            testing::ExitedWithCode(1), c.message)
            << c.cfg;
    }
}

// A jvm.cfg of `count` entries -a0 to -a<count-1>, each an alias of the next;
// the last is KNOWN, or with `loopTo` set an alias of -a<loopTo>.
std::string AliasChain(int count, int loopTo = -1)
{
    std::string cfg;
    for (int i = 0; i + 1 < count; i++)
        cfg += "-a" + std::to_string(i) + " ALIASED_TO -a" + std::to_string(i + 1) + "\n";
    std::string last = "-a" + std::to_string(count - 1);
    cfg += loopTo < 0 ? last + " KNOWN\n" : last + " ALIASED_TO -a" + std::to_string(loopTo) + "\n";
    return cfg;
}

TEST_F(CheckJvmTypeTest, AliasesAreFollowedThroughTheWholeTable)
{
    // The longest chain without a cycle visits every entry: one hop fewer
    // than the table has entries, past the first and second capacities.
    ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
    // A chain of n entries takes n - 1 hops. 10 fills the first table exactly, 11 needs the second
    // and 21 the third.
    for (int count : {2, 3, 10, 11, 21, 40}) {
        ASSERT_EQ(LoadCfg(AliasChain(count)), count);
        Choice choice = Check({"morlan", "-J-a0", "x"});
        EXPECT_EQ(choice.type, "a" + std::to_string(count - 1)) << count;
        EXPECT_EQ(choice.args, (std::vector<std::string>{"morlan", "x"}));
        EXPECT_EQ(choice.err, "");
    }
}

TEST_F(CheckJvmTypeTest, ACycleOfAnyLengthIsReportedAndEndsTheProcess)
{
    ScopedEnv alternate("JDK_ALTERNATE_VM", nullptr);
    // The rows where the loop does not pass through the starting entry matter most: from -a5 with
    // a loop back to -a20 the walk never sees -a5 again, so comparing with the start alone would
    // run for ever.
    struct Case {
        int count;
        int loopTo;
        const char *arg;
    } cases[] = {
        {1, 0, "-a0"},      // an entry that is its own alias
        {2, 0, "-a0"},
        {11, 0, "-J-a0"},   // a ring of the whole table
        {11, 0, "-a10"},    // entered at its last entry
        {40, 39, "-a0"},    // a long way in, then a loop of one
        {40, 20, "-a5"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LoadCfg(AliasChain(c.count, c.loopTo)), c.count);
        EXPECT_EXIT(
            {
                ArgVector args({"morlan", c.arg});
                int argc = args.argc();
                char **argv = args.argv();
                CheckJvmType(&argc, &argv);
            },
            testing::ExitedWithCode(1), "^Error: Corrupt jvm\\.cfg file; cycle in alias list\\.\n$")
            << c.count << " entries, the last an alias of -a" << c.loopTo << ", " << c.arg;
    }
}

// ---- escapes and message texts ----------------------------------------------------------

TEST(CoreEscapeTest, DoEscapeDecodesCompleteEscapesOnly)
{
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"", u""},
        {u"plain", u"plain"},
        {u"a\\u0041b", u"aAb"},
        {u"\\u0041", u"A"},
        {u"\\u0041\\u0042", u"AB"},
        {u"\\uAbCd", u"\uabcd"},
        // Each end of each range of digits, and the characters beside them.
        {u"\\u09aF\\uf0A9", u"\u09af\uf0a9"},
        {u"\\u00/0", u"\\u00/0"},
        {u"\\u00:0", u"\\u00:0"},
        {u"\\u00@0", u"\\u00@0"},
        {u"\\u00G0", u"\\u00G0"},
        {u"\\u00`0", u"\\u00`0"},
        {u"\\u00g0", u"\\u00g0"},
        {u"x\\u004", u"x\\u004"},
        {u"\\u", u"\\u"},
        {u"\\U0041", u"\\U0041"},
        {u"\\u00G1", u"\\u00G1"},
        {u"\\\\u0041", u"\\A"},
        {u"\\\\", u"\\\\"},
        {u"\\u0000z", std::u16string(1, u'\0') + u"z"},
        {u"\\ud800", std::u16string(1, static_cast<char16_t>(0xD800))},
    };
    for (const Case &c : cases) {
        std::vector<jchar> in = Jchars(c.in);
        // One unit more than needed, so that even the empty input has a destination. The filler
        // would turn up in the comparison if the count returned were too large.
        std::vector<jchar> out(in.size() + 1, 0xEEEE);
        int count = doEscape(out.data(), in.data(), static_cast<int>(in.size()));
        EXPECT_EQ(Units(out.data(), count), c.out);

        // Every unit is written at or before its source, so decoding in place works.
        int inPlace = doEscape(in.data(), in.data(), static_cast<int>(in.size()));
        EXPECT_EQ(Units(in.data(), inPlace), c.out);
    }
}

// A path that does not fit leaves an empty text; a buffer without room for
// even that is not touched.
TEST(CoreMessageTest, FormatPathFitsTheWholeTextOrNone)
{
    struct Row {
        size_t size;
        bool fits;
        // "/a/bcde" has seven characters and needs eight bytes with its terminator, so a size of 7
        // already fails. With size 0 the seven marks written before the call are still there.
        const char *text;
    } rows[] = {{8, true, "/a/bcde"}, {7, false, ""}, {1, false, ""}, {0, false, "#######"}};
    for (const Row &row : rows) {
        char buffer[8];
        memset(buffer, '#', sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
        EXPECT_EQ(FormatPath(buffer, row.size, "/%s/%s", "a", "bcde"), row.fits) << row.size;
        EXPECT_STREQ(buffer, row.text) << row.size;
    }
}

// The texts of a message are made and given back through MemAlloc and
// MemFree.
TEST(CoreMessageTest, MessageTextsAreGivenBack)
{
    const std::string value = "from %1 to %2 \\u00e9 " + std::string(2000, '#');
    // The substituted result is a separate block from the format and its arguments, so all four
    // are freed. c2jc makes its own wide copy, which lets the temporary string in the third text
    // end with its line.
    auto make = [&] {
        jchar *format = strEscape(value.c_str());
        jchar *from = c2jc("here");
        jchar *to = c2jc(std::string(600, 't').c_str());
        MemFree(subMessage(format, from, to, nullptr));
        MemFree(to);
        MemFree(from);
        MemFree(format);
    };
    EXPECT_EQ(morlan_test::HeapGrowthOfRepeated(make), 0);
}

// Inserted text is not scanned again: with "%2" as first argument, "%1 and %2" gives "%2 and Z".
// "%%" shrinks to one percent sign and uses both up, so "%%1" gives "%1" and not "%A". A null
// argument is put in as nothing.
TEST(CoreMessageTest, SubMessageSubstitutesOnceAndKeepsStrayPercents)
{
    struct Case {
        const char *format;
        const char *arg1;
        const char *arg2;
        const char *expected;
    } cases[] = {
        {"<%1|%2>", "A", "B", "<A|B>"},
        {"%2%1%2", "ab", "c", "cabc"},
        {"%%1", "A", "B", "%1"},
        {"100%", "A", "B", "100%"},
        {"%x%", "A", "B", "%x%"},
        {"[%1]", nullptr, "B", "[]"},
        {"%1 and %2", "%2", "Z", "%2 and Z"},
        {"", "A", "B", ""},
    };
    for (const Case &c : cases) {
        jchar *format = c2jc(c.format);
        jchar *arg1 = c2jc(c.arg1);
        jchar *arg2 = c2jc(c.arg2);
        int length = -1;
        jchar *expected = c2jc(c.expected);
        jchar *result = subMessage(format, arg1, arg2, &length);
        EXPECT_EQ(Units(result), Units(expected)) << c.format;
        EXPECT_EQ(length, static_cast<int>(strlen(c.expected)));
        MemFree(result);
        // The length pointer is optional; the text has to be the same without it.
        result = subMessage(format, arg1, arg2, nullptr);
        EXPECT_EQ(Units(result), Units(expected));
        MemFree(result);
        MemFree(expected);
        MemFree(format);
        MemFree(arg1);
        MemFree(arg2);
    }
}

// A char may be signed, so 0xE9 has to be widened as an unsigned byte; sign extension would turn
// it into 0xFFE9. Null is passed on as null by c2jc and has length 0, which lets optional
// arguments go through without a check.
TEST(CoreMessageTest, WideningKeepsBytesAboveSevenBitsAndLengthsCountUnits)
{
    jchar *wide = c2jc("a\xE9\xFF");
    EXPECT_EQ(Units(wide), (std::u16string{u'a', 0x00E9, 0x00FF}));
    EXPECT_EQ(jcharlen(wide), 3);
    MemFree(wide);
    EXPECT_EQ(c2jc(nullptr), nullptr);
    EXPECT_EQ(jcharlen(nullptr), 0);
    jchar empty[] = {0};
    EXPECT_EQ(jcharlen(empty), 0);
}

// The text as getMessage hands it over: line ends turned into terminators and
// three terminators behind the end.
std::vector<char> CatalogueText(const std::string &text)
{
    std::vector<char> block(text.begin(), text.end());
    block.insert(block.end(), 3, '\0');
    return block;
}

TEST(CoreMessageTest, StrEscapeResolvesEscapesAndContinuations)
{
    using namespace std::string_literals;
    // The s suffix is needed because several texts contain zero bytes: built from a plain literal,
    // the string would end at the first of them. A backslash before one terminator (LF) or two (CR
    // LF) joins the next line with its leading blanks kept. \t is not an escape here and stays as
    // written.
    struct Case {
        std::string text;
        std::u16string expected;
    } cases[] = {
        {"hello world"s, u"hello world"},
        {"a\\nb"s, u"a\nb"},
        {"a\\ b"s, u"a b"},
        {"a\\tb"s, u"a\\tb"},
        {"a\\\\nb"s, u"a\\\nb"},
        {"first\0second"s, u"first"},
        {"one\\\0  two"s, u"one  two"},
        {"one\\\0\0two"s, u"onetwo"},                 // CR LF after the backslash
        {"one\\\0\0\0two"s, u"one"},                  // an empty line ends the value
        {"ends in backslash\\"s, u"ends in backslash"},
        {"\\u00e9t\\u00C9"s, u"\u00e9t\u00c9"},
        {"\xE9"s, u"\u00e9"},
        {"\\u00"s, u"\\u00"},
        {"wrap\\\0\\u0041"s, u"wrapA"},
    };
    for (const Case &c : cases) {
        std::vector<char> text = CatalogueText(c.text);
        jchar *result = strEscape(text.data());
        EXPECT_EQ(Units(result), c.expected) << c.text;
        MemFree(result);
    }
}

// ---- the message catalogue and the usage text ------------------------------------------------

// Points the launcher's directory at a temporary one for the catalogue lookups.
class CatalogueTest : public CoreTest {
protected:
    // The catalogue is looked for beside the program, so the test gives it a bin directory with a
    // file to stand for the program. exec_ is filled here, once the temporary directory exists.
    void SetUp() override
    {
        CoreTest::SetUp();
        runtime_.Write("bin/morlan", "");
        exec_ = runtime_.dir() + "/bin/morlan";
    }
    // Also points execname at the test's program. Until this is called both directory variables
    // are null, so a test that does without it gets the launcher's built-in texts.
    void UseCatalogue(const std::string &content)
    {
        runtime_.Write("bin/launcher.properties", content);
        execname = exec_.data();
    }

    // Lent to execname by UseCatalogue. Members are destroyed in reverse order, so execname_ has
    // put the old pointer back before this string goes away; keep it declared first.
    std::string exec_;
    Restore<char *> execname_{execname, nullptr};
    Restore<char *> dir_{JavaJREDir, nullptr};
    // Fixes the locale so that the result does not depend on the settings of whoever runs the
    // tests.
    ScopedEnv locale_{"LC_ALL", "C"};
};

TEST_F(CatalogueTest, GetMessageFindsTheFirstLineThatDefinesTheKey)
{
    using namespace std::string_literals;
    // Blanks around the key and the separator are dropped, but those at the end of the value are
    // kept. Blank, tab or one = separates, so usage==two gives "=two". A key with nothing behind
    // it is no entry, whereas "usage=" is an entry with an empty text. A joined line keeps its
    // leading blanks.
    struct Case {
        std::string file;
        const char *expected; // null: no entry
    } cases[] = {
        {"usage=text\n", "text"},
        {"  usage = spaced out  \n", "spaced out  "},
        {"usage\tby tab\n", "by tab"},
        {"usage==two\n", "=two"},
        {"usage=\n", ""},
        {"usage\n", nullptr},
        {"usageX=text\n", nullptr},
        {"#usage=commented\n", nullptr},
        {"other=1\r\nusage=crlf\r\nlast=2\r\n", "crlf"},
        {"usage=first\nusage=second\n", "first"},
        {"usage=line \\\n    continued\n", "line     continued"},
        {"usage=line \\\r\n  continued\r\n", "line   continued"},
        {"usage=ends in backslash\\", "ends in backslash"},
        {"usage=caf\xE9\n", "caf\xE9"},
        {"x=1\n\n\nusage=after blank lines", "after blank lines"},
    };
    for (const Case &c : cases) {
        UseCatalogue(c.file);
        jchar *message = getMessage("usage");
        if (c.expected == nullptr) {
            EXPECT_EQ(message, nullptr) << c.file;
        } else {
            ASSERT_NE(message, nullptr) << c.file;
            jchar *expected = c2jc(c.expected);
            EXPECT_EQ(Units(message), Units(expected)) << c.file;
            MemFree(expected);
            MemFree(message);
        }
    }
}

// The launcher against the catalogue's rules worked out on whole strings
// (catalogue_model.h): each piece that means something to the reader, to
// the unescaping or to the formatting at every place of a value, the key's
// line written every way, and files drawn from those pieces. A
// disagreement names the file; keep it as a row above.
class CatalogueModelTest : public CatalogueTest {
protected:
    // Checks two stages, the lookup with its unescaping and then the formatting. An ASSERT here
    // leaves this helper but not the calling loop, so the files that follow are still tried.
    void Agrees(const std::string &file)
    {
        UseCatalogue(file);
        std::optional<std::u16string> expected = catalogue_model::Lookup(file, "usage");
        jchar *value = getMessage("usage");
        ASSERT_EQ(value != nullptr, expected.has_value()) << testing::PrintToString(file);
        if (value == nullptr)
            return;
        // A unit the unescaping made zero ends the text for every reader.
        std::u16string model = expected->substr(0, expected->find(u'\0'));
        EXPECT_EQ(Units(value), model) << testing::PrintToString(file);
        jchar *arg1 = c2jc("java");
        jchar *arg2 = c2jc(":");
        int length = -1;
        jchar *message = subMessage(value, arg1, arg2, &length);
        // The model formats the launcher's own value and not its own, so an error in the lookup
        // does not show up a second time as an error in the formatting.
        std::u16string formatted = catalogue_model::Format(Units(value), u"java", u":");
        EXPECT_EQ(Units(message), formatted) << testing::PrintToString(file);
        EXPECT_EQ(length, static_cast<int>(formatted.size()));
        MemFree(message);
        MemFree(arg1);
        MemFree(arg2);
        MemFree(value);
    }
};

const char *const kCataloguePieces[] = {
    "%", "%1", "%2", "%%", "%3",                                              // formatting
    "\\u0041", "\\u00", "\\U0041", "\\u004G", "\\\\u0041", "\\u005c", "\\u0025", "\\u0000", // code-unit escapes
    "\\n", "\\ ", "\\", "\\\n", "\\\r\n", "\\\n\n", "\\\n\n\n",                   // backslashes
    "\t", "\xe9", "=", " ", "\r\n"};

TEST_F(CatalogueModelTest, EveryPieceAtEveryPlaceOfAValue)
{
    const std::string base = "a%1b=c d\\u0041e";
    for (const char *piece : kCataloguePieces) {
        for (size_t at = 0; at <= base.size(); at++) {
            std::string value = base;
            value.insert(at, piece);
            // The lines around the key make joins visible: a backslash at the very end of the
            // value draws in "last=2", and a line end in the middle cuts the value short.
            Agrees("other=1\nusage=" + value + "\nlast=2\n");
        }
    }
}

// If a head does not define the key, as with "usagex=" or "Usage=", the lookup goes on to
// "usage=second" at the end, so a wrongly accepted or refused head changes the text found. The
// value holds a placeholder, an escape and a continuation, which sends each accepted head through
// all later steps.
TEST_F(CatalogueModelTest, TheKeysLineWrittenEveryWay)
{
    const char *const heads[] = {"usage=", " usage = ", "usage ", "\tusage\t=\t", "usage==", "usage", "usagex=",
                                 "#usage=", " \t usage  =  ", "usage =", "usage= =", "Usage="};
    const char *const befores[] = {"", "\n", "\r\n", "usage\n", "usag=no\n", "x\\\nusage=joined\n"};
    for (const char *before : befores) {
        for (const char *head : heads)
            Agrees(std::string(before) + head + "v%1\\u0042\\\n  w\r\nusage=second\n");
    }
}

TEST_F(CatalogueModelTest, FilesDrawnFromThePieces)
{
    const char *const lineStarts[] = {"usage=", "usage ", " usage=", "usagex=", "x=", "\n", "\r\n", ""};
    std::mt19937 random(20270104);
    // The upper end 7 belongs to the eight entries of lineStarts and has to be changed with them.
    // `count` serves both for the lines of a file and for the pieces in a line, and as it may be
    // 0, empty files and empty lines are drawn too.
    std::uniform_int_distribution<size_t> piece(0, std::size(kCataloguePieces) - 1), start(0, 7), count(0, 6);
    for (int round = 0; round < 1500; round++) {
        std::string file;
        for (size_t lines = count(random); lines > 0; lines--) {
            file += lineStarts[start(random)];
            for (size_t n = count(random); n > 0; n--)
                file += kCataloguePieces[piece(random)];
            file += "\n";
        }
        Agrees(file);
    }
}

// PrintUsage hands "java" and the path separator to the message as its two arguments; a catalogue
// without those placeholders would simply not show them.
TEST_F(CatalogueTest, UsageFromTheCatalogueReplacesTheBuiltInText)
{
    UseCatalogue("usage=Run %1 with paths split by %2\n");
    EXPECT_EQ(Stdout(PrintUsage), "Run java with paths split by :\n");
}

// No catalogue is set, so the text is built from the loaded table. The WARN entry is left out of
// the list, an alias is shown as a deprecated synonym for its target, and the first entry is named
// as the default.
TEST_F(CatalogueTest, BuiltInUsageListsTheTableAndTheDefault)
{
    ASSERT_EQ(LoadCfg("-big KNOWN\n-fast KNOWN\n-old ALIASED_TO -big\n-legacy WARN\n"), 4);
    EXPECT_EQ(Stdout(PrintUsage), morlan_test::BuiltInUsageText("    -big\t  to select the \"big\" VM\n"
                                                                "    -fast\t  to select the \"fast\" VM\n"
                                                                "    -old\t  is a synonym for the \"big\" VM  [deprecated]\n"
                                                                "                  The default VM is big.\n"
                                                                "                  \n"));
}

TEST_F(CatalogueTest, BuiltInUsageNamesTheServerClassDefault)
{
    // The default depends on the machine through the first entry's type, so the test puts in its
    // own machine, which this fixture does not have. The explanation about a server-class machine
    // appears only when that first entry really hands over: with -legacy first, two processors
    // make no difference.
    FakeMachine machine;
    struct Case {
        const char *cfg;
        long processors;
        const char *rows;
    } cases[] = {
        {"-fast IF_SERVER_CLASS -big\n-big KNOWN\n", 2,
         "    -fast\t  to select the \"fast\" VM\n"
         "    -big\t  to select the \"big\" VM\n"
         "                  The default VM is big, \n"
         "                  because you are running on a server-class machine.\n\n"},
        {"-fast IF_SERVER_CLASS -big\n-big KNOWN\n", 1,
         "    -fast\t  to select the \"fast\" VM\n"
         "    -big\t  to select the \"big\" VM\n"
         "                  The default VM is fast.\n"
         "                  \n"},
        {"-legacy WARN\n-big KNOWN\n-srv IF_SERVER_CLASS -big\n", 2,
         "    -big\t  to select the \"big\" VM\n"
         "                  The default VM is legacy.\n"
         "                  \n"},
    };
    for (const Case &c : cases) {
        fakeProcessors = c.processors;
        ASSERT_EQ(LoadCfg(c.cfg), EntryLines(c.cfg)) << cfgErrors;
        EXPECT_EQ(Stdout(PrintUsage), morlan_test::BuiltInUsageText(c.rows)) << c.cfg << c.processors;
    }
}

// The last argument asks for silence: without an entry the call returns false and prints nothing,
// which leaves the caller free to use its own text. Otherwise the key itself is printed with its
// dots turned into blanks and a full stop behind it, so a.b reads "a b.", and the call returns
// true.
TEST_F(CatalogueTest, QuietMessageWithoutEntryPrintsNothing)
{
    EXPECT_EQ(Stdout([] { EXPECT_FALSE(showMessage(stdout, "usage", c2jc("java"), c2jc(":"), true)); }), "");
    EXPECT_EQ(Stdout([] { EXPECT_TRUE(showMessage(stdout, "a.b", nullptr, nullptr, false)); }), "a b.\n");
}

} // namespace
