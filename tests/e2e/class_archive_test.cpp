// The archive of the tool's classes: bin/morlan-archive makes it on the
// machine's JVM, the launcher passes it only to the runtime and jar it was
// made with, a stale one changes nothing a user sees, and one that another
// user could have written is refused. The checks of the launcher alone run
// on the test JVM, with a stand-in archive under the name the launcher
// looks for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "harness.h"

using namespace morlan_test;
namespace fs = std::filesystem;

namespace {

std::string SampleDump() { return SourceDir() + "/java/sample/core.dmp"; }

// A file's identity as bin/morlan-archive names it: `stat -L -c %d.%i.%s.%.9Y`.
std::string Identity(const std::string &path)
{
    struct stat sb {};
    if (stat(path.c_str(), &sb) != 0)
        return "none";
    char text[128];
    snprintf(text, sizeof text, "%llu.%llu.%lld.%lld.%09ld", static_cast<unsigned long long>(sb.st_dev),
             static_cast<unsigned long long>(sb.st_ino), static_cast<long long>(sb.st_size),
             static_cast<long long>(sb.st_mtim.tv_sec), static_cast<long>(sb.st_mtim.tv_nsec));
    return text;
}

// The archive's path in an image, for its JVM library and jar.
std::string ArchivePath(const Image &image, const std::string &suffix)
{
    return image.path("lib/archive/" + Identity(image.path("lib/i386/server/libjvm.so")) + "-" +
                      Identity(image.path("lib/zoltorbtools.jar")) + suffix);
}

// The files of a directory, dot files too; none when it is missing.
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    return names;
}

Env TraceEnv()
{
    Env env = BaseEnv();
    env["_JAVA_LAUNCHER_DEBUG"] = "1";
    return env;
}

// The image's lib/zoltorbtools.jar as a file of its own, which a test may
// change.
void OwnJar(const Image &image)
{
    fs::remove(image.path("lib/zoltorbtools.jar"));
    fs::copy_file(ToolJar(), image.path("lib/zoltorbtools.jar"));
}

// ---- the launcher's checks, on the test JVM ------------------------------

// The trace's line of option `index`, counted after the JVM's output options
// that lead the list.
std::string OptionLine(size_t index, const std::string &text)
{
    char line[64];
    snprintf(line, sizeof line, "    option[%2zu] = '", index + kJvmOutputOptions.size());
    return line + text;
}

class ClassArchiveChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = std::make_unique<Image>();
        MakeDirs(image_->path("lib/archive"));
        chmod(image_->path("lib/archive").c_str(), 0755);
        archive_ = ArchivePath(*image_, ".jsa");
        WriteFile(archive_, "stand-in");
    }
    RunResult Run(const std::vector<std::string> &args = {"core.dmp"})
    {
        return RunProcess(image_->exe(), args, TraceEnv());
    }
    std::unique_ptr<Image> image_;
    std::string archive_;
};

TEST_F(ClassArchiveChecks, AnArchiveForThisRuntimeAndJarIsPassedWithItsLoggingOff)
{
    RunResult r = Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Class archive: " + archive_ + "\n")) << r.out;
    // After the launcher's own options and the user's, before its properties.
    EXPECT_TRUE(Contains(r.out, OptionLine(2, "-Xms8m'\n") + OptionLine(3, "-XX:SharedArchiveFile=" + archive_ + "'\n") +
                                    OptionLine(4, "-Xlog:cds*=off'\n") + OptionLine(5, "-Xlog:cds*=off:stderr'\n") +
                                    OptionLine(6, "-Dtev.java.command=")))
        << r.out;

    // The cache form takes the cache's option and its own logging too.
    ASSERT_EQ(rename(archive_.c_str(), ArchivePath(*image_, ".aot").c_str()), 0);
    r = Run();
    EXPECT_TRUE(Contains(r.out, OptionLine(3, "-XX:AOTCache=" + ArchivePath(*image_, ".aot") + "'\n") +
                                    OptionLine(4, "-Xlog:cds*=off,aot*=off'\n") +
                                    OptionLine(5, "-Xlog:cds*=off,aot*=off:stderr'\n")))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "SharedArchiveFile")) << r.out;
}

TEST_F(ClassArchiveChecks, WithoutAnArchiveTheOptionsAreTodays)
{
    std::string withArchive = Run().out;
    ASSERT_EQ(unlink(archive_.c_str()), 0);
    RunResult r = Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "No class archive for this runtime and jar in " + image_->path("lib/archive")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, OptionLine(2, "-Xms8m'\n") + OptionLine(3, "-Dtev.java.command="))) << r.out;
    EXPECT_FALSE(Contains(r.out, "-Xlog:cds")) << r.out;
    EXPECT_TRUE(Contains(withArchive, "-Xlog:cds")) << withArchive;

    // Nor with an archive made for another jar or another JVM library.
    WriteFile(image_->path("lib/archive/" + Identity(image_->path("lib/i386/server/libjvm.so")) + "-" +
                           Identity(SupportLibrary()) + ".jsa"),
              "");
    WriteFile(image_->path("lib/archive/" + Identity(SupportLibrary()) + "-" +
                           Identity(image_->path("lib/zoltorbtools.jar")) + ".aot"),
              "");
    r = Run();
    EXPECT_FALSE(Contains(r.out, "SharedArchiveFile") || Contains(r.out, "AOTCache")) << r.out;
}

// An archive is code the JVM runs: one that another user could have
// written, or put there, is refused and named in the trace.
TEST_F(ClassArchiveChecks, AnArchiveAnotherUserCouldHaveWrittenIsRefused)
{
    struct Case {
        const char *name;
        std::function<bool(const std::string &archive, const std::string &dir)> spoil;
        bool dirNamed;
        const char *reason;
    };
    const std::string dir = image_->path("lib/archive");
    const Case cases[] = {
        {"group-writable", [](auto &a, auto &) { return chmod(a.c_str(), 0664) == 0; }, false,
         "writable by its group or others"},
        {"world-writable", [](auto &a, auto &) { return chmod(a.c_str(), 0646) == 0; }, false,
         "writable by its group or others"},
        {"directory group-writable", [](auto &, auto &d) { return chmod(d.c_str(), 0775) == 0; }, true,
         "writable by its group or others"},
        {"directory world-writable, sticky", [](auto &, auto &d) { return chmod(d.c_str(), 01777) == 0; }, true,
         "writable by its group or others"},
        {"another user's", [](auto &a, auto &) { return geteuid() == 0 && chown(a.c_str(), 65534, 65534) == 0; },
         false, "owned by another user"},
        {"another user's directory",
         [](auto &, auto &d) { return geteuid() == 0 && chown(d.c_str(), 65534, 65534) == 0; }, true,
         "owned by another user"},
        {"a link", [](auto &a, auto &) { return rename(a.c_str(), (a + ".real").c_str()) == 0 &&
                                                   symlink((a + ".real").c_str(), a.c_str()) == 0; },
         false, "not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        if (chown(dir.c_str(), geteuid(), getegid()) != 0)
            FAIL() << "cannot give " << dir << " back";
        unlink(archive_.c_str());
        unlink((archive_ + ".real").c_str());
        WriteFile(archive_, "stand-in");
        if (!c.spoil(archive_, dir)) {
            std::printf("skipped %s: cannot give the file to another user\n", c.name);
            continue;
        }
        RunResult r = Run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, std::string("Class archive refused: ") + (c.dirNamed ? dir : archive_) +
                                        " is " + c.reason + "\n"))
            << r.out;
        EXPECT_FALSE(Contains(r.out, "SharedArchiveFile")) << r.out;
        EXPECT_FALSE(Contains(r.out, "-Xlog:cds")) << r.out;
    }
}

// Options that choose the class path or the JVM's class data: the user's
// choice stands, and the archive (made for the tool's class path) is left
// out. bin/morlan-archive's own runs are among them.
TEST_F(ClassArchiveChecks, OptionsThatChooseClassDataOrAClassPathLeaveItOut)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-J-Xshare:off", "core.dmp"},
        {"-J-XX:SharedArchiveFile=/elsewhere.jsa", "core.dmp"},
        {"-J-XX:ArchiveClassesAtExit=/tmp/new.jsa", "core.dmp"},
        {"-J-XX:DumpLoadedClassList=/tmp/classes", "core.dmp"},
        {"-J-XX:AOTMode=record", "-J-XX:AOTConfiguration=/tmp/c", "core.dmp"},
        {"-J-XX:AOTCache=/elsewhere.aot", "core.dmp"},
        {"-J-Xlog:cds", "core.dmp"},
        {"-J-Xlog:class+load,aot=info:stderr", "core.dmp"},
        {"-J-cp", "-J" + image_->path("lib"), "core.dmp"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        RunResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, "No class archive: the options choose the class path or class data\n")) << r.out;
        EXPECT_FALSE(Contains(r.out, "= '-XX:SharedArchiveFile=" + archive_)) << r.out;
        EXPECT_FALSE(Contains(r.out, "-Xlog:cds*")) << r.out;
    }
}

// ---- the command and the machine's JVM -----------------------------------

// The runtime's feature release, from its release file.
int FeatureRelease(const std::string &jvm)
{
    std::string release = ReadFile(fs::canonical(jvm).parent_path().parent_path().parent_path() / "release");
    size_t at = release.find("JAVA_VERSION=\"");
    return at == std::string::npos ? 0 : std::atoi(release.c_str() + at + 14);
}

class RealJvmClassArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveRealJvm())
            GTEST_SKIP() << "no JVM library under /usr/lib/jvm on this machine";
        if (UnderEmulation())
            GTEST_SKIP() << "bin/morlan-archive runs the launcher itself, which only the emulator can run here";
        ImageSpec spec;
        spec.jvm = "real";
        image_ = std::make_unique<Image>(spec);
        Install(*image_);
        suffix_ = FeatureRelease(RealJvm()) >= 25 ? ".aot" : ".jsa";
        today_ = RunProcess(image_->exe(), {SampleDump()}, BaseEnv());
        ASSERT_EQ(today_.status, 0) << today_.err;
    }
    // The command and its training dump, as the build lays them out.
    static void Install(const Image &image)
    {
        fs::copy_file(BuiltImage() + "/bin/morlan-archive", image.path("bin/morlan-archive"));
        fs::copy_file(BuiltImage() + "/lib/training.dmp", image.path("lib/training.dmp"));
    }
    RunResult MakeArchive(const Image &image)
    {
        return RunProcess(image.path("bin/morlan-archive"), {}, BaseEnv());
    }
    // The source of the tool's main class in a run with the class-loading log.
    std::string MainClassSource(const Image &image)
    {
        RunResult r = RunProcess(image.exe(), {"-J-Xlog:class+load=info", SampleDump()}, BaseEnv());
        for (const std::string &line : Lines(r.out))
            if (Contains(line, " com.zolt.jvm.k4.dump.extract.Main source: "))
                return line.substr(line.find(" source: ") + 9);
        return "not loaded: " + r.out + r.err;
    }
    // A run's output is today's, byte for byte, and it says nothing more.
    void ExpectToday(const Image &image)
    {
        RunResult r = RunProcess(image.exe(), {SampleDump()}, BaseEnv());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, today_.out);
        EXPECT_EQ(r.err, "");
    }
    std::unique_ptr<Image> image_;
    std::string suffix_;
    RunResult today_;
};

TEST_F(RealJvmClassArchive, TheCommandMakesTheArchiveAndTheToolsClassesComeFromIt)
{
    EXPECT_NE(MainClassSource(*image_), "shared objects file");
    RunResult made = MakeArchive(*image_);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out + made.err, "");
    // One archive, of this release's form, and nothing else left behind.
    EXPECT_EQ(Entries(image_->path("lib/archive")), std::vector<std::string>{fs::path(ArchivePath(*image_, suffix_))
                                                                                  .filename()
                                                                                  .string()});
    struct stat sb {};
    ASSERT_EQ(stat(ArchivePath(*image_, suffix_).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 022, 0u);

    std::string source = MainClassSource(*image_);
    EXPECT_TRUE(source == "shared objects file" || source == "shared objects file (top)") << source;
    ExpectToday(*image_);

    // Made again, it replaces the one before.
    made = MakeArchive(*image_);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(Entries(image_->path("lib/archive")).size(), 1u);
    // --remove takes it and the directory away.
    EXPECT_EQ(RunProcess(image_->path("bin/morlan-archive"), {"--remove"}, BaseEnv()).status, 0);
    EXPECT_FALSE(fs::exists(image_->path("lib/archive")));
    ExpectToday(*image_);
}

// The jar changed after the archive was made: the launcher offers the old
// archive no more, and even offered under the new jar's name the JVM
// takes nothing from it that shows.
TEST_F(RealJvmClassArchive, AnArchiveMadeForAnotherJarChangesNothing)
{
    OwnJar(*image_);
    ASSERT_EQ(MakeArchive(*image_).status, 0);
    const std::string old = ArchivePath(*image_, suffix_);
    ASSERT_TRUE(fs::exists(old));
    // The same classes, written anew: another inode and, a second apart at
    // least, another modification time, which the JVM compares too.
    std::string jar = ReadFile(image_->path("lib/zoltorbtools.jar"));
    fs::remove(image_->path("lib/zoltorbtools.jar"));
    WriteFile(image_->path("lib/zoltorbtools.jar"), jar);
    const struct timespec aDayBefore[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, image_->path("lib/zoltorbtools.jar").c_str(), aDayBefore, 0), 0);
    ExpectToday(*image_);
    EXPECT_NE(MainClassSource(*image_), "shared objects file (top)");

    ASSERT_EQ(rename(old.c_str(), ArchivePath(*image_, suffix_).c_str()), 0);
    RunResult r = RunProcess(image_->exe(), {SampleDump()}, TraceEnv());
    EXPECT_TRUE(Contains(r.out, "Class archive: " + ArchivePath(*image_, suffix_))) << r.out;
    ExpectToday(*image_);
}

// The runtime's base archive made anew after the tool's archive: a runtime
// of symbolic links to the machine's, but for its own copy of the JVM
// library and its own base archive.
TEST_F(RealJvmClassArchive, AnArchiveOverAChangedBaseArchiveChangesNothing)
{
    TempDir dir;
    const fs::path real = fs::canonical(RealJvm()).parent_path().parent_path().parent_path();
    const fs::path runtime = fs::path(dir.path()) / "runtime";
    RunResult copied = RunProcess("/bin/cp", {"-rs", real.string(), runtime.string()}, BaseEnv());
    ASSERT_EQ(copied.status, 0) << copied.err;
    fs::remove(runtime / "lib/server/libjvm.so");
    fs::copy_file(real / "lib/server/libjvm.so", runtime / "lib/server/libjvm.so");

    ImageSpec spec;
    spec.jvm = (runtime / "lib/server/libjvm.so").string();
    spec.libjava = false;
    Image image(spec);
    Symlink((runtime / "lib/libjava.so").string(), image.path("lib/i386/libjava.so"));
    Install(image);
    ASSERT_EQ(MakeArchive(image).status, 0);
    const std::string archive = ArchivePath(image, suffix_);
    ASSERT_TRUE(fs::exists(archive));
    std::string source = MainClassSource(image);
    EXPECT_TRUE(source == "shared objects file" || source == "shared objects file (top)") << source;

    // A base archive of a single class, in place of the runtime's.
    WriteFile(dir / "classes.txt", "java/lang/Object\n");
    fs::remove(runtime / "lib/server/classes.jsa");
    RunResult dumped = RunProcess(image.exe(),
                                  {"-J-Xshare:dump", "-J-XX:SharedClassListFile=" + dir / "classes.txt",
                                   "-J-XX:SharedArchiveFile=" + (runtime / "lib/server/classes.jsa").string(),
                                   SampleDump()},
                                  BaseEnv());
    ASSERT_TRUE(fs::exists(runtime / "lib/server/classes.jsa")) << dumped.out << dumped.err;
    ASSERT_TRUE(fs::exists(archive));
    ExpectToday(image);
    // Neither form rests on the base archive: the tool's is still used.
    EXPECT_EQ(MainClassSource(image), "shared objects file");
}

// An archive that the JVM refuses, under the name the launcher looks for:
// on 25 a cache cut short, as a full disk leaves one; on 17 a dynamic
// archive of the classes outside the runtime's own, made before the jar
// changed. The JVM says so, on standard output unless its class-data
// logging is off, and runs on without it.
TEST_F(RealJvmClassArchive, AnArchiveTheJvmRefusesChangesNothing)
{
    OwnJar(*image_);
    const std::string jar = image_->path("lib/zoltorbtools.jar");
    std::string refused;
    if (suffix_ == ".aot") {
        ASSERT_EQ(MakeArchive(*image_).status, 0);
        refused = ReadFile(ArchivePath(*image_, suffix_));
        refused.resize(refused.size() / 10);
    } else {
        TempDir dir;
        RunResult made = RunProcess(image_->exe(), {"-J-XX:ArchiveClassesAtExit=" + dir / "top.jsa", SampleDump()},
                                    BaseEnv());
        ASSERT_EQ(made.status, 0) << made.err;
        refused = ReadFile(dir / "top.jsa");
        std::string classes = ReadFile(jar);
        fs::remove(jar);
        WriteFile(jar, classes);
        const struct timespec aDayBefore[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, jar.c_str(), aDayBefore, 0), 0);
    }
    MakeDirs(image_->path("lib/archive"));
    WriteFile(ArchivePath(*image_, suffix_), refused);
    RunResult r = RunProcess(image_->exe(), {SampleDump()}, TraceEnv());
    EXPECT_TRUE(Contains(r.out, "Class archive: " + ArchivePath(*image_, suffix_))) << r.out;
    ExpectToday(*image_);
    EXPECT_NE(MainClassSource(*image_), "shared objects file (top)");
}

// A failure to make the archive is one line and status 1, and leaves no
// archive: here a runtime that will not start.
TEST(ClassArchiveCommand, ARuntimeThatWillNotStartIsOneLineAndNoArchive)
{
    ImageSpec spec;
    spec.jvm = "nocreate";
    Image image(spec);
    fs::copy_file(BuiltImage() + "/bin/morlan-archive", image.path("bin/morlan-archive"));
    fs::copy_file(BuiltImage() + "/lib/training.dmp", image.path("lib/training.dmp"));
    RunResult r = RunProcess(image.path("bin/morlan-archive"), {}, BaseEnv());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(Contains(r.err, "morlan-archive: no archive made: the training run failed: ")) << r.err;
    EXPECT_EQ(Entries(image.path("lib/archive")), std::vector<std::string>{});

    // No tool jar: said before anything runs.
    fs::remove(image.path("lib/zoltorbtools.jar"));
    r = RunProcess(image.path("bin/morlan-archive"), {}, BaseEnv());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morlan-archive: no archive made: no tool jar at " + image.path("lib/zoltorbtools.jar") + "\n");
}

} // namespace
