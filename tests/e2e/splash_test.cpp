// The splash-screen bridge, seen through a recording double of the splash
// library that the dynamic loader finds through LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.h"

using namespace morlan_test;

namespace {

constexpr int kTimeout = 60;

// 40 bytes of an image, the first 16 of which the double prints in hex.
const std::string kImage = std::string("GIF89a\x01\x00\x01\x00\x80\xff\x00\xfe\x10\x7f", 16) + std::string(24, 'z');
const std::string kImageHead = "4749463839610100010080ff00fe107f";

class Splash : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_ = BaseEnv();
        env_["LD_LIBRARY_PATH"] = TestVmDir() + "/splash";
        env_["TESTVM_SPLASH_RECORD"] = calls();
        env_["TESTVM_RECORD"] = vmRecord();
    }

    std::string calls() const { return tmp_ / "splash.rec"; }
    std::string vmRecord() const { return tmp_ / "vm.rec"; }
    std::string jar() const { return tmp_ / "app.jar"; }

    RunResult Launch(const std::vector<std::string> &args, const Env &env) const
    {
        RunOptions options;
        options.timeoutSeconds = kTimeout;
        return RunProcess(image_.exe(), args, env, options);
    }
    RunResult Launch(const std::vector<std::string> &args) const { return Launch(args, env_); }

    std::vector<std::string> Calls() const { return Lines(ReadFile(calls())); }
    bool LibraryUsed() const { return access(calls().c_str(), F_OK) == 0; }

    // The run went on to the tool, and the JVM saw none of the hand-over
    // variables.
    void ExpectToolRanWithoutHandOver(const RunResult &r) const
    {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string record = ReadFile(vmRecord());
        EXPECT_EQ(RecordValue(record, "main.class"), "com/zolt/jvm/k4/dump/extract/Main") << record;
        EXPECT_EQ(RecordValue(record, "misuse"), std::nullopt);
        EXPECT_TRUE(Contains(record, "\ncreate.env=PATH=")) << record;
        for (const char *name : {"_JAVA_SPLASH_FILE", "_JAVA_SPLASH_JAR", "_JAVA_VERSION_SET"})
            EXPECT_FALSE(Contains(record, "\ncreate.env=" + std::string(name) + "=")) << name;
    }

    TempDir tmp_;
    Image image_;
    Env env_;
};

TEST_F(Splash, ManifestImageIsExtractedFromTheJar)
{
    MakeJar(jar(), {"Main-Class: A", "SplashScreen-Image: images/splash.gif"}, {{"images/splash.gif", kImage}});
    RunResult r = Launch({"-jar", jar()});
    ExpectToolRanWithoutHandOver(r);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SplashInit", "SplashLoadMemory 40 " + kImageHead,
                                                 "SplashSetFileJarName images/splash.gif " + jar()}));
    // Bare, the jar is one of the tool's arguments.
    EXPECT_EQ(RecordValues(ReadFile(vmRecord()), "main.arg"), (std::vector<std::string>{"-e", "-jar", jar()}));
}

TEST_F(Splash, LargeImageArrivesWhole)
{
    std::string image;
    for (int i = 0; i < 300000; i++)
        image += char('a' + i % 23);
    MakeJar(jar(), {"SplashScreen-Image: big.png"}, {{"big.png", image}});
    RunResult r = Launch({"-jar", jar()});
    ExpectToolRanWithoutHandOver(r);
    ASSERT_EQ(Calls().size(), 3u);
    EXPECT_EQ(Calls()[1], "SplashLoadMemory 300000 6162636465666768696a6b6c6d6e6f70");
}

TEST_F(Splash, MissingEntryOnlyNamesTheImage)
{
    MakeJar(jar(), {"Main-Class: A", "SplashScreen-Image: missing.png"}, {{"other.png", kImage}});
    RunResult r = Launch({"-jar", jar()});
    ExpectToolRanWithoutHandOver(r);
    EXPECT_EQ(Calls(), std::vector<std::string>{"SplashSetFileJarName missing.png " + jar()});
}

// A -splash: image is a file, whatever else names an image: a jar's
// manifest, or an inherited jar, any copy of it, which would otherwise be
// searched for the image (here it holds an entry of that name).
TEST_F(Splash, CommandLineImageIsLoadedAsAFile)
{
    MakeJar(jar(), {"Main-Class: A", "SplashScreen-Image: in.gif"}, {{"in.gif", kImage}, {"own.png", kImage}});
    const std::string image = tmp_ / "own.png";
    const struct {
        const char *name;
        std::vector<std::string> args;  // after the -splash: option
        std::vector<std::string> inherited;
        bool copies;  // a name twice, which the emulator cannot pass on
    } cases[] = {
        {"alone", {"core.dmp"}, {}, false},
        {"before a jar whose manifest names an image", {"-jar", jar()}, {}, false},
        {"inherited jar", {"core.dmp"}, {"_JAVA_SPLASH_JAR=" + jar()}, false},
        {"inherited image and jar", {"core.dmp"}, {"_JAVA_SPLASH_FILE=in.gif", "_JAVA_SPLASH_JAR=" + jar()}, false},
        {"inherited jar, before a jar", {"-jar", jar()}, {"_JAVA_SPLASH_JAR=" + jar()}, false},
        {"two copies of an inherited jar", {"core.dmp"}, {"_JAVA_SPLASH_JAR=" + jar(), "_JAVA_SPLASH_JAR=" + jar()},
         true},
    };
    for (const auto &c : cases) {
        if (c.copies && UnderEmulation())
            continue;
        SCOPED_TRACE(c.name);
        unlink(calls().c_str());
        unlink(vmRecord().c_str());
        RunOptions options;
        options.timeoutSeconds = kTimeout;
        options.extraEnv = c.inherited;
        std::vector<std::string> args = {"-splash:" + image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunProcess(image_.exe(), args, env_, options);
        ExpectToolRanWithoutHandOver(r);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"SplashInit", "SplashLoadFile " + image,
                                                     "SplashSetFileJarName " + image + " (null)"}));
        // The image is handed over, not passed on as one of the tool's words.
        std::vector<std::string> toolArgs = {"-e"};
        toolArgs.insert(toolArgs.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(RecordValues(ReadFile(vmRecord()), "main.arg"), toolArgs);
    }
}

TEST_F(Splash, InheritedVariablesAreShownAndNotPassedOn)
{
    // As a re-executing launcher leaves them.
    MakeJar(jar(), {"Main-Class: A"}, {{"in.gif", kImage}});
    Env env = env_;
    env["_JAVA_VERSION_SET"] = "A";
    env["_JAVA_SPLASH_FILE"] = "in.gif";
    env["_JAVA_SPLASH_JAR"] = jar();
    RunResult r = Launch({"core.dmp"}, env);
    ExpectToolRanWithoutHandOver(r);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SplashInit", "SplashLoadMemory 40 " + kImageHead,
                                                 "SplashSetFileJarName in.gif " + jar()}));
}

// Each name twice, as a hand-made environment may hold it: the first copy
// is the one read, and no copy reaches the JVM, the other entries kept in
// their order.
TEST_F(Splash, EveryCopyOfAHandOverVariableIsRemoved)
{
    if (UnderEmulation())
        GTEST_SKIP() << "the emulator rebuilds the program's environment: one copy of each name, the last, "
                        "in reverse order";
    MakeJar(jar(), {"Main-Class: A"}, {{"in.gif", kImage}});
    RunOptions options;
    options.timeoutSeconds = kTimeout;
    options.extraEnv = {"KEEP_1=a",
                        "_JAVA_VERSION_SET=A",
                        "_JAVA_SPLASH_FILE=in.gif",
                        "KEEP_2=b",
                        "_JAVA_SPLASH_JAR=" + jar(),
                        "_JAVA_VERSION_SET=B",
                        "_JAVA_SPLASH_FILE=second.gif",
                        "KEEP_3=c",
                        "_JAVA_SPLASH_JAR=" + jar() + ".second",
                        "KEEP_4=d"};
    RunResult r = RunProcess(image_.exe(), {"core.dmp"}, env_, options);
    ExpectToolRanWithoutHandOver(r);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SplashInit", "SplashLoadMemory 40 " + kImageHead,
                                                 "SplashSetFileJarName in.gif " + jar()}));
    std::vector<std::string> kept;
    for (const auto &entry : RecordValues(ReadFile(vmRecord()), "create.env"))
        if (entry.compare(0, 5, "KEEP_") == 0)
            kept.push_back(entry);
    EXPECT_EQ(kept, (std::vector<std::string>{"KEEP_1=a", "KEEP_2=b", "KEEP_3=c", "KEEP_4=d"}));
}

struct QuietCase {
    const char *name;
    // "<jar>" stands for a jar whose manifest names an image, "<plain>" for one
    // whose manifest names none.
    std::vector<std::string> args;
};

void PrintTo(const QuietCase &c, std::ostream *os) { *os << c.name; }

class SplashQuiet : public Splash, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(SplashQuiet, LeavesTheLibraryUnloaded)
{
    MakeJar(jar(), {"Main-Class: A", "SplashScreen-Image: in.gif"}, {{"in.gif", kImage}});
    MakeJar(tmp_ / "plain.jar", {"Main-Class: A"}, {{"in.gif", kImage}});
    std::vector<std::string> args;
    for (const auto &arg : GetParam().args)
        args.push_back(arg == "<jar>" ? jar() : arg == "<plain>" ? tmp_ / "plain.jar" : arg);
    RunResult r = Launch(args);
    ExpectToolRanWithoutHandOver(r);
    EXPECT_FALSE(LibraryUsed()) << ReadFile(calls());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplashQuiet,
    ::testing::Values(QuietCase{"NoImage", {"core.dmp"}},
                      QuietCase{"HeadlessCommandLine", {"-splash:img.png", "-Djava.awt.headless=true", "core.dmp"}},
                      QuietCase{"HeadlessManifest", {"-Djava.awt.headless=true", "-jar", "<jar>"}},
                      QuietCase{"JarWithoutImage", {"-jar", "<plain>"}},
                      QuietCase{"SplashAfterTheOperand", {"core.dmp", "-splash:img.png"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Behind -J the option would be dropped unseen: it is refused with the form
// that shows the image, and that form does.
TEST_F(Splash, JFormIsRefusedWithTheFormThatWorks)
{
    RunResult refused = Launch({"-J-splash:img.png", "core.dmp"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: -J-splash:img.png is not read behind -J: write -splash:img.png, without -J, before the dump "
              "file\n");
    EXPECT_EQ(RecordValue(ReadFile(vmRecord()), "create.result"), std::nullopt);
    EXPECT_FALSE(LibraryUsed());

    // So does the environment's name for it.
    Env env = env_;
    env["_JAVA_SPLASH_FILE"] = "img.png";
    for (const auto &[args, runEnv] : {std::pair{std::vector<std::string>{"-splash:img.png", "core.dmp"}, env_},
                                       std::pair{std::vector<std::string>{"core.dmp"}, env}}) {
        SCOPED_TRACE(args[0]);
        unlink(calls().c_str());
        unlink(vmRecord().c_str());
        RunResult shown = Launch(args, runEnv);
        ExpectToolRanWithoutHandOver(shown);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"SplashInit", "SplashLoadFile img.png",
                                                     "SplashSetFileJarName img.png (null)"}));
        EXPECT_EQ(RecordValues(ReadFile(vmRecord()), "main.arg"), (std::vector<std::string>{"-e", "core.dmp"}));
    }
}

TEST_F(Splash, NoLibraryAtAllIsNoError)
{
    Env env = env_;
    env.erase("LD_LIBRARY_PATH");
    MakeJar(jar(), {"Main-Class: A", "SplashScreen-Image: in.gif"}, {{"in.gif", kImage}});
    for (const auto &args : std::vector<std::vector<std::string>>{{"-splash:img.png", "core.dmp"}, {"-jar", jar()}}) {
        RunResult r = Launch(args, env);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    EXPECT_FALSE(LibraryUsed());
}

} // namespace
