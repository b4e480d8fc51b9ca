// Shared helpers of the process tests: a runtime image laid out in a
// temporary directory, and one way to run a program with a given environment.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morlan_test {

// Where the build put what the tests lay out (compile definitions).
std::string LauncherBinary();   // the built bin/morlan
std::string SupportLibrary();   // libjli.so
std::string RealJvm();          // the libjvm.so under test, empty when none
std::string RealLibjava();      // its libjava.so
std::string ImageJvm();         // the libjvm.so that build/image links to
std::string ImageLibjava();     // its libjava.so
std::string TestVmDir();        // build/testvm: libjvm.so and its variants
std::string FixtureJar(const std::string &name);  // build/fixtures/<name>.jar
std::string ToolJar();          // the image's lib/zoltorbtools.jar
std::string BuiltImage();       // build/image
std::string SourceDir();
std::string BinaryDir();
std::string CMake();
std::string Python();

bool HaveRealJvm();
// True under CI (CI=true), where every check must run.
bool UnderCi();
// True in a cross build whose programs run under an emulator (the build's
// CMAKE_CROSSCOMPILING_EMULATOR): RunProcess starts the build's programs
// through it, but a launcher under test cannot itself exec another of them.
bool UnderEmulation();
// The shell words that run `program` (itself a shell word, such as "\"$0\"")
// with its own name as argv[0]: through the emulator in a cross build.
std::string ShellRunCommand(const std::string &program);

struct ImageSpec {
    // "real", "testvm", a variant directory name of build/testvm
    // ("nocreate", "xusage", ...), or an absolute libjvm.so path; empty: no library.
    std::string jvm = "testvm";
    std::string vmType = "server";
    std::string jvmCfg = "-server KNOWN\n";
    bool writeJvmCfg = true;
    bool libjava = true;           // lib/i386/libjava.so, the runtime probe
    std::string toolJar;           // installed as lib/zoltorbtools.jar; empty: ToolJar()
    std::string exeRel = "bin/morlan";
    // When set, the home is <temporary directory>/<below>/rt, so that a test
    // can choose the name of a directory above the runtime.
    std::string below;
};

// A runtime image in a fresh temporary directory, removed on destruction.
class Image {
public:
    explicit Image(const ImageSpec &spec = ImageSpec());
    ~Image();
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    const std::string &home() const { return home_; }
    std::string exe() const { return home_ + "/" + exeRel_; }
    std::string path(const std::string &rel) const { return home_ + "/" + rel; }
    // Adds another VM type's library below lib/i386/<type>/libjvm.so.
    void addVm(const std::string &type, const std::string &jvm) const;

private:
    std::string root_;
    std::string home_;
    std::string exeRel_;
};

// An image with no runtime at its top, and what then lays one out below
// its jre/: libjava.so, a jvm.cfg of the server type and the test JVM.
ImageSpec WithoutRuntimeAtTheTop();
void PutRuntimeBelowJre(const Image &image);

using Env = std::map<std::string, std::string>;

struct RunResult {
    int status = -1;          // exit status, or -1 when killed by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A clean environment for the launcher: PATH only, plus what a test adds.
Env BaseEnv();

struct RunOptions {
    std::string cwd;
    int timeoutSeconds = 120;
    std::string argv0;        // default: the program path
    bool passArgv0 = true;    // false: an empty argument vector
    // When set, the child's standard output or error is this file (such as
    // /dev/full) instead of a pipe, and the result's text stays empty.
    std::string outFile;
    std::string errFile;
    // Descriptors the child starts with closed (">&-"), after the two above.
    std::vector<int> closedFds;
    // Standard output a pipe whose reader has gone before the child starts.
    bool outReaderGone = false;
    // Every signal starts at its default action and unblocked, but these.
    std::vector<int> ignoredSignals;
    std::vector<int> blockedSignals;
    // Run on a thread of its own with the child's pid while the harness
    // reads the child's output; joined before the child is waited for.
    std::function<void(pid_t)> whileRunning;
    // Entries added to the environment after it, as given: a name that it
    // defines already, or twice here, is defined that many times.
    std::vector<std::string> extraEnv;
    // A sanitizer's report of a fault inside the JVM library is the run's
    // result, not the test's failure: for tests that count the JVM's own
    // faults.
    bool jvmFaultIsAResult = false;
};

RunResult RunProcess(const std::string &program, const std::vector<std::string> &args,
              const Env &env, const RunOptions &options = RunOptions());

// True for a launcher built with AddressSanitizer.
bool LauncherIsSanitized();

// Makes a run of the launcher with `env` rename `replacement` over `path`
// right after the launcher first opens `path`, as another process could
// between a check and a use (testvm/swaponopen.cpp). The file `log` then
// reads "swapped\n".
void SwapAfterFirstOpen(Env &env, const std::string &path, const std::string &replacement, const std::string &log);

// Makes every open of `path` in a run of the launcher with `env` fail
// (testvm/failopen.cpp).
void FailEveryOpenOf(Env &env, const std::string &path);

// A private temporary directory, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
std::string CanonicalPath(const std::string &path);   // realpath, or the path itself
// The kernel's name for the file at path, links followed, as the launcher
// writes it: "device 08:01 inode 1234".
std::string FileIdentity(const std::string &path);
std::string ReplaceAll(std::string text, const std::string &from, const std::string &to);
// Removes `name` below the directory `dirFd` (AT_FDCWD for a plain path),
// however deep it goes: a tree may be deeper than any one path can spell.
void RemoveAt(int dirFd, const std::string &name);
void WriteFile(const std::string &path, const std::string &content, int mode = 0644);
void MakeDirs(const std::string &path);
void Symlink(const std::string &target, const std::string &link);
std::vector<std::string> Lines(const std::string &text);

// The first options of every JVM option list: the JVM's own text on
// standard error.
extern const std::vector<std::string> kJvmOutputOptions;
// The VM rows of the usage text for a jvm.cfg of "-server KNOWN", as the
// image has by default.
extern const char kServerVmRows[];
// The launcher's built-in usage text (no catalogue), with the rows that the
// known-VM table gives: its VM types and the default.
std::string BuiltInUsageText(const std::string &vmRows = kServerVmRows);
bool Contains(const std::string &text, const std::string &part);

// Writes a jar with Python's zipfile: a manifest of the given main-section
// lines (none at all when `manifest` is empty and `withManifest` is false)
// and the given entries.
void MakeJar(const std::string &path, const std::vector<std::string> &manifestLines,
             const std::map<std::string, std::string> &entries = {}, bool withManifest = true);

// Writes a jar as a signing tool leaves it (make_signed_jar.py): a manifest
// whose main section holds `attributes` and then one digest section per
// entry; the entries of `sourceJar` (none when empty) and `count` generated
// ones.
void MakeSignedJar(const std::string &path, int count, const std::vector<std::string> &attributes,
                   bool manifestStored = false, const std::string &sourceJar = "");

// Values of `key=` lines of a key=value record, in order.
std::vector<std::string> RecordValues(const std::string &record, const std::string &key);
std::optional<std::string> RecordValue(const std::string &record, const std::string &key);
// A record's unescaped values by key, split once: large runs record
// millions of lines.
std::map<std::string, std::vector<std::string>> IndexRecord(const std::string &record);

// The test JVM's record of one run, indexed once.
struct Record {
    std::string text;
    std::map<std::string, std::vector<std::string>> index;

    void load(const std::string &record)
    {
        text = record;
        index = IndexRecord(record);
    }
    std::vector<std::string> values(const std::string &key) const
    {
        auto at = index.find(key);
        return at == index.end() ? std::vector<std::string>{} : at->second;
    }
    // The first value, or "(absent)".
    std::string value(const std::string &key) const
    {
        auto at = index.find(key);
        return at == index.end() ? "(absent)" : at->second.front();
    }
    bool saw(const std::string &key, const std::string &value) const
    {
        for (const auto &v : values(key))
            if (v == value)
                return true;
        return false;
    }
};

// Linux refuses a single argument or environment string above 128 KiB,
// its terminator included.
constexpr size_t kMaxExecString = 131072;

// How many bytes more the C library counts in use after `run` has run 16
// times than before, once 16 runs have settled the blocks it keeps at hand
// for reuse (which it counts as in use): 0 when `run` gives back every block
// it takes, even a small one. Under AddressSanitizer, whose allocator the C
// library never sees, the sanitizer's count of the bytes not freed.
long HeapGrowthOfRepeated(const std::function<void()> &run);

} // namespace morlan_test

// A check that cannot run for want of a package that tools/install-deps
// installs skips, saying why; under CI the want fails the test instead, so
// that CI never passes without the check.
#define MORLAN_SKIP_FOR_WANT_OF(why)                                     \
    do {                                                                 \
        if (morlan_test::UnderCi())                                      \
            GTEST_FAIL() << (why) << " (under CI every check must run)"; \
        GTEST_SKIP() << (why);                                           \
    } while (false)
