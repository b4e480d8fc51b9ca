#include "harness.h"
#include "emulator.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace morlan_test {

std::string LauncherBinary() { return MORLAN_TEST_LAUNCHER; }
std::string SupportLibrary() { return MORLAN_TEST_JLI; }
std::string ImageJvm() { return MORLAN_TEST_REAL_JVM; }
std::string ImageLibjava() { return MORLAN_TEST_REAL_LIBJAVA; }

// CTest runs the real-JVM tests once per runtime of the machine and names
// that run's library in MORLAN_TEST_JVM; a test run by hand gets the image's.
std::string RealJvm()
{
    const char *jvm = getenv("MORLAN_TEST_JVM");
    return jvm != nullptr && *jvm != '\0' ? jvm : ImageJvm();
}

// The runtime's libjava.so sits in lib/, beside the VM type's directory.
std::string RealLibjava()
{
    const char *jvm = getenv("MORLAN_TEST_JVM");
    if (jvm == nullptr || *jvm == '\0')
        return ImageLibjava();
    return (fs::path(jvm).parent_path().parent_path() / "libjava.so").string();
}
std::string TestVmDir() { return MORLAN_TEST_TESTVM_DIR; }
std::string FixtureJar(const std::string &name) { return std::string(MORLAN_TEST_FIXTURES_DIR) + "/" + name + ".jar"; }
std::string ToolJar() { return MORLAN_TEST_TOOL_JAR; }
std::string BuiltImage() { return MORLAN_TEST_IMAGE; }
std::string SourceDir() { return MORLAN_TEST_SOURCE_DIR; }
std::string BinaryDir() { return MORLAN_TEST_BINARY_DIR; }
std::string CMake() { return MORLAN_TEST_CMAKE; }
std::string Python() { return MORLAN_TEST_PYTHON; }

bool UnderEmulation() { return kEmulator[0] != nullptr; }

#if defined(__aarch64__)
static constexpr uint16_t kOwnMachine = EM_AARCH64;
#elif defined(__x86_64__)
static constexpr uint16_t kOwnMachine = EM_X86_64;
#else
static constexpr uint16_t kOwnMachine = EM_386;
#endif

// A program of the test's own ELF class and machine runs through the
// emulator; the host's own programs (Python, unzip, scripts) run as they are.
static bool NeedsEmulator(const std::string &program)
{
    if (!UnderEmulation())
        return false;
    Elf64_Ehdr header; // e_ident and e_machine lie at the same offsets in both classes
    FILE *f = fopen(program.c_str(), "rb");
    if (f == nullptr)
        return false;
    bool read = fread(&header, 1, offsetof(Elf64_Ehdr, e_version), f) == offsetof(Elf64_Ehdr, e_version);
    fclose(f);
    return read && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32) &&
           header.e_machine == kOwnMachine;
}

// Room for command lines of several megabytes.
static constexpr rlim_t kChildStack = 256L << 20;

// The emulator's command up to the program, which it runs as `argv0`.
static std::vector<std::string> EmulatorWords(const std::string &argv0)
{
    std::vector<std::string> words;
    for (const char *const *word = kEmulator; *word != nullptr; word++)
        words.push_back(*word);
    words.insert(words.end(), {"-0", argv0});
    return words;
}

static std::string ShellQuoted(const std::string &word)
{
    return "'" + ReplaceAll(word, "'", "'\\''") + "'";
}

std::string ShellRunCommand(const std::string &program)
{
    if (!UnderEmulation())
        return program;
    std::string command;
    for (const char *const *word = kEmulator; *word != nullptr; word++)
        command += ShellQuoted(*word) + " ";
    return command + "-0 " + program + " " + program;
}

bool HaveRealJvm()
{
    return !RealJvm().empty() && access(RealJvm().c_str(), R_OK) == 0;
}

bool UnderCi()
{
    const char *ci = getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool LauncherIsSanitized()
{
    return Contains(ReadFile(LauncherBinary()), "__asan_init");
}

// The preload of testvm/<name>/lib<name>.so for a run of the launcher.
static void Preload(Env &env, const std::string &name)
{
    env["LD_PRELOAD"] = TestVmDir() + "/" + name + "/lib" + name + ".so";
    // The sanitizer's runtime would otherwise insist on coming first.
    if (LauncherIsSanitized()) {
        const char *options = getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
    }
}

void SwapAfterFirstOpen(Env &env, const std::string &path, const std::string &replacement, const std::string &log)
{
    Preload(env, "swaponopen");
    env["SWAP_ON_OPEN_PATH"] = path;
    env["SWAP_ON_OPEN_WITH"] = replacement;
    env["SWAP_ON_OPEN_LOG"] = log;
}

void FailEveryOpenOf(Env &env, const std::string &path)
{
    Preload(env, "failopen");
    env["FAILOPEN_PATH"] = path;
}

static void Fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "test harness: %s %s: %s\n", what, detail.c_str(), strerror(errno));
    abort();
}

void MakeDirs(const std::string &path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        Fail("cannot create", path);
}

void Symlink(const std::string &target, const std::string &link)
{
    MakeDirs(fs::path(link).parent_path());
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
        Fail("cannot link", link);
}

std::string ReadFile(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

std::string FileIdentity(const std::string &path)
{
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        Fail("cannot stat", path);
    char text[80];
    snprintf(text, sizeof text, "device %02x:%02x inode %llu", major(sb.st_dev), minor(sb.st_dev),
             static_cast<unsigned long long>(sb.st_ino));
    return text;
}

std::string CanonicalPath(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void RemoveAt(int dirFd, const std::string &name)
{
    if (unlinkat(dirFd, name.c_str(), 0) == 0)
        return;
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    std::vector<std::string> entries;
    for (struct dirent *e; (e = readdir(dir)) != nullptr;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            entries.push_back(e->d_name);
    for (const auto &entry : entries)
        RemoveAt(dirfd(dir), entry);
    closedir(dir);
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

void WriteFile(const std::string &path, const std::string &content, int mode)
{
    MakeDirs(fs::path(path).parent_path());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        Fail("cannot write", path);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            Fail("cannot write", path);
        done += size_t(n);
    }
    fchmod(fd, mode);
    close(fd);
}

static void CopyExecutable(const std::string &from, const std::string &to)
{
    WriteFile(to, ReadFile(from), 0755);
}

static std::string NewTempPath()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morlan-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        Fail("cannot make temporary directory", pattern);
    return buf.data();
}

TempDir::TempDir() : path_(NewTempPath()) {}

TempDir::~TempDir()
{
    RemoveAt(AT_FDCWD, path_);
}

static std::string JvmLibraryFor(const std::string &jvm)
{
    if (jvm == "real")
        return RealJvm();
    if (jvm == "testvm")
        return TestVmDir() + "/libjvm.so";
    if (!jvm.empty() && jvm[0] == '/')
        return jvm;
    return TestVmDir() + "/" + jvm + "/libjvm.so";
}

ImageSpec WithoutRuntimeAtTheTop()
{
    ImageSpec spec;
    spec.libjava = false;
    spec.writeJvmCfg = false;
    spec.jvm = "";
    return spec;
}

void PutRuntimeBelowJre(const Image &image)
{
    WriteFile(image.path("jre/lib/i386/libjava.so"), "");
    WriteFile(image.path("jre/lib/i386/jvm.cfg"), "-server KNOWN\n");
    Symlink(TestVmDir() + "/libjvm.so", image.path("jre/lib/i386/server/libjvm.so"));
}

Image::Image(const ImageSpec &spec)
    : root_(NewTempPath()), home_(spec.below.empty() ? root_ : root_ + "/" + spec.below + "/rt"), exeRel_(spec.exeRel)
{
    CopyExecutable(LauncherBinary(), exe());
    Symlink(SupportLibrary(), path("lib/i386/jli/libjli.so"));
    if (spec.writeJvmCfg)
        WriteFile(path("lib/i386/jvm.cfg"), spec.jvmCfg);
    if (!spec.jvm.empty())
        addVm(spec.vmType, spec.jvm);
    if (spec.libjava) {
        if (spec.jvm == "real" && !RealLibjava().empty())
            Symlink(RealLibjava(), path("lib/i386/libjava.so"));
        else
            WriteFile(path("lib/i386/libjava.so"), "");
    }
    std::string jar = spec.toolJar.empty() ? ToolJar() : spec.toolJar;
    if (jar != "none")
        Symlink(jar, path("lib/zoltorbtools.jar"));
}

void Image::addVm(const std::string &type, const std::string &jvm) const
{
    Symlink(JvmLibraryFor(jvm), path("lib/i386/" + type + "/libjvm.so"));
}

Image::~Image()
{
    RemoveAt(AT_FDCWD, root_);
}

Env BaseEnv()
{
    Env env{{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    // The mutation check's coverage map gives each test its own counts.
    for (const char *name : {"GCOV_PREFIX", "GCOV_PREFIX_STRIP"}) {
        if (const char *value = getenv(name))
            env[name] = value;
    }
    return env;
}

// The test's own environment, for helper programs such as Python.
static Env InheritedEnv()
{
    Env env;
    for (char **e = environ; *e != nullptr; e++) {
        const char *eq = strchr(*e, '=');
        if (eq != nullptr)
            env[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    return env;
}

static void ReadInto(int fd, std::string &sink, bool &open)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        sink.append(buf, size_t(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

static const char *const kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// A sanitizer report fails the test even where the test accepts any status.
static void ExpectNoSanitizerReport(const std::string &program, const std::string &err, bool jvmFaultIsAResult)
{
    if (jvmFaultIsAResult && Contains(err, "SUMMARY: AddressSanitizer: SEGV (") &&
        Contains(err.substr(err.find("SUMMARY: AddressSanitizer: SEGV (")), "/libjvm.so+"))
        return;
    for (const char *mark : {"SUMMARY: AddressSanitizer:", "SUMMARY: LeakSanitizer:", ": runtime error: "}) {
        if (Contains(err, mark)) {
            ADD_FAILURE() << program << " reported a fault:\n" << err;
            return;
        }
    }
}

// The sanitizer runtime's own note, at start-up, that the executable's link
// is too long to read: tests of such paths compare the launcher's output.
static void DropSanitizerNotes(std::string &err)
{
    static const std::string note = "==WARNING: reading executable name failed with errno ";
    size_t at;
    while ((at = err.find(note)) != std::string::npos) {
        size_t start = err.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, 2, "==") != 0)
            return;
        err.erase(start, end - start);
    }
}

// In the child: opens `path` (when given) as descriptor `fd`.
static bool RedirectTo(const std::string &path, int fd)
{
    if (path.empty())
        return true;
    int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (opened < 0)
        return false;
    bool done = dup2(opened, fd) == fd;
    close(opened);
    return done;
}

// In the child: the descriptors and signal state the options ask for. A
// signal the test process ignores would stay ignored across exec.
static bool SetUpChild(const RunOptions &options)
{
    if (!RedirectTo(options.outFile, 1) || !RedirectTo(options.errFile, 2))
        return false;
    for (int fd : options.closedFds)
        close(fd);
    if (options.outReaderGone) {
        int gone[2];
        if (pipe(gone) != 0 || dup2(gone[1], 1) != 1)
            return false;
        close(gone[0]);
        close(gone[1]);
    }
    for (int sig = 1; sig < NSIG; sig++)
        signal(sig, SIG_DFL);
    for (int sig : options.ignoredSignals)
        signal(sig, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : options.blockedSignals)
        sigaddset(&mask, sig);
    return sigprocmask(SIG_SETMASK, &mask, nullptr) == 0;
}

RunResult RunProcess(const std::string &program, const std::vector<std::string> &args,
              const Env &env, const RunOptions &options)
{
    // A sanitized child reports, and finds its suppressions, only with the
    // test's own sanitizer options, whatever environment the test gives it.
    Env childEnv = env;
    for (const char *name : kSanitizerVariables)
        if (const char *value = getenv(name))
            childEnv.emplace(name, value);
    std::vector<std::string> envStrings;
    for (const auto &[key, value] : childEnv)
        envStrings.push_back(key + "=" + value);
    envStrings.insert(envStrings.end(), options.extraEnv.begin(), options.extraEnv.end());
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string argv0 = options.argv0.empty() ? program : options.argv0;
    std::string execPath = program;
    std::vector<std::string> emulatorWords;
    if (NeedsEmulator(program)) {
        // The emulator sets the program's argv[0]; it cannot give it none.
        if (!options.passArgv0)
            ADD_FAILURE() << "an empty argument vector cannot reach a program under emulation";
        emulatorWords = EmulatorWords(argv0);
        emulatorWords.push_back(program);
        execPath = emulatorWords.front();
    }
    std::vector<char *> argv;
    for (auto &word : emulatorWords)
        argv.push_back(word.data());
    if (options.passArgv0 && emulatorWords.empty())
        argv.push_back(argv0.data());
    std::vector<std::string> argCopies(args);
    for (auto &s : argCopies)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // Close-on-exec: a child that another thread starts meanwhile must not
    // hold this child's output open.
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        Fail("cannot make pipes for", program);

    pid_t pid = fork();
    if (pid < 0)
        Fail("cannot fork for", program);
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        if (!SetUpChild(options))
            _exit(126);
        struct rlimit stack = {kChildStack, kChildStack};
        setrlimit(RLIMIT_STACK, &stack);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        execve(execPath.c_str(), argv.data(), envp.data());
        fprintf(stderr, "test harness: cannot run %s: %s\n", program.c_str(), strerror(errno));
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    std::thread beside;
    if (options.whileRunning)
        beside = std::thread(options.whileRunning, pid);

    RunResult result;
    bool outOpen = true, errOpen = true;
    time_t deadline = time(nullptr) + options.timeoutSeconds;
    while (outOpen || errOpen) {
        struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        int ready = poll(fds, 2, 1000);
        if (ready > 0) {
            if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                ReadInto(outPipe[0], result.out, outOpen);
            if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                ReadInto(errPipe[0], result.err, errOpen);
        }
        if (time(nullptr) > deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (beside.joinable())
        beside.join();

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    ExpectNoSanitizerReport(program, result.err, options.jvmFaultIsAResult);
    DropSanitizerNotes(result.err);
    return result;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

const std::vector<std::string> kJvmOutputOptions = {"-XX:+DisplayVMOutputToStderr", "-Xlog:disable",
                                                    "-Xlog:all=warning:stderr"};

const char kServerVmRows[] = "    -server\t  to select the \"server\" VM\n"
                             "                  The default VM is server.\n"
                             "                  \n";

std::string BuiltInUsageText(const std::string &vmRows)
{
    return "Usage: java [-options] class [args...]\n"
           "           (to execute a class)\n"
           "   or  java [-options] -jar jarfile [args...]\n"
           "           (to execute a jar file)\n"
           "\n"
           "where options include:\n"
           "    -d32          use a 32-bit data model if available\n"
           "\n"
           "    -d64          use a 64-bit data model if available\n" +
           vmRows +
           "    -cp <class search path of directories and zip/jar files>\n"
           "    -classpath <class search path of directories and zip/jar files>\n"
           "                  A : separated list of directories, JAR archives,\n"
           "                  and ZIP archives to search for class files.\n"
           "    -D<name>=<value>\n"
           "                  set a system property\n"
           "    -verbose[:class|gc|jni]\n"
           "                  enable verbose output\n"
           "    -version      print product version and exit\n"
           "    -version:<value>\n"
           "                  require the specified version to run\n"
           "    -showversion  print product version and continue\n"
           "    -jre-restrict-search | -jre-no-restrict-search\n"
           "                  include/exclude user private JREs in the version search\n"
           "    -? -help      print this help message\n"
           "    -X            print help on non-standard options\n"
           "    -ea[:<packagename>...|:<classname>]\n"
           "    -enableassertions[:<packagename>...|:<classname>]\n"
           "                  enable assertions\n"
           "    -da[:<packagename>...|:<classname>]\n"
           "    -disableassertions[:<packagename>...|:<classname>]\n"
           "                  disable assertions\n"
           "    -esa | -enablesystemassertions\n"
           "                  enable system assertions\n"
           "    -dsa | -disablesystemassertions\n"
           "                  disable system assertions\n"
           "    -agentlib:<libname>[=<options>]\n"
           "                  load native agent library <libname>, e.g. -agentlib:hprof\n"
           "                    see also, -agentlib:jdwp=help and -agentlib:hprof=help\n"
           "    -agentpath:<pathname>[=<options>]\n"
           "                  load native agent library by full pathname\n"
           "    -javaagent:<jarpath>[=<options>]\n"
           "                  load Java programming language agent, see java.lang.instrument\n"
           "    -splash:<imagepath>\n"
           "                  show splash screen with specified image\n";
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

void MakeJar(const std::string &path, const std::vector<std::string> &manifestLines,
             const std::map<std::string, std::string> &entries, bool withManifest)
{
    TempDir work;
    std::string manifest;
    if (withManifest) {
        manifest = "Manifest-Version: 1.0\r\n";
        for (const auto &line : manifestLines)
            manifest += line + "\r\n";
        manifest += "\r\n";
        WriteFile(work / "MANIFEST.MF", manifest);
    }
    std::string list;
    int i = 0;
    for (const auto &[name, content] : entries) {
        std::string file = work / ("entry" + std::to_string(i++));
        WriteFile(file, content);
        list += name + "\n" + file + "\n";
    }
    WriteFile(work / "entries", list);
    std::string script =
        "import sys, zipfile\n"
        "out, workdir, with_manifest = sys.argv[1], sys.argv[2], sys.argv[3] == '1'\n"
        "lines = open(workdir + '/entries').read().split('\\n')\n"
        "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    if with_manifest:\n"
        "        z.write(workdir + '/MANIFEST.MF', 'META-INF/MANIFEST.MF')\n"
        "    for k in range(0, len(lines) - 1, 2):\n"
        "        z.write(lines[k + 1], lines[k])\n";
    WriteFile(work / "mkjar.py", script);
    MakeDirs(fs::path(path).parent_path());
    RunResult r = RunProcess(Python(), {work / "mkjar.py", path, work.path(), withManifest ? "1" : "0"},
                      InheritedEnv());
    if (r.status != 0) {
        fprintf(stderr, "test harness: cannot make jar %s: %s\n", path.c_str(), r.err.c_str());
        abort();
    }
}

void MakeSignedJar(const std::string &path, int count, const std::vector<std::string> &attributes,
                   bool manifestStored, const std::string &sourceJar)
{
    std::vector<std::string> args = {SourceDir() + "/tests/support/make_signed_jar.py", path, std::to_string(count),
                                     manifestStored ? "1" : "0"};
    if (!sourceJar.empty())
        args.push_back(sourceJar);
    args.push_back("--");
    args.insert(args.end(), attributes.begin(), attributes.end());
    MakeDirs(fs::path(path).parent_path());
    RunResult r = RunProcess(Python(), args, InheritedEnv());
    if (r.status != 0) {
        fprintf(stderr, "test harness: cannot make jar %s: %s\n", path.c_str(), r.err.c_str());
        abort();
    }
}

std::vector<std::string> RecordValues(const std::string &record, const std::string &key)
{
    std::vector<std::string> values;
    std::string prefix = key + "=";
    for (const auto &line : Lines(record))
        if (line.compare(0, prefix.size(), prefix) == 0)
            values.push_back(line.substr(prefix.size()));
    return values;
}

std::optional<std::string> RecordValue(const std::string &record, const std::string &key)
{
    auto values = RecordValues(record, key);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

// Undoes the test JVM record's escaping: "\\" for a backslash, "\xHH" for other bytes.
static std::string UnescapeRecordValue(const std::string &value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
            out += '\\';
            i++;
        } else if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x') {
            out += char(std::stoi(value.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::map<std::string, std::vector<std::string>> IndexRecord(const std::string &record)
{
    std::map<std::string, std::vector<std::string>> index;
    for (const auto &line : Lines(record)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            index[line.substr(0, eq)].push_back(UnescapeRecordValue(line.substr(eq + 1)));
    }
    return index;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator takes every block, so the C library counts
// none; the sanitizer's own count is of the bytes asked for and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
static size_t HeapBytesInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
static size_t HeapBytesInUse() { return mallinfo2().uordblks; }
#endif

long HeapGrowthOfRepeated(const std::function<void()> &run)
{
    for (int i = 0; i < 16; i++)
        run();
    const size_t before = HeapBytesInUse();
    for (int i = 0; i < 16; i++)
        run();
    return static_cast<long>(HeapBytesInUse()) - static_cast<long>(before);
}

} // namespace morlan_test
