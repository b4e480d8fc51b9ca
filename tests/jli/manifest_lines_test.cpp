// An agent jar's manifest line by line, as JLI_ManifestIterate reads it,
// against a model of the platform reader's rules (tests/models/manifest_model.h)
// and, on each real JVM, against the platform's reader itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "jli.h"
#include "manifest_model.h"

using namespace std::string_literals;
using manifest_model::Reading;

namespace {

using Main = std::map<std::string, std::string>;

// What JLI_ManifestIterate gives for the manifest, as a reading; a name that
// comes twice is a failure of its own.
Reading Iterate(const morlan_test::TempDir &dir, const std::string &name, const std::string &manifest)
{
    const std::string jar = dir / (name + ".jar");
    morlan_test::WriteFile(jar, manifest_model::StoredJar(manifest));
    struct Seen {
        Main main;
        bool twice = false;
    } seen;
    int result = JLI_ManifestIterate(
        jar.c_str(),
        [](const char *attribute, const char *value, void *state) {
            auto *seen = static_cast<Seen *>(state);
            seen->twice |= !seen->main.emplace(manifest_model::Lower(attribute), value).second;
        },
        &seen);
    EXPECT_FALSE(seen.twice) << name;
    EXPECT_TRUE(result == 0 || (result == -2 && seen.main.empty())) << name << ": " << result;
    Reading reading;
    reading.taken = result == 0;
    reading.main = seen.main;
    return reading;
}

std::string Shown(const Reading &reading)
{
    if (!reading.taken)
        return "refused";
    std::string text = "taken";
    for (const auto &[name, value] : reading.main)
        text += " " + name + "=" + testing::PrintToString(value);
    return text;
}

// Where the reader of an agent's manifest and the platform's reader were
// found to differ, and what the platform makes of each: a last line without
// a line end is not read, nor the attribute that it would continue.
struct Row {
    const char *what;
    std::string manifest;
    bool taken;
    Main main;
};
const Main kAgent = {{"manifest-version", "1.0"}, {"premain-class", "agent.Agent"}};
const std::string kHead = "Manifest-Version: 1.0\r\nPremain-Class: agent.Agent\r\n";
const Row kRows[] = {
    {"an unended blank", kHead + " ", true, {{"manifest-version", "1.0"}}},
    {"an unended continuation", "Premain-Class: t.Agent\n cont", true, {}},
    {"an unended second continuation", "Premain-Class: t.Ag\n ent\n cont", true, {}},
    {"an unended continuation after CR", "X: 1\rPremain-Class: t.Agent\r cont", true, {{"x", "1"}}},
    {"an unended \\x1a", kHead + "\x1a", true, kAgent},
    {"an unended NUL", kHead + "\0"s, true, kAgent},
    {"an unended byte-order mark", kHead + "\xEF\xBB\xBF", true, kAgent},
    {"an unended line without a colon", kHead + "bad", true, kAgent},
    {"an unended header", kHead + "X-S: 1", true, kAgent},
    {"an unended header without its blank", kHead + "X-S:1", true, kAgent},
    {"an unended Premain-Class", "Manifest-Version: 1.0\nPremain-Class: agent.Agent", true, {{"manifest-version", "1.0"}}},
    {"an unended Premain-Class that would replace another",
     "Premain-Class: agent.Agent\npremain-class: agent.Other", true, {{"premain-class", "agent.Agent"}}},
    {"a second Premain-Class whose continuation is unended",
     "Premain-Class: agent.Agent\nPremain-Class: agent.Other\n x", true, {{"premain-class", "agent.Agent"}}},
    // The platform checks a name once its value is whole.
    {"a name with a dot, continued by the unended line", kHead + "A.B: x\r\n y", true, kAgent},
    {"an empty name, continued by the unended line", ": x\n y", true, {}},
    {"a blank before the colon, continued by the unended line", "Premain-Class : agent.Agent\n  two", true, {}},
    {"a name of 71 bytes in a later section, continued by the unended line",
     kHead + "\r\nName: x\r\n" + std::string(71, 'N') + ": x\r\n y", true, kAgent},
    {"an unended line after the main section", kHead + "\r\nbad", true, kAgent},
    {"an unended continuation opening a section", kHead + "\r\n cont", true, kAgent},
    {"an unended Name's continuation", kHead + "\r\nName: x\r\n y", true, kAgent},
    {"an unended line of 511 bytes", kHead + "X: " + std::string(508, 'x'), true, kAgent},
    {"an unended line of 512 bytes", kHead + "X: " + std::string(509, 'x'), false, {}},
    {"an unended continuation of 512 bytes", kHead + " " + std::string(511, 'x'), false, {}},
    {"a main section beyond 4 MiB", [] {
         std::string manifest = kHead;
         while (manifest.size() <= 4u << 20)
             manifest += "X-Line: no empty line follows\r\n";
         return manifest;
     }(), true, {{"manifest-version", "1.0"}, {"premain-class", "agent.Agent"}, {"x-line", "no empty line follows"}}},
    // The platform's value would hold the NUL, which no C string carries:
    // refused on purpose, where the platform names a class that cannot be.
    {"a NUL in Premain-Class", "Premain-Class: agent.A\0gent\n"s, false, {}},
    {"a NUL in a continued value", "Premain-Class: agent.Agent\nX: a\n \0b\n"s, false, {}},
    {"a NUL in a value that a later one replaces", "Premain-Class: agent.A\0gent\npremain-class: agent.Agent\n"s, true,
     {{"premain-class", "agent.Agent"}}},
};

TEST(ManifestLines, WhereThePlatformReadsOtherwise)
{
    morlan_test::TempDir dir;
    int n = 0;
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.what);
        Reading expected{row.taken, row.main};
        EXPECT_EQ(Shown(Iterate(dir, "row" + std::to_string(n++), row.manifest)), Shown(expected));
        EXPECT_EQ(Shown(manifest_model::Iterated(row.manifest)), Shown(expected));
    }
}

// ---- generated manifests ----

const char *const kEnds[] = {"\n", "\r\n", "\r"};

// Lines of every kind the rules tell apart.
const std::vector<std::string> kLines = {
    "Manifest-Version: 1.0", "Premain-Class: agent.Agent", "premain-CLASS: agent.Other", "Boot-Class-Path: b.jar",
    "X-S: 1", "Name: x", "name: y", std::string(70, 'N') + ": 70", std::string(71, 'N') + ": 71", "_-0: odd",
    "A.B: dot", "N\xC3\xA9: x", "Premain-Class:agent.NoBlank", "Premain-Class:  agent.TwoBlanks",
    "Premain-Class:\tagent.Tab", "Premain-Class : agent.Agent", "X-Empty:", "X-Empty: ", "X: a: b", ": no name",
    "bad", "", "", " cont", " ", "  two", " : x", "\t tab", "\x1a", "\0"s, "\xEF\xBB\xBF",
    "\xEF\xBB\xBFManifest-Version: 1.0", "Premain-Class: agent.\xFF\xFE", "Premain-Class: caf\xC3", " \xA9",
    "Premain-Class: agent.A\0gent"s, "X: \x01\x7F\xC0\xAF", "Premain-Cl", " ass: agent.Agent",
};

// A header line of `total` bytes with its line end.
std::string LineOf(const std::string &name, size_t total, const std::string &end)
{
    return name + ": " + std::string(total - name.size() - 2 - end.size(), 'a') + end;
}

std::vector<std::string> Generated()
{
    std::vector<std::string> manifests;
    // Each line as the last one, ended or not, after lines of each end.
    for (const char *end : kEnds) {
        for (const std::string &last : kLines) {
            const std::string head = "Manifest-Version: 1.0"s + end + "Premain-Class: agent.Agent" + end;
            manifests.push_back(head + last);
            manifests.push_back(head + last + end);
            manifests.push_back(head + end + last);
        }
    }
    // Lengths about the 72 bytes a writer wraps at and the 512 the reader
    // takes, ended, unended and continued.
    for (const char *end : kEnds) {
        for (size_t total : {70, 71, 72, 73, 74, 510, 511, 512, 513, 514}) {
            const std::string line = LineOf("Premain-Class", total, end);
            manifests.push_back("Manifest-Version: 1.0"s + end + line + "X: 1" + end);
            manifests.push_back("Manifest-Version: 1.0"s + end + line.substr(0, line.size() - strlen(end)));
            manifests.push_back("Premain-Class: agent.Agent"s + end + "X: 1" + end + " " +
                                std::string(total - 1 - strlen(end), 'c') + end);
            manifests.push_back("Premain-Class: agent.Agent"s + end + end + "Name: x" + end +
                                LineOf("X", total, end));
        }
    }
    // Random runs of those lines, a random end each and the last ended or not.
    std::mt19937 random(27);
    for (int i = 0; i < 2000; i++) {
        std::string manifest;
        const size_t count = 1 + random() % 8;
        for (size_t line = 0; line < count; line++) {
            manifest += kLines[random() % kLines.size()];
            if (line + 1 < count || random() % 2 == 0)
                manifest += kEnds[random() % 3];
        }
        manifests.push_back(manifest);
    }
    return manifests;
}

TEST(ManifestLines, GeneratedManifestsAsTheModelReadsThem)
{
    morlan_test::TempDir dir;
    const std::vector<std::string> manifests = Generated();
    int taken = 0;
    for (size_t i = 0; i < manifests.size(); i++) {
        Reading expected = manifest_model::Iterated(manifests[i]);
        taken += expected.taken;
        EXPECT_EQ(Shown(Iterate(dir, "g" + std::to_string(i), manifests[i])), Shown(expected))
            << testing::PrintToString(manifests[i]);
    }
    // Both verdicts come often enough to mean something.
    EXPECT_GT(taken, 300);
    EXPECT_GT(static_cast<int>(manifests.size()) - taken, 300);
}

// ---- the platform's reader as a third opinion ----

// "name:value" a line, as the platform's side reads a listing.
std::string Listing(const Main &main)
{
    std::string text;
    for (const auto &[name, value] : main)
        text += name + ":" + value + "\n";
    return text;
}

class RealJvmManifestReader : public testing::Test {
protected:
    void SetUp() override
    {
        if (!morlan_test::HaveRealJvm())
            GTEST_SKIP() << "no JVM library under /usr/lib/jvm on this machine";
    }
};

// Each manifest is read by the platform's reader (the fixture
// manifests.Readings on the JVM, through our own JNI host), by
// JLI_ManifestIterate and by the model; the verdicts and every attribute of
// the main section, Premain-Class among them, must agree, but where the
// platform would hand out a NUL.
TEST_F(RealJvmManifestReader, AgreesOnGeneratedManifests)
{
    std::vector<std::string> manifests = Generated();
    for (const Row &row : kRows)
        manifests.push_back(row.manifest);
    morlan_test::TempDir jars;
    morlan_test::TempDir dir;
    std::vector<std::string> names;
    std::map<std::string, Reading> ours;
    for (size_t i = 0; i < manifests.size(); i++) {
        char name[32];
        snprintf(name, sizeof name, "m%05zu", i);
        names.push_back(name);
        ours[name] = Iterate(jars, name, manifests[i]);
        morlan_test::WriteFile(dir / (std::string(name) + ".mf"), manifests[i]);
        if (ours[name].taken)
            morlan_test::WriteFile(dir / (std::string(name) + ".ours"), Listing(ours[name].main));
        Reading model = manifest_model::Read(manifests[i]);
        if (model.taken)
            morlan_test::WriteFile(dir / (std::string(name) + ".model"), Listing(model.main));
    }
    morlan_test::RunResult r = morlan_test::RunProcess(
        JLI_TEST_JAVACOMP,
        {"--jvm", morlan_test::RealJvm(), "--run", morlan_test::FixtureJar("manifests"), "manifests.Readings", dir.path()},
        morlan_test::BaseEnv());
    ASSERT_EQ(r.status, 0) << r.err;
    // name -> kind -> the rest of its line
    std::map<std::string, std::map<std::string, std::string>> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
        size_t blank = line.find(' ');
        size_t next = line.find(' ', blank + 1);
        std::string kind = line.substr(blank + 1, next == std::string::npos ? std::string::npos : next - blank - 1);
        std::string rest = next == std::string::npos ? "" : line.substr(next);
        if (kind == "taken" || kind == "refused") {
            lines[line.substr(0, blank)]["platform"] = kind + rest;
        } else {
            lines[line.substr(0, blank)][kind] = "taken" + rest;
        }
    }
    ASSERT_EQ(lines.size(), manifests.size()) << r.err;
    int platformTaken = 0;
    for (size_t i = 0; i < manifests.size(); i++) {
        std::map<std::string, std::string> &line = lines[names[i]];
        SCOPED_TRACE(names[i] + ": " + testing::PrintToString(manifests[i]));
        const std::string platform = line["platform"];
        platformTaken += platform != "refused";
        EXPECT_EQ(line.count("model") ? line["model"] : "refused", platform) << "the model";
        // The one difference on purpose: a value with a NUL is refused.
        const bool nul = manifest_model::Read(manifests[i]).taken && !manifest_model::Iterated(manifests[i]).taken;
        EXPECT_EQ(line.count("ours") ? line["ours"] : "refused", nul ? "refused" : platform) << "JLI_ManifestIterate";
    }
    EXPECT_GT(platformTaken, 300);
}

} // namespace
