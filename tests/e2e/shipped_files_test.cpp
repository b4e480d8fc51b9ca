// What the image ships for its users: the message catalogue's help and full
// version, the jvm.cfg line for client-VM scripts, the sample tool's
// messages and the manual page.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>

#include "harness.h"

using namespace morlan_test;

namespace {

std::string ShippedCatalogue() { return ReadFile(BuiltImage() + "/bin/launcher.properties"); }
std::string ShippedJvmCfg() { return ReadFile(BuiltImage() + "/lib/i386/jvm.cfg"); }

// The value of `key` in a catalogue that uses only line continuations and
// \n escapes: the subset the shipped file keeps to, so that what it says is
// plain to read.
std::string CatalogueValue(const std::string &catalogue, const std::string &key)
{
    std::string value;
    bool inValue = false;
    for (const auto &line : Lines(catalogue)) {
        if (!inValue) {
            if (line.rfind(key + "=", 0) != 0)
                continue;
            inValue = true;
            value = line.substr(key.size() + 1);
        } else {
            value += line;
        }
        if (value.empty() || value.back() != '\\')
            break;
        value.pop_back();
    }
    EXPECT_TRUE(inValue) << "no " << key << " in the catalogue";
    std::string text = ReplaceAll(value, "\\n", "\n");
    EXPECT_EQ(text.find('\\'), std::string::npos) << "an escape beyond \\n in " << key;
    return text;
}

// An image with the shipped catalogue and jvm.cfg.
std::unique_ptr<Image> ShippedImage(const std::string &jvm = "testvm")
{
    ImageSpec spec;
    spec.jvm = jvm;
    spec.jvmCfg = ShippedJvmCfg();
    auto image = std::make_unique<Image>(spec);
    WriteFile(image->path("bin/launcher.properties"), ShippedCatalogue());
    return image;
}

TEST(ShippedCatalogue, HelpPrintsExactlyTheCataloguesText)
{
    auto image = ShippedImage();
    RunResult r = RunProcess(image->exe(), {"-J-help"}, BaseEnv());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, CatalogueValue(ShippedCatalogue(), "usage") + "\n");
    for (const char *other : {"-J-h", "-J-?"})
        EXPECT_EQ(RunProcess(image->exe(), {other}, BaseEnv()).out, r.out) << other;
}

TEST(ShippedCatalogue, HelpDescribesMorlanAsItIsUsed)
{
    auto image = ShippedImage();
    std::string help = RunProcess(image->exe(), {"-J-help"}, BaseEnv()).out;
    std::vector<std::string> lines = Lines(help);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Usage: morlan [-J<launcher option>...] <dump file>");
    for (const auto &line : lines) {
        EXPECT_LT(line.size(), 80u) << line;
        // An option row names the option as the user types it.
        if (line.rfind("  -", 0) == 0) {
            EXPECT_EQ(line.rfind("  -J-", 0), 0u) << line;
        }
    }
    // Neither of the launcher's words (the general program name, the path
    // separator) was asked for.
    EXPECT_FALSE(std::regex_search(help, std::regex("\\bjava\\b|%"))) << help;
    for (const auto &line : Lines(ShippedJvmCfg())) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string type = line.substr(1, line.find(' ') - 1);
        EXPECT_TRUE(Contains(help, "-J-" + type)) << type;
        EXPECT_TRUE(std::regex_search(help, std::regex("VM types.*\\b" + type + "\\b"))) << type;
    }
    for (const char *variable : {"ZOLT_JAVA_OPTIONS", "CLASSPATH", "JDK_ALTERNATE_VM", "_JAVA_LAUNCHER_DEBUG",
                                 "JAVA_VERSION_PATH", "_JAVA_SPLASH_FILE", "_JAVA_SPLASH_JAR"})
        EXPECT_TRUE(Contains(help, variable)) << variable;
    EXPECT_TRUE(Contains(help, "man morlan")) << help;
}

TEST(ShippedCatalogue, WithoutItTheBuiltInTextComesBack)
{
    auto image = ShippedImage();
    ASSERT_EQ(unlink(image->path("bin/launcher.properties").c_str()), 0);
    RunResult r = RunProcess(image->exe(), {"-J-help"}, BaseEnv());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: java [-options] class [args...]\n", 0), 0u) << r.out;
    // The shipped client line is of the kind the built-in text leaves out.
    EXPECT_TRUE(Contains(r.out, "    -server\t  to select the \"server\" VM\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "client")) << r.out;
}

TEST(ShippedCatalogue, FullVersionIsOneLineNamingMorlanAndItsRelease)
{
    auto image = ShippedImage();
    RunResult r = RunProcess(image->exe(), {"-J-fullversion", "core.dmp"}, BaseEnv());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "morlan full version \"" MORLAN_TEST_VERSION "\"\n");
    EXPECT_EQ(r.out, "");
}

// What the README's tables promise for a run away from the image's own
// layout: a copy of the executable finds no support library, the loader's
// status; a link to it runs. JDK_ALTERNATE_VM names a directory as it is,
// where -J-client goes through jvm.cfg's alias.
TEST(ShippedCatalogue, StatusesOfACopyAndOfAnAlternateVm)
{
    auto image = ShippedImage();
    TempDir dir;
    WriteFile(dir / "morlan", ReadFile(image->exe()), 0755);
    RunResult copied = RunProcess(dir / "morlan", {"-J-fullversion"}, BaseEnv());
    EXPECT_EQ(copied.status, 127);
    EXPECT_TRUE(Contains(copied.err, "libjli.so")) << copied.err;
    Symlink(image->exe(), dir / "linked");
    EXPECT_EQ(RunProcess(dir / "linked", {"-J-fullversion"}, BaseEnv()).status, 0);

    Env env = BaseEnv();
    env["JDK_ALTERNATE_VM"] = "client";
    RunResult alternate = RunProcess(image->exe(), {"core.dmp"}, env);
    EXPECT_EQ(alternate.status, 4) << alternate.err;
    EXPECT_TRUE(Contains(alternate.err, "/lib/i386/client/libjvm.so")) << alternate.err;
    RunResult client = RunProcess(image->exe(), {"-J-client", "core.dmp"}, BaseEnv());
    EXPECT_EQ(client.status, 0) << client.err;
}

// The README's requirement: the loader finds the support library relative
// to the executable, which it reads from /proc; with /proc hidden (a
// tmpfs over it, in a mount namespace of the test's own) the run ends with
// the loader's status before the launcher's main.
TEST(ShippedCatalogue, WithoutProcTheLoaderEndsTheRunBeforeMain)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the emulator reads /proc for the program it runs";
    auto image = ShippedImage();
    RunResult r = RunProcess("/usr/bin/unshare",
                             {"-r", "-m", "--propagation", "private", "sh", "-c",
                              "mount -t tmpfs none /proc && ! test -e /proc/self && echo hidden >&2 && "
                              "exec \"$0\" -J-fullversion",
                              image->exe()},
                             BaseEnv());
    if (!Contains(r.err, "hidden\n"))
        GTEST_SKIP() << "this machine lets the test make no mount namespace of its own: " << r.err;
    EXPECT_EQ(r.status, 127) << r.err;
    EXPECT_TRUE(Contains(r.err, "error while loading shared libraries: libjli.so")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(ShippedCatalogue, TextsKeepToEightyColumns)
{
    for (const auto &line : Lines(ShippedCatalogue()))
        EXPECT_LT(line.size(), 80u) << line;
    EXPECT_FALSE(Contains(ShippedCatalogue(), "\t"));
}

// ---- on the machine's JVM ----

class RealJvmShipped : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveRealJvm())
            GTEST_SKIP() << "no JVM library under /usr/lib/jvm on this machine";
    }
};

TEST_F(RealJvmShipped, ClientRequestRunsTheDefaultVmSilently)
{
    auto image = ShippedImage("real");
    const std::string dump = SourceDir() + "/java/sample/core.dmp";
    RunResult plain = RunProcess(image->exe(), {dump}, BaseEnv());
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-J-client", dump}, {dump, "-J-client"}, {"-J-server", "-J-client", dump}}) {
        RunResult r = RunProcess(image->exe(), args, BaseEnv());
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, plain.out) << args[0];
    }
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "1";
    RunResult traced = RunProcess(image->exe(), {"-J-client", dump}, env);
    EXPECT_TRUE(Contains(traced.out, "JVM path is " + image->path("lib/i386/server/libjvm.so") + "\n")) << traced.out;
}

TEST_F(RealJvmShipped, JarVersionIsTheRelease)
{
    RunResult r = RunProcess(BuiltImage() + "/bin/morlan", {"-J-Xjarversion", "-J-version"}, BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "morlan tool jar version \"" MORLAN_TEST_VERSION "\"\n")) << r.err;
}

struct ToolMessageCase {
    const char *name;
    std::vector<std::string> args;   // "@dir/" stands for a fresh directory, also the working one
    int status;
    std::string err;                 // "@dir/" likewise
    bool needsUnprivileged = false;
};

void PrintTo(const ToolMessageCase &c, std::ostream *os) { *os << c.name; }

class RealJvmSampleToolMessages : public RealJvmShipped, public ::testing::WithParamInterface<ToolMessageCase> {};

const std::string kToolUsage =
    "Usage: morlan [-J<launcher option>...] <dump file>\nTry morlan -J-help for the launcher options.\n";

TEST_P(RealJvmSampleToolMessages, OneStyleForEveryFailure)
{
    const ToolMessageCase &c = GetParam();
    if (c.needsUnprivileged && geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    TempDir dir;
    WriteFile(dir / "plain.txt", "no magic here\n");
    WriteFile(dir / "short", "ZD");
    WriteFile(dir / "locked.dmp", "ZDMP", 0000);
    WriteFile(dir / "empty", "");
    MakeDirs(dir / "sub");
    Symlink("Loop", dir / "Loop");
    ImageSpec spec;
    spec.jvm = "real";
    auto image = std::make_unique<Image>(spec);
    std::vector<std::string> args;
    for (const auto &arg : c.args)
        args.push_back(ReplaceAll(arg, "@dir/", dir.path() + "/"));
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = RunProcess(image->exe(), args, BaseEnv(), options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, ReplaceAll(c.err, "@dir/", dir.path() + "/"));
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealJvmSampleToolMessages,
    ::testing::Values(
        ToolMessageCase{"NoFile", {}, 2, kToolUsage},
        ToolMessageCase{"TwoFiles", {"a.dmp", "b.dmp"}, 2, kToolUsage},
        // A JVM option without its -J is a file name to the tool.
        ToolMessageCase{"OptionWithoutJ", {"-Xmx1g", "core.dmp"}, 2, kToolUsage},
        // -J-X has no text to show: the tool runs without its file.
        ToolMessageCase{"ExtendedOptionHelp", {"-J-X"}, 2, kToolUsage},
        // A requirement that the launcher's own release meets: the run
        // goes on without the option, and the tool is given no file.
        ToolMessageCase{"VersionOptionMetHere", {"-version:1.5+"}, 2, kToolUsage},
        // After the dump file it is the tool's: one more file name.
        ToolMessageCase{"VersionOptionAfterTheFile", {"core.dmp", "-version:1.5+"}, 2, kToolUsage},
        ToolMessageCase{"Missing", {"@dir/none.dmp"}, 3, "Cannot read dump file @dir/none.dmp: no such file\n"},
        ToolMessageCase{"Directory", {"@dir/sub"}, 3, "Cannot read dump file @dir/sub: is a directory\n"},
        // The empty path is no file, not the working directory.
        ToolMessageCase{"EmptyName", {""}, 3, "Cannot read dump file : no such file\n"},
        ToolMessageCase{"Unreadable", {"@dir/locked.dmp"}, 3,
                        "Cannot read dump file @dir/locked.dmp: permission denied\n", true},
        // Other failures name the path once, then the system's words: only
        // the text changes case.
        ToolMessageCase{"LinkLoop", {"Loop"}, 3,
                        "Cannot read dump file Loop: too many levels of symbolic links or unable to access "
                        "attributes of symbolic link\n"},
        ToolMessageCase{"BelowAFile", {"plain.txt/Dump"}, 3,
                        "Cannot read dump file plain.txt/Dump: not a directory\n"},
        ToolMessageCase{"Empty", {"empty"}, 4, "Cannot read dump file empty: not a dump (it does not begin with ZDMP)\n"},
        ToolMessageCase{"NotADump", {"@dir/plain.txt"}, 4,
                        "Cannot read dump file @dir/plain.txt: not a dump (it does not begin with ZDMP)\n"},
        ToolMessageCase{"ShorterThanTheMagic", {"@dir/short"}, 4,
                        "Cannot read dump file @dir/short: not a dump (it does not begin with ZDMP)\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the manual page ----

bool HaveGroff() { return access("/usr/bin/groff", X_OK) == 0; }

TEST(ManualPage, RendersWithoutAWarning)
{
    if (!HaveGroff())
        MORLAN_SKIP_FOR_WANT_OF("groff is not installed (Debian's groff-base)");
    RunResult r = RunProcess("/usr/bin/groff", {"-man", "-ww", "-z", SourceDir() + "/morlan.1"}, BaseEnv());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The sections of man-pages(7), in its order, and no others.
TEST(ManualPage, HasTheUsualSectionsInTheirOrder)
{
    std::vector<std::string> sections;
    for (const auto &line : Lines(ReadFile(SourceDir() + "/morlan.1")))
        if (line.rfind(".SH ", 0) == 0)
            sections.push_back(line.substr(4));
    EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                                  "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}));
}

TEST(ManualPage, TitleLineCarriesTheRelease)
{
    std::string title;
    for (const auto &line : Lines(ReadFile(SourceDir() + "/morlan.1")))
        if (title.empty() && line.rfind(".TH ", 0) == 0)
            title = line;
    EXPECT_TRUE(std::regex_search(title, std::regex("^\\.TH MORLAN 1 \\S+ \"morlan " MORLAN_TEST_VERSION "\" ")))
        << title;
}

// The page's words without its markup: font changes, escaped hyphens and
// zero-width breaks.
std::string ManualText()
{
    std::string text = ReadFile(SourceDir() + "/morlan.1");
    text = std::regex_replace(text, std::regex("\\\\f[BIRP]"), "");
    text = ReplaceAll(text, "\\&", "");
    return ReplaceAll(text, "\\-", "-");
}

// The names in the first column of the tables of the README's user section:
// options cut before their placeholder, variables whole.
std::vector<std::string> ReadmeTableNames()
{
    std::string readme = ReadFile(SourceDir() + "/README.md");
    size_t start = readme.find("\n## Using morlan\n");
    if (start == std::string::npos)
        return {};
    size_t end = readme.find("\n## ", start + 1);
    std::string section = readme.substr(start, end - start);
    std::vector<std::string> names;
    std::regex cell("`([^`]+)`");
    for (const auto &line : Lines(section)) {
        if (line.rfind("| `", 0) != 0)
            continue;
        std::string first = line.substr(0, line.find(" |", 2));
        for (std::sregex_iterator m(first.begin(), first.end(), cell), done; m != done; ++m) {
            std::string name = (*m)[1];
            names.push_back(name.substr(0, name.find_first_of("<[=")));
        }
    }
    return names;
}

// One section of the page, from its .SH line to the next.
std::string ManualSection(const std::string &name)
{
    std::string page = ReadFile(SourceDir() + "/morlan.1");
    size_t start = page.find("\n.SH " + name + "\n");
    if (start == std::string::npos)
        return "";
    size_t end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The words of a macro line, a quoted group as one word.
std::vector<std::string> MacroWords(const std::string &line)
{
    std::vector<std::string> words;
    std::regex word("\"([^\"]*)\"|(\\S+)");
    for (std::sregex_iterator m(line.begin(), line.end(), word), done; m != done; ++m)
        words.push_back((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    return words;
}

// The names that the tagged paragraphs of a section stand under: the bold
// words of each line after .TP or .TQ, without markup, cut before their
// placeholder as the README's names are: options, variables, statuses.
std::set<std::string> ManualTagNames(const std::string &section)
{
    std::set<std::string> names;
    std::vector<std::string> lines = Lines(ManualSection(section));
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i] != ".TP" && lines[i] != ".TQ")
            continue;
        std::vector<std::string> words = MacroWords(lines[i + 1]);
        if (words.empty())
            continue;
        const std::string macro = words[0];
        bool alternating = macro == ".BR" || macro == ".BI";
        if (macro != ".B" && !alternating)
            continue;
        for (size_t w = 1; w < words.size(); w++) {
            if (alternating && (w - 1) % 2 != 0)
                continue;
            std::string name = std::regex_replace(words[w], std::regex("\\\\f[BIRP]"), "");
            name = ReplaceAll(name, "\\-", "-");
            name = name.substr(0, name.find_first_of("[="));
            if (std::regex_match(name, std::regex("-\\S+|[A-Z_][A-Z0-9_]*|[0-9]+")))
                names.insert(name);
        }
    }
    return names;
}

// The first column of the README's table that follows `heading`.
std::vector<std::string> ReadmeFirstColumn(const std::string &heading)
{
    std::string readme = ReadFile(SourceDir() + "/README.md");
    size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return {};
    std::vector<std::string> cells;
    bool inTable = false;
    for (const auto &line : Lines(readme.substr(start + heading.size() + 2))) {
        if (line.rfind("|", 0) != 0) {
            if (inTable)
                break;
            continue;
        }
        inTable = true;
        cells.push_back(line.substr(2, line.find(" |", 2) - 2));
    }
    if (cells.size() >= 2)
        cells.erase(cells.begin(), cells.begin() + 2);  // the heading and the rule
    return cells;
}

TEST(ManualPage, ListsTheSameOptionsAndVariablesAsTheReadme)
{
    std::vector<std::string> readme = ReadmeTableNames();
    EXPECT_GE(readme.size(), 15u) << "the README's tables were not found";
    std::set<std::string> readmeNames(readme.begin(), readme.end());
    std::set<std::string> page = ManualTagNames("OPTIONS");
    std::set<std::string> variables = ManualTagNames("ENVIRONMENT");
    page.insert(variables.begin(), variables.end());
    EXPECT_EQ(page, readmeNames);
    std::string text = ManualText();
    for (const auto &name : readme)
        EXPECT_TRUE(Contains(text, name)) << name;
}

TEST(ManualPage, ListsTheSameExitStatusesAsTheReadme)
{
    std::set<std::string> readme;
    std::smatch range;
    for (const auto &cell : ReadmeFirstColumn("### Exit status")) {
        if (std::regex_match(cell, range, std::regex("(\\d+) to (\\d+)"))) {
            for (int n = std::stoi(range[1]); n <= std::stoi(range[2]); n++)
                readme.insert(std::to_string(n));
        } else {
            // "129, 130, 143": one row for several.
            const std::regex comma(", ");
            for (std::sregex_token_iterator part(cell.begin(), cell.end(), comma, -1), end; part != end; ++part)
                readme.insert(*part);
        }
    }
    EXPECT_GE(readme.size(), 8u) << "the README's exit-status table was not found";
    EXPECT_TRUE(readme.count("127")) << "the dynamic loader's status";
    EXPECT_EQ(ManualTagNames("EXIT STATUS"), readme);
}

// The statuses the launcher ends with itself, as java.h's ExitStatus has them.
std::set<std::string> LauncherStatuses()
{
    std::string header = ReadFile(SourceDir() + "/launcher/java.h");
    size_t start = header.find("enum ExitStatus {");
    std::string body = header.substr(start, header.find("};", start) - start);
    std::set<std::string> statuses;
    std::regex value("\\bEXIT_[A-Z0-9_]+ = ([0-9]+)");
    for (std::sregex_iterator m(body.begin(), body.end(), value), done; m != done; ++m)
        statuses.insert((*m)[1]);
    return statuses;
}

// A user also meets statuses that are not the launcher's: the tool's own
// codes, which its fatal exception hands on (usage, unreadable file, not a
// dump), the dynamic loader's when libjli.so cannot be found, and 128 plus
// a signal's number for the signals that end a run.
bool NotTheLaunchers(const std::string &status)
{
    static const std::set<std::string> others = {"2", "3", "4", "127"};
    int number = std::stoi(status);
    return others.count(status) || (number > 128 && number <= 128 + 64);
}

// The page and the README list the same statuses (above): the page's are
// checked against the code.
TEST(Documentation, ExitStatusTablesListEveryStatusOfTheLauncher)
{
    std::set<std::string> launcher = LauncherStatuses();
    ASSERT_GE(launcher.size(), 8u) << "ExitStatus was not found in java.h";
    std::set<std::string> documented = ManualTagNames("EXIT STATUS");
    for (const auto &status : launcher)
        EXPECT_TRUE(documented.count(status)) << "the tables lack status " << status;
    for (const auto &status : documented)
        EXPECT_TRUE(launcher.count(status) || NotTheLaunchers(status))
            << "the tables list " << status << ", which the launcher never ends with";
}

// The option names of the README's table of launcher options, cut before
// their placeholders.
std::vector<std::string> ReadmeOptionNames()
{
    std::vector<std::string> names;
    std::regex cell("`(-J-[^`<\\[=]+)");
    for (const auto &first : ReadmeFirstColumn("### Launcher options"))
        for (std::sregex_iterator m(first.begin(), first.end(), cell), done; m != done; ++m)
            names.push_back((*m)[1]);
    return names;
}

// The options named at the start of a help text's rows (lines that begin
// with rowStart and a dash), up to the row's description.
std::set<std::string> HelpOptionNames(const std::string &help, const std::string &rowStart)
{
    std::set<std::string> names;
    std::regex option("(-[A-Za-z?][^ \t,<\\[=|]*)");
    for (const auto &line : Lines(help)) {
        if (line.rfind(rowStart + "-", 0) != 0)
            continue;
        std::string row = line.substr(0, line.find("   ", rowStart.size()));
        for (std::sregex_iterator m(row.begin(), row.end(), option), done; m != done; ++m)
            names.insert((*m)[1]);
    }
    return names;
}

TEST(Documentation, HelpTextsAndTheReadmeNameTheSameOptions)
{
    std::vector<std::string> readme = ReadmeOptionNames();
    ASSERT_GE(readme.size(), 15u) << "the README's option table was not found";

    std::string catalogue = CatalogueValue(ShippedCatalogue(), "usage");
    for (const auto &name : readme)
        EXPECT_TRUE(Contains(catalogue, name)) << "the catalogue's help lacks " << name;
    for (const auto &name : HelpOptionNames(catalogue, "  "))
        EXPECT_NE(std::find(readme.begin(), readme.end(), name), readme.end()) << "the README lacks " << name;

    // The built-in text stays as scripts know it and names options without
    // their -J. These of the README's it leaves out.
    const std::set<std::string> notBuiltIn = {"-J-h", "-J-fullversion", "-J-Xjarversion", "-J-Xmx", "-J-Xms",
                                              "-J-XX:", "-J-XXsuppressExitMessage", "-J-client"};
    std::set<std::string> builtIn = HelpOptionNames(BuiltInUsageText(), "    ");
    for (const auto &name : readme) {
        std::string bare = name.substr(2);
        EXPECT_NE(builtIn.count(bare), notBuiltIn.count(name)) << name << " in the built-in help";
    }
}

} // namespace
