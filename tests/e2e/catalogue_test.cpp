// The message catalogue beside the executable: which file the locale picks,
// how its entries and escapes read, and how -J-help and -J-fullversion print
// its texts in the locale's multibyte encoding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include "harness.h"

using namespace morlan_test;

namespace {

// The limit in seconds put on each child process, localedef and valgrind included, so that a hang
// fails its test instead of stopping the suite.
constexpr int kTimeout = 60;
const std::string kRelease = "JRE 1.6.0 ZOLT linux build lnx32b0417-20150311_02(B0417)";

// Runs the image's own executable path. Tests that start the launcher through a link, valgrind or
// a shell call RunProcess themselves.
RunResult RunLauncher(const Image &image, const std::vector<std::string> &args, const Env &env)
{
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    return RunProcess(image.exe(), args, env, options);
}

// A catalogue that is absent or gives no usage entry is no error to the launcher: the status stays
// 0 and standard error stays empty, so both are checked beside the text.
void ExpectBuiltInUsage(const RunResult &r)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BuiltInUsageText());
    EXPECT_EQ(r.err, "");
}

// Locales this machine lacks, generated once per build tree and shared by
// every test process; empty with `why` set when they cannot be made.
std::string GeneratedLocales(std::string *why)
{
    // The directory lies in the build tree and not in a temporary one, so that later runs and
    // parallel test processes find the locales already made.
    std::string dir = BinaryDir() + "/e2e-locales";
    const char *sources[] = {"de_DE", "zh_HK", "it_IT"};
    for (const char *source : sources) {
        // All three sources are required, whichever locale the caller wants, and they are looked
        // for before anything is created. One missing source therefore skips every test that needs
        // a generated locale.
        if (access(("/usr/share/i18n/locales/" + std::string(source)).c_str(), R_OK) != 0) {
            *why = "the locale source /usr/share/i18n/locales/" + std::string(source) + " is not installed";
            return "";
        }
    }
    if (access("/usr/bin/localedef", X_OK) != 0) {
        *why = "localedef is not installed";
        return "";
    }
    // The directory has to exist before the lock file can be created inside it.
    MakeDirs(dir);
    // Close-on-exec keeps the descriptor out of localedef. A flock lock lasts until every copy of
    // its descriptor is closed, so an inherited copy could hold the lock beyond the close below.
    int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Blocks while another test process is generating. Once the lock is gained, the loop below
    // finds that process's results and has nothing left to make.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *why = "cannot lock " + dir;
        return "";
    }
    for (const char *source : sources) {
        std::string name = std::string(source) + ".UTF-8";
        // The LC_CTYPE file stands for the whole locale: where it can be read, the locale counts
        // as made and localedef is not run again.
        if (access((dir + "/" + name + "/LC_CTYPE").c_str(), R_OK) == 0)
            continue;
        RunOptions options;
        options.timeoutSeconds = kTimeout;
        // The output name contains a slash, which makes localedef write a directory of that name
        // instead of adding to the system's locale archive.
        RunResult r = RunProcess("/usr/bin/localedef", {"-i", source, "-f", "UTF-8", dir + "/" + name}, BaseEnv(), options);
        // The file decides, not the exit status, because localedef can return nonzero for mere
        // warnings after writing its output.
        if (access((dir + "/" + name + "/LC_CTYPE").c_str(), R_OK) != 0) {
            *why = "localedef could not make " + name + ": " + r.err;
            close(lock);
            return "";
        }
    }
    // Further names for the same data: a Macau Chinese locale, a German one
    // with a Hong Kong country, and one without a country.
    const std::pair<const char *, const char *> aliases[] = {
        {"zh_MO.UTF-8", "zh_HK.UTF-8"}, {"de_HK.UTF-8", "de_DE.UTF-8"}, {"german.UTF-8", "de_DE.UTF-8"}};
    // The targets are bare names, so each link resolves within the same directory. access follows
    // links, so the real locales must be made first: a link to a missing target would look absent
    // although it exists.
    for (const auto &[alias, target] : aliases)
        if (access((dir + "/" + alias).c_str(), F_OK) != 0)
            Symlink(target, dir + "/" + alias);
    // The lock is kept until the links exist too, otherwise two processes could both find one
    // absent and both try to create it.
    close(lock);
    return dir;
}

// ---- the catalogue file the locale picks ----

struct LocaleCase {
    // Used as the suffix of the test's name, so it must be unique in its suite and hold only
    // characters that GoogleTest accepts there.
    const char *name;
    // Laid over BaseEnv(); an empty map leaves that environment as it is, and the rows with one
    // expect the C locale's files.
    Env locale;                       // LANG, LC_CTYPE, LC_ALL as set for the run
    std::vector<std::string> files;   // catalogues present, each naming itself
    const char *chosen;               // null: none of them
    // Defaulted so that rows for C, C.utf8 and unknown locales can leave it out and still run
    // where localedef is missing.
    bool generated = false;           // needs the generated locales
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const LocaleCase &c, std::ostream *os) { *os << c.name; }

class CatalogueLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(CatalogueLocale, PicksTheFirstFileItTries)
{
    const LocaleCase &c = GetParam();
    Env env = BaseEnv();
    if (c.generated) {
        std::string why;
        std::string locales = GeneratedLocales(&why);
        if (locales.empty())
            MORLAN_SKIP_FOR_WANT_OF(why);
        // Points glibc's locale search at the generated directory. Without it a locale the machine
        // lacks could not be set, and the run would behave like the xx_YY rows.
        env["LOCPATH"] = locales;
    }
    for (const auto &[key, value] : c.locale)
        env[key] = value;
    Image image;
    // Each file's usage text is its own name, so the text printed by -J-help tells which file was
    // opened.
    for (const auto &file : c.files)
        WriteFile(image.path("bin/" + file), "usage=" + file + "\n");
    RunResult r = RunLauncher(image, {"-J-help"}, env);
    // With no file expected, the ones present are decoys: launcher_en.properties is not tried in
    // the C locale, and Launcher.properties differs in case.
    if (c.chosen == nullptr) {
        ExpectBuiltInUsage(r);
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.chosen) + "\n");
    EXPECT_EQ(r.err, "");
}

// Most rows also hold a file that must lose. For de_DE.UTF-8 the order is launcher_de_DE,
// launcher_de, then launcher.properties; launcher_en is tried only when the locale is unknown.
// zh_HK and zh_MO try zh_TW before zh, but de_HK does not. A name without a country is used whole
// up to seven characters: C.utf8 has six and fits, while german.UTF-8 is cut to "german.", which
// gives launcher_german..properties with two dots.
INSTANTIATE_TEST_SUITE_P(
    Files, CatalogueLocale,
    ::testing::Values(
        LocaleCase{"NoCatalogue", {}, {"launcher_en.properties", "Launcher.properties"}, nullptr},
        LocaleCase{"CLocale", {}, {"launcher_C.properties", "launcher.properties"}, "launcher_C.properties"},
        LocaleCase{"CLocaleDefault", {}, {"launcher_en.properties", "launcher.properties"}, "launcher.properties"},
        LocaleCase{"NameWithoutCountry",
                   {{"LANG", "C.utf8"}},
                   {"launcher_C.utf8.properties", "launcher_C.properties", "launcher.properties"},
                   "launcher_C.utf8.properties"},
        LocaleCase{"NameWithoutCountryFallsBack",
                   {{"LANG", "C.utf8"}},
                   {"launcher_C.properties", "launcher_en.properties", "launcher.properties"},
                   "launcher.properties"},
        // No country: no name with an empty one is tried.
        LocaleCase{"NameWithoutCountryHasNoEmptyCountry",
                   {{"LANG", "C.utf8"}},
                   {"launcher_C.utf8_.properties", "launcher.properties"},
                   "launcher.properties"},
        LocaleCase{"UnknownLocaleIsEnglish",
                   {{"LANG", "xx_YY.UTF-8"}},
                   {"launcher_xx_YY.properties", "launcher_xx.properties", "launcher_en.properties",
                    "launcher.properties"},
                   "launcher_en.properties"},
        LocaleCase{"UnknownLocaleFallsBack",
                   {{"LANG", "xx_YY.UTF-8"}},
                   {"launcher_xx_YY.properties", "launcher_xx.properties", "launcher.properties"},
                   "launcher.properties"},
        LocaleCase{"LcAllBeatsTheOthers",
                   {{"LC_ALL", "C.utf8"}, {"LC_CTYPE", "C"}, {"LANG", "C"}},
                   {"launcher_C.utf8.properties", "launcher_C.properties"},
                   "launcher_C.utf8.properties"},
        LocaleCase{"LcCtypeBeatsLang",
                   {{"LC_CTYPE", "C.utf8"}, {"LANG", "C"}},
                   {"launcher_C.utf8.properties", "launcher_C.properties"},
                   "launcher_C.utf8.properties"},
        LocaleCase{"LanguageAndCountry",
                   {{"LANG", "de_DE.UTF-8"}},
                   {"launcher_de_DE.properties", "launcher_de.properties", "launcher.properties"},
                   "launcher_de_DE.properties", true},
        LocaleCase{"LanguageOnly",
                   {{"LANG", "de_DE.UTF-8"}},
                   {"launcher_de_AT.properties", "launcher_de.properties", "launcher.properties"},
                   "launcher_de.properties", true},
        LocaleCase{"LanguageFallsBack",
                   {{"LANG", "de_DE.UTF-8"}},
                   {"launcher_de_DE.UTF-8.properties", "launcher_en.properties", "launcher.properties"},
                   "launcher.properties", true},
        LocaleCase{"HongKongCountry",
                   {{"LANG", "zh_HK.UTF-8"}},
                   {"launcher_zh_HK.properties", "launcher_zh_TW.properties", "launcher_zh.properties"},
                   "launcher_zh_HK.properties", true},
        LocaleCase{"HongKongTakesTaiwan",
                   {{"LANG", "zh_HK.UTF-8"}},
                   {"launcher_zh_TW.properties", "launcher_zh.properties", "launcher.properties"},
                   "launcher_zh_TW.properties", true},
        LocaleCase{"HongKongThenLanguage",
                   {{"LANG", "zh_HK.UTF-8"}},
                   {"launcher_zh_CN.properties", "launcher_zh.properties", "launcher.properties"},
                   "launcher_zh.properties", true},
        LocaleCase{"MacauTakesTaiwan",
                   {{"LC_ALL", "zh_MO.UTF-8"}},
                   {"launcher_zh_TW.properties", "launcher.properties"},
                   "launcher_zh_TW.properties", true},
        LocaleCase{"TaiwanOnlyForChinese",
                   {{"LANG", "de_HK.UTF-8"}},
                   {"launcher_zh_TW.properties", "launcher.properties"},
                   "launcher.properties", true},
        LocaleCase{"SevenCharactersOfTheName",
                   {{"LANG", "german.UTF-8"}},
                   {"launcher_german.UTF-8.properties", "launcher_german..properties", "launcher.properties"},
                   "launcher_german..properties", true}),
    [](const auto &info) { return std::string(info.param.name); });

// The launcher is started through a link in another directory, with a catalogue on each side. The
// link must be resolved before the directory is taken, so the text beside the target wins.
TEST(Catalogue, LiesInTheExecutablesCanonicalDirectory)
{
    Image image;
    WriteFile(image.path("bin/launcher.properties"), "usage=beside the target\n");
    TempDir other;
    Symlink(image.exe(), other / "bin/linked");
    WriteFile(other / "bin/launcher.properties", "usage=beside the link\n");
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    RunResult r = RunProcess(other / "bin/linked", {"-J-help"}, BaseEnv(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "beside the target\n");
}

TEST(Catalogue, ExeDirectoryIsTakenOff)
{
    ImageSpec layout;
    // Puts the executable one level deeper, in a directory named exe. The launcher drops that last
    // part and looks in bin, so the catalogue in bin/exe must be ignored.
    layout.exeRel = "bin/exe/morlan";
    Image image(layout);
    // The run path of the launcher is relative to bin/exe here.
    Symlink(SupportLibrary(), image.path("bin/lib/i386/jli/libjli.so"));
    WriteFile(image.path("bin/launcher.properties"), "usage=in bin\n");
    WriteFile(image.path("bin/exe/launcher.properties"), "usage=in exe\n");
    RunResult r = RunLauncher(image, {"-J-help"}, BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "in bin\n");
}

// ---- entries and escapes, read through -J-help ----

struct EntryCase {
    const char *name;
    // The bytes as written, with C++ escapes already resolved: a\\nb in the source is a backslash
    // and an n in the file, while a single \n ends the line.
    std::string file;
    // Null differs from an empty value: "usage=" does define the entry, and prints as a bare
    // newline instead of the built-in text.
    const char *usage;  // what -J-help prints; null: the built-in text
};

void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.name; }

class CatalogueEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(CatalogueEntry, ReadsAsWritten)
{
    const EntryCase &c = GetParam();
    Image image;
    WriteFile(image.path("bin/launcher.properties"), c.file);
    RunResult r = RunLauncher(image, {"-J-help"}, BaseEnv());
    // Looked at before the null case branches off, so that a crash while parsing is reported as a
    // signal in every row.
    EXPECT_EQ(r.signal, 0);
    if (c.usage == nullptr) {
        ExpectBuiltInUsage(r);
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.usage);
    EXPECT_EQ(r.err, "");
}

// Here %1 is java and %2 the path separator, so "with%2" becomes "with:". %% gives one percent
// sign, while %x and a lone final % stay. Blanks around the first equals sign go, but those at the
// end of the value stay. A backslash does not protect the next one: x\\ny in the file gives x, a
// backslash, a newline and y. \t is no escape and stays as two characters. A continued line keeps
// its leading blanks, each tab becoming a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueEntry,
    ::testing::Values(
        EntryCase{"Arguments", "usage=Run %1 with%2 paths\n", "Run java with: paths\n"},
        EntryCase{"SpacesAroundTheEquals", "   usage   =   text  \n", "text  \n"},
        EntryCase{"SpaceInsteadOfEquals", "usage text here\n", "text here\n"},
        EntryCase{"OnlyOneEqualsIsSkipped", "usage = =x\n", "=x\n"},
        EntryCase{"TabsAreSpaces", "\tusage\t=\tx\ty\n", "x y\n"},
        EntryCase{"OtherLinesNeverMatch", "# usage=no\n\n\nfull.version=no\nusage=yes\n", "yes\n"},
        EntryCase{"FirstDefinitionWins", "usage=first\nusage=second\n", "first\n"},
        EntryCase{"KeyAloneOrLongerDefinesNothing", "usage\nusageX=text\nusage:text\n", nullptr},
        EntryCase{"OtherKeysOnly", "full.version=x\n", nullptr},
        EntryCase{"EmptyFile", "", nullptr},
        EntryCase{"EmptyValue", "usage=\nlater=x\n", "\n"},
        EntryCase{"EmptyValueAtTheEnd", "usage=", "\n"},
        EntryCase{"Escapes", "usage=a\\nb\\ c\\td\n", "a\nb c\\td\n"},
        EntryCase{"DoubledBackslashBeforeN", "usage=x\\\\ny\n", "x\\\ny\n"},
        EntryCase{"Continuation", "usage=one\\\n   two\\\n\tthree\nnext=x\n", "one   two three\n"},
        EntryCase{"CrLfLines", "other=1\r\nusage=one\\\r\n  two\r\nnext=x\r\n", "one  two\n"},
        EntryCase{"CrLines", "usage=a\\\rb\r", "ab\n"},
        EntryCase{"UnicodeEscapes", "usage=\\u0041\\u004a\\u004A!\n", "AJJ!\n"},
        EntryCase{"IncompleteUnicodeEscapes", "usage=\\u00zz \\U0041 \\u004\n", "\\u00zz \\U0041 \\u004\n"},
        EntryCase{"BackslashDoesNotEscapeTheEscape", "usage=\\\\u0041\n", "\\A\n"},
        EntryCase{"PercentForms", "usage=100%% %x %1%\n", "100% %x java%\n"},
        EntryCase{"BackslashAtTheEndOfTheFile", "usage=abc\\", "abc\n"},
        EntryCase{"BackslashAndNewlineAtTheEndOfTheFile", "usage=abc\\\n", "abc\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Reading past the end of the catalogue would be silent in a plain run.
TEST(Catalogue, TrailingBackslashReadsNoFurtherUnderValgrind)
{
    if (access("/usr/bin/valgrind", X_OK) != 0)
        MORLAN_SKIP_FOR_WANT_OF("valgrind is not installed");
    if (UnderEmulation())
        GTEST_SKIP() << "valgrind runs programs of the machine's own architecture, not an emulated one";
    Image image;
    // The backslash is the last byte of the file, with no newline after it. A parser that fetched
    // the escaped character without checking for the end would read beyond the text.
    WriteFile(image.path("bin/launcher.properties"), "usage=\\");
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    // The exit code 99 turns a memory error found by valgrind into a failing status, and -q keeps
    // its banner out of the output.
    RunResult r = RunProcess("/usr/bin/valgrind", {"-q", "--error-exitcode=99", image.exe(), "-J-help"}, BaseEnv(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    // The lone backslash is dropped, which leaves an empty value and the newline that ends the
    // output.
    EXPECT_EQ(r.out, "\n");
}

TEST(Catalogue, BuiltInUsageWithoutACatalogue)
{
    Image image;
    RunResult r = RunLauncher(image, {"-J-help"}, BaseEnv());
    ExpectBuiltInUsage(r);
    // A literal line beside the comparison with BuiltInUsageText(), so that the separator and the
    // layout around it are also pinned independently of that helper.
    EXPECT_TRUE(Contains(r.out, "                  A : separated list of directories, JAR archives,\n")) << r.out;
}

// ---- full version ----

TEST(Catalogue, FullVersionFromTheCatalogueOrTheFallback)
{
    Image image;
    RunResult fallback = RunLauncher(image, {"-J-fullversion"}, BaseEnv());
    EXPECT_EQ(fallback.status, 0);
    // The version goes to standard error, unlike the usage text, and standard output stays empty.
    EXPECT_EQ(fallback.err, "full version: " + kRelease + " java - " + kRelease + " java\n");
    EXPECT_EQ(fallback.out, "");

    // The fallback works entry by entry: a catalogue that has only a usage text gives the same
    // version line as no catalogue at all.
    WriteFile(image.path("bin/launcher.properties"), "usage=only usage\n");
    EXPECT_EQ(RunLauncher(image, {"-J-fullversion"}, BaseEnv()).err,
              "full version: " + kRelease + " java - " + kRelease + " java\n");

    // The arguments differ from those of usage: %1 is the release and %2 is java. Using %2 first
    // shows that the number picks the argument, not its position in the text.
    WriteFile(image.path("bin/launcher.properties"), "full.version=%2 full version \"%1\"\n");
    RunResult entry = RunLauncher(image, {"-J-fullversion"}, BaseEnv());
    EXPECT_EQ(entry.status, 0);
    EXPECT_EQ(entry.err, "java full version \"" + kRelease + "\"\n");
    EXPECT_EQ(entry.out, "");
}

// ---- output in the locale's encoding ----

struct EncodingCase {
    const char *name;
    Env locale;
    std::string file;   // written as launcher.properties
    // Compared byte for byte, so both the conversion and any dropped character show.
    std::string usage;  // the exact bytes -J-help prints
};

void PrintTo(const EncodingCase &c, std::ostream *os) { *os << c.name; }

class CatalogueEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(CatalogueEncoding, PrintsInTheLocalesEncoding)
{
    const EncodingCase &c = GetParam();
    Image image;
    WriteFile(image.path("bin/launcher.properties"), c.file);
    Env env = BaseEnv();
    for (const auto &[key, value] : c.locale)
        env[key] = value;
    RunResult r = RunLauncher(image, {"-J-help"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.usage);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueEncoding,
    ::testing::Values(
        EncodingCase{"EscapesInUtf8", {{"LANG", "C.utf8"}}, "usage=caf\\u00e9 \\u20AC %1\n",
                     "caf\xc3\xa9 \xe2\x82\xac java\n"},
        EncodingCase{"RawLatinByteInUtf8", {{"LC_ALL", "C.utf8"}}, "usage=caf\xe9!\n", "caf\xc3\xa9!\n"},
        EncodingCase{"EscapesDroppedInC", {}, "usage=caf\\u00e9 \\u20ac %1\n", "caf  java\n"},
        EncodingCase{"RawByteDroppedInC", {{"LC_ALL", "C"}}, "usage=caf\xe9!\n", "caf!\n"},
        EncodingCase{"UnknownLocaleKeepsC", {{"LANG", "xx_YY.UTF-8"}}, "usage=caf\\u00e9!\n", "caf!\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The version text takes another stream than the usage text, so its conversion to the locale's
// encoding is checked separately.
TEST(Catalogue, FullVersionInUtf8OnStandardError)
{
    Image image;
    WriteFile(image.path("bin/launcher.properties"), "full.version=\\u00e9t\\u00e9 %1\n");
    Env env = BaseEnv();
    env["LANG"] = "C.utf8";
    RunResult r = RunLauncher(image, {"-J-fullversion"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\xc3\xa9t\xc3\xa9 " + kRelease + "\n");
    EXPECT_EQ(r.out, "");
}

// A catalogue text is substituted in a block of the room it needs, sized
// from the text and its arguments: a usage text of 8 MiB is shown within an
// address space of 80 MiB, where a block sized for every character of it
// as a substitution would not fit. The sanitizer's shadow memory and an
// emulator's own mappings need more address space than any such limit.
TEST(Catalogue, ALongTextIsShownWithinAnAddressSpaceLimit)
{
    // Skipped before the large file is written, since the outcome would say nothing about the
    // launcher's own use of memory.
    if (LauncherIsSanitized() || UnderEmulation())
        GTEST_SKIP() << "the address space limit would stop the sanitizer or the emulator first";
    Image image;
    // 8 << 20 is 8388608 characters. The %1 after them shows that the text was processed to its
    // very end and not cut short.
    WriteFile(image.path("bin/launcher.properties"), "usage=" + std::string(8 << 20, 'x') + " %1\n");
    Env env = BaseEnv();
    env["LC_ALL"] = "C";
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    // ulimit -v counts in KiB, so 81920 is 80 MiB. The limit survives exec, which replaces the
    // shell with the launcher, and the path arrives as $0 so that it needs no quoting inside the
    // script.
    RunResult r = RunProcess("/bin/sh", {"-c", "ulimit -v 81920 && exec \"$0\" -J-help", image.exe()}, env, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(8 << 20, 'x') + " java\n");
    EXPECT_EQ(r.err, "");
}

TEST(Catalogue, GeneratedLocalePrintsItsCatalogueInUtf8)
{
    std::string why;
    std::string locales = GeneratedLocales(&why);
    if (locales.empty())
        MORLAN_SKIP_FOR_WANT_OF(why);
    Image image;
    WriteFile(image.path("bin/launcher_de.properties"), "usage=Gr\\u00fc\\u00dfe von %1\n");
    // The file the launcher would fall back to if the German locale could not be set, so a failure
    // there shows as this text.
    WriteFile(image.path("bin/launcher.properties"), "usage=wrong file\n");
    Env env = BaseEnv();
    env["LOCPATH"] = locales;
    env["LANG"] = "de_DE.UTF-8";
    RunResult r = RunLauncher(image, {"-J-help"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The literal is split because a hexadecimal escape takes every hex digit that follows: \x9f
    // directly before "e" would be read as one longer escape.
    EXPECT_EQ(r.out, "Gr\xc3\xbc\xc3\x9f" "e von java\n");
}

// The system's reasons come in the user's language, and the tool lowers
// the first letter only of a word that goes on in small letters: the
// Italian reason for a directory, a capital and then a space, keeps it.
TEST(RealJvmCatalogue, ATranslatedReasonOfTheSystemKeepsItsCapital)
{
    // The launcher's own refusal is not enough here: the message comes from a tool run with a real
    // JVM, so the test needs one installed.
    if (!HaveRealJvm())
        GTEST_SKIP() << "no JVM library under /usr/lib/jvm on this machine";
    std::string why;
    std::string locales = GeneratedLocales(&why);
    if (locales.empty())
        MORLAN_SKIP_FOR_WANT_OF(why);
    ImageSpec spec;
    spec.jvm = "real";
    Image image(spec);
    // A directory given where a dump file is expected makes reading fail with a reason worded by
    // the system.
    TempDir dir;
    Env env = BaseEnv();
    env["LOCPATH"] = locales;
    env["LANG"] = "it_IT.UTF-8";
    RunResult r = RunLauncher(image, {dir.path()}, env);
    EXPECT_EQ(r.status, 3) << r.err;
    // The bytes c3 88 are a capital E with a grave accent, a whole word followed by a space. The
    // rule for lowering the first letter does not apply, so it must come through unchanged.
    EXPECT_EQ(r.err, "Cannot read dump file " + dir.path() + ": \xc3\x88 una directory\n");
}

} // namespace
