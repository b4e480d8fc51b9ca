// The Linux half of the launcher: where the executable and its runtime live,
// the VM library, the server-class test, the runtime search and re-exec, the
// runner's thread and the error output, and what java.cpp asks of the
// system: the terminal, the locale's character set and the clock.
#include "java.h"
#include "read_at.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <libgen.h>
#include <link.h>
#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static const char *const system_dir = "/usr/java";
static const char *const user_dir = "/java";
static const char *const ZOLT_VERSIONS_FILE = "/lib/zoltversions.txt";
static const char *const SPLASHSCREEN_SO = "libsplashscreen.so";

#if defined(__i386__) || defined(__x86_64__)
// The processor's own answer.
static void machine_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
    uint32_t a, b, c, d;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf));
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
}
#else
// Other processors have no cpuid: the server-class test counts processors
// and memory only.
static void (*const machine_cpuid)(uint32_t, uint32_t *, uint32_t *, uint32_t *, uint32_t *) = nullptr;
#endif

// The library that LoadJavaVM checked, held open from the check until the
// loader's mapping has been compared with it, so that its inode cannot be
// another file's meanwhile; the fault handler of the load reads it.
struct CheckedLibrary {
    int fd = -1;
    struct stat checked = {};
    const char *jvmpath = nullptr;
    const char *loadedAs = nullptr;
    struct sigaction previousBus = {};
    struct sigaction previousSegv = {};
};

// The variables of this unit, declared with who writes each and when in
// java.h, with their start values: the one place each is written.
// Borrowed blocks (a test's execname, the library handle) are let go on a
// reset, not freed.
struct MachineState {
    char *execname = nullptr;
    char *JavaJREDir = nullptr;
    // The blocks this unit made for the two, which a test may have replaced
    // with a lent value since.
    char *execnameBlock = nullptr;
    char *JavaJREDirBlock = nullptr;
    void *hSplashLib = nullptr;
    long (*sysconf_probe)(int name) = ::sysconf;
    void (*cpuid_probe)(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) = machine_cpuid;
    // The launcher that ExecJRE runs: argv[0] of the new process.
    char execJREPath[MAXPATHLEN] = {};
    // The mask the process had when the runner started, and the signals the
    // runner holds on top of it while it creates the JVM; runnerSignalsHeld
    // while it still does.
    sigset_t processSignalMask = {};
    sigset_t runnerHeldSignals = {};
    bool runnerSignalsHeld = false;
    // Set by LoadJavaVM while it loads a checked library, empty otherwise.
    CheckedLibrary checkedLibrary;
};
static MachineState machine;

char *&execname = machine.execname;
char *&JavaJREDir = machine.JavaJREDir;
static void *&hSplashLib = machine.hSplashLib;
long (*&sysconf_probe)(int name) = machine.sysconf_probe;
void (*&cpuid_probe)(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) = machine.cpuid_probe;
static sigset_t &processSignalMask = machine.processSignalMask;
static sigset_t &runnerHeldSignals = machine.runnerHeldSignals;
static bool &runnerSignalsHeld = machine.runnerSignalsHeld;
static CheckedLibrary &checkedLibrary = machine.checkedLibrary;

void ResetMachineDependentState(void)
{
    JLI_MemFree(machine.execnameBlock);
    free(machine.JavaJREDirBlock);
    machine = MachineState();
}

// ---- command line -----------------------------------------------------

const char *jlong_format_specifier(void)
{
    return "%lld";
}

void SetJavaLauncherPlatformProps(void)
{
    static const char prefix[] = "-Dtev.java.launcher.pid=";
    static constexpr size_t pidDigits = 20; // the most digits a 64-bit value has
    size_t size = sizeof prefix + pidDigits;
    char *text = static_cast<char *>(JLI_MemAlloc(size));
    snprintf(text, size, "%s%d", prefix, static_cast<int>(getpid()));
    AddOption(text, nullptr);
}

int StderrTerminalColumns(void)
{
    if (!isatty(STDERR_FILENO))
        return -1;
    winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

const char *TakeEnvironmentCodeset(void)
{
    setlocale(LC_CTYPE, "");
    return nl_langinfo(CODESET);
}

// Monotonic, so that no step of the trace is ever timed below zero.
uint64_t MonotonicMicroseconds(void)
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

bool RemovableMachineDependentOption(const char *option)
{
    return strcmp(option, "-d32") == 0 || strcmp(option, "-d64") == 0;
}

void PrintMachineDependentOptions(void)
{
    fputs("    -d32          use a 32-bit data model if available\n"
          "\n"
          "    -d64          use a 64-bit data model if available\n",
          stdout);
}

// ---- files of the runtime ---------------------------------------------

// Links followed. A pipe, a device or a directory in the place of a runtime
// file counts as no file: reading one may block or never end.
bool RegularFileExists(const char *path)
{
    struct stat sb;
    return stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

// Opened without blocking, so that a named pipe with no writer cannot hold
// the launcher; blocking again once the descriptor is known to be a file.
// On failure *reason (when asked for) says why.
static int OpenRegularDescriptor(const char *path, const char **reason)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (reason != nullptr)
            *reason = strerror(errno);
        return -1;
    }
    struct stat sb;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (reason != nullptr)
            *reason = "not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

FILE *OpenRegularFile(const char *path)
{
    int fd = OpenRegularDescriptor(path, nullptr);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, "r");
    if (file == nullptr)
        close(fd);
    return file;
}

// ---- the tool's class archive -----------------------------------------

// bin/morlan-archive writes the archive of the tool's classes into the
// image's lib/archive (the package links it to /var/lib/morlan), named for
// the JVM library and the tool's jar it was made with: each file's device,
// inode, size and modification time, as `stat -L -c %d.%i.%s.%.9Y` writes
// them. A new runtime build or a new jar is a new name, so an archive is
// only ever offered to the build that made it; the JVM checks the rest
// (the runtime's base archive) itself. The suffix says which of the JVM's
// forms it is, and so which options the runtime that made it takes.
static const char *const CLASS_ARCHIVE_DIR = "/lib/archive";
static const char *const TOOL_JAR = "/lib/zoltorbtools.jar"; // the tool's class path's first entry
static constexpr size_t FILE_IDENTITY_SIZE = 4 * 21 + 10;   // four numbers, nine digits of nanoseconds

struct ClassArchiveForm {
    ClassArchiveKind kind;
    const char *suffix;
    const char *option;
    // The JVM's class-data logging off on both of its streams: a stale
    // archive makes the JVM warn, on standard output unless told otherwise.
    const char *logOff;
    const char *logOffOnStderr;
};
static const ClassArchiveForm classArchiveForms[] = {
    {CLASS_ARCHIVE_CLASS_DATA, ".jsa", "-XX:SharedArchiveFile=", "-Xlog:cds*=off", "-Xlog:cds*=off:stderr"},
    {CLASS_ARCHIVE_AOT_CACHE, ".aot", "-XX:AOTCache=", "-Xlog:cds*=off,aot*=off", "-Xlog:cds*=off,aot*=off:stderr"},
};

// The part of an archive's name that stands for one file: its device,
// inode, size and time.
static bool ArchiveKeyPart(const char *path, char (&identity)[FILE_IDENTITY_SIZE])
{
    struct stat sb;
    return stat(path, &sb) == 0 &&
           FormatPath(identity, sizeof identity, "%llu.%llu.%lld.%lld.%09ld",
                      static_cast<unsigned long long>(sb.st_dev), static_cast<unsigned long long>(sb.st_ino),
                      static_cast<long long>(sb.st_size), static_cast<long long>(sb.st_mtim.tv_sec),
                      static_cast<long>(sb.st_mtim.tv_nsec));
}

// An archive is code the JVM loads: only root or the user who runs the
// launcher may have written it or its directory.
static const char *UntrustedReason(const struct stat &sb)
{
    if (sb.st_uid != 0 && sb.st_uid != geteuid())
        return "owned by another user";
    if ((sb.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by its group or others";
    return nullptr;
}

ClassArchiveKind FindClassArchive(const char *jvmpath, char *archive, size_t size)
{
    char home[MAXPATHLEN];
    char jvmIdentity[FILE_IDENTITY_SIZE];
    char jarIdentity[FILE_IDENTITY_SIZE];
    char jar[MAXPATHLEN];
    char dir[MAXPATHLEN];
    if (!GetApplicationHome(home, sizeof home) || !FormatPath(jar, sizeof jar, "%s%s", home, TOOL_JAR) ||
        !FormatPath(dir, sizeof dir, "%s%s", home, CLASS_ARCHIVE_DIR) || !ArchiveKeyPart(jvmpath, jvmIdentity) ||
        !ArchiveKeyPart(jar, jarIdentity))
        return CLASS_ARCHIVE_NONE;
    for (const ClassArchiveForm &form : classArchiveForms) {
        struct stat sb;
        if (!FormatPath(archive, size, "%s/%s-%s%s", dir, jvmIdentity, jarIdentity, form.suffix) ||
            lstat(archive, &sb) != 0)
            continue;
        struct stat dirStat;
        const char *reason = nullptr;
        const char *refused = archive;
        if (stat(dir, &dirStat) != 0 || (reason = UntrustedReason(dirStat)) != nullptr) {
            refused = dir;
            reason = reason != nullptr ? reason : strerror(errno);
        } else if (!S_ISREG(sb.st_mode)) {
            reason = "not a regular file";
        } else {
            reason = UntrustedReason(sb);
        }
        if (reason == nullptr)
            return form.kind;
        TraceLauncher("Class archive refused: %s is %s\n", refused, reason);
        *archive = '\0';
        return CLASS_ARCHIVE_NONE;
    }
    TraceLauncher("No class archive for this runtime and jar in %s\n", dir);
    *archive = '\0';
    return CLASS_ARCHIVE_NONE;
}

// Options a user gives to choose the JVM's class data for themselves (and
// that bin/morlan-archive gives to make an archive).
static bool NamesClassData(const char *option)
{
    static const char *const prefixes[] = {"-Xshare", "-XX:SharedArchiveFile", "-XX:ArchiveClassesAtExit",
                                           "-XX:AOT", "-XX:+AutoCreateSharedArchive", "-XX:SharedClassListFile",
                                           "-XX:DumpLoadedClassList"};
    for (const char *prefix : prefixes)
        if (SkipPrefix(option, prefix, nullptr))
            return true;
    // A user who logs the class data would lose it to the archive's
    // logging off, which comes after the user's options.
    const char *tags;
    return SkipPrefix(option, "-Xlog:", &tags) && (strstr(tags, "cds") != nullptr || strstr(tags, "aot") != nullptr);
}

void AddClassArchiveOptions(const char *jvmpath)
{
    int classPaths = 0;
    for (int i = 0; i < numOptions; i++) {
        const char *option = options[i].optionString;
        classPaths += SkipPrefix(option, "-Djava.class.path=", nullptr);
        // The archive holds the tool's class path and no other.
        if (NamesClassData(option) || classPaths > 1) {
            TraceLauncher("No class archive: the options choose the class path or class data\n");
            return;
        }
    }
    char archive[MAXPATHLEN];
    ClassArchiveKind kind = FindClassArchive(jvmpath, archive, sizeof archive);
    for (const ClassArchiveForm &form : classArchiveForms) {
        if (form.kind != kind)
            continue;
        TraceLauncher("Class archive: %s\n", archive);
        size_t size = strlen(form.option) + strlen(archive) + 1;
        char *text = static_cast<char *>(JLI_MemAlloc(size));
        snprintf(text, size, "%s%s", form.option, archive);
        AddOption(text, nullptr);
        AddOption(const_cast<char *>(form.logOff), nullptr);
        AddOption(const_cast<char *>(form.logOffOnStderr), nullptr);
    }
}

// ---- executable and runtime home --------------------------------------

// Copies text into a buffer of size bytes, cut to fit.
static void CopyCut(char *buffer, size_t size, const char *text)
{
    if (size == 0)
        return;
    size_t length = strnlen(text, size - 1);
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// Only the owner-execute bit counts: that is what a user sees in ls.
static bool ProgramExists(const char *path)
{
    struct stat sb;
    if (stat(path, &sb) != 0)
        return false;
    if (S_ISDIR(sb.st_mode))
        return false;
    return (sb.st_mode & S_IXUSR) != 0;
}

// A candidate for the executable: MAXPATHLEN characters and the terminator.
static constexpr size_t CANDIDATE_SIZE = MAXPATHLEN + 1;

// dir/program in a new block, canonical where possible; null when it is too
// long or not an executable program.
static char *Resolve(const char *dir, const char *program)
{
    char name[CANDIDATE_SIZE];
    if (!FormatPath(name, sizeof name, "%s%c%s", dir, '/', program))
        return nullptr;
    if (!ProgramExists(name))
        return nullptr;
    char *real = static_cast<char *>(JLI_MemAlloc(CANDIDATE_SIZE));
    if (realpath(name, real) == nullptr)
        CopyCut(real, CANDIDATE_SIZE, name);
    return real;
}

// The current directory joined to a relative PATH element; false when the
// directory is unknown or the join would not fit. A directory too long for
// MAXPATHLEN could not be joined to anything that fits.
static bool JoinToCurrentDir(char *buffer, size_t size, const char *element)
{
    char cwd[MAXPATHLEN];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    return FormatPath(buffer, size, "%s%c%s", cwd, '/', element);
}

// program in one PATH element; a relative element is taken from the current
// directory.
static char *ResolveInElement(const char *element, const char *program)
{
    if (*element == '/')
        return Resolve(element, program);
    char dir[CANDIDATE_SIZE];
    if (!JoinToCurrentDir(dir, sizeof dir, element))
        return nullptr;
    return Resolve(dir, program);
}

// The first PATH element that holds program; an unset or empty PATH is ".".
static char *SearchPath(const char *program)
{
    const char *path = getenv("PATH");
    if (path == nullptr || *path == '\0')
        path = ".";
    char *copy = JLI_StringDup(path);

    char *result = nullptr;
    char *element = copy;
    for (;;) {
        char *separator = strchr(element, ':');
        if (separator != nullptr)
            *separator = '\0';
        result = ResolveInElement(element, program);
        // A ':' at the very end names no further element.
        if (result != nullptr || separator == nullptr || separator[1] == '\0')
            break;
        element = separator + 1;
    }

    JLI_MemFree(copy);
    return result;
}

// Where argv[0] names the program, as a shell would have found it. Used only
// when /proc/self/exe cannot be read.
char *FindExecName(const char *program)
{
    const char *rooted;
    if (SkipPrefix(program, "/", &rooted))
        return Resolve("", rooted);
    if (strchr(program, '/') == nullptr)
        return SearchPath(program);

    char cwd[MAXPATHLEN];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return nullptr;
    return Resolve(cwd, program);
}

// The link is authoritative; argv[0] is only a hint the user may have set.
char *SetExecname(char **argv)
{
    if (execname != nullptr)
        return execname;

    char *found = nullptr;
    char buffer[CANDIDATE_SIZE];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length >= 0) {
        buffer[length] = '\0';
        found = JLI_StringDup(buffer);
    }
    if (found == nullptr && argv != nullptr && argv[0] != nullptr)
        found = FindExecName(argv[0]);
    JLI_MemFree(machine.execnameBlock);
    execname = machine.execnameBlock = found;
    return execname;
}

char *GetExecname(void)
{
    return execname;
}

// Appends tail to the path in a buffer of size bytes; false, and the path
// as it was, when the whole would not fit.
static bool AppendToPath(char *path, size_t size, const char *tail)
{
    size_t length = strlen(path);
    return length < size && FormatPath(path + length, size - length, "%s", tail);
}

static bool EndsWithBin(const char *path)
{
    static constexpr char bin[] = "/bin";
    static constexpr size_t binLength = sizeof bin - 1;
    size_t length = strlen(path);
    return length >= binLength && strcmp(path + length - binLength, bin) == 0;
}

// Ends path before its last '/'; false when it has none.
static bool CutLastComponent(char *path)
{
    char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return false;
    *slash = '\0';
    return true;
}

bool GetApplicationHome(char *home, int size)
{
    const char *exec = GetExecname();
    if (exec == nullptr || size <= 0)
        return false;
    CopyCut(home, static_cast<size_t>(size), exec);

    // The executable's name, an architecture directory below bin if there
    // is one, then bin itself.
    if (CutLastComponent(home) && (EndsWithBin(home) || CutLastComponent(home)) && EndsWithBin(home)) {
        CutLastComponent(home);
        return true;
    }
    *home = '\0';
    return false;
}

bool GetJREPath(char *dir, int size, const char *arch)
{
    char libjava[MAXPATHLEN];
    if (GetApplicationHome(dir, size)) {
        if (FormatPath(libjava, sizeof libjava, "%s/lib/%s/libjava.so", dir, arch) &&
            access(libjava, F_OK) == 0) {
            TraceLauncher("JRE path is %s\n", dir);
            return true;
        }
        DiagnoseCandidate(libjava, errno);
        if (FormatPath(libjava, sizeof libjava, "%s/jre/lib/%s/libjava.so", dir, arch) &&
            access(libjava, F_OK) == 0 && AppendToPath(dir, static_cast<size_t>(size), "/jre")) {
            TraceLauncher("JRE path is %s\n", dir);
            return true;
        }
        DiagnoseCandidate(libjava, errno);
    }
    ReportErrorLine(stderr, "Error: could not find libjava.so");
    return false;
}

const char *GetArch(void)
{
    return "i386";
}

// ---- VM choice and loading --------------------------------------------

// name with its longest existing leading directory made canonical and the
// missing rest as written, so that a relative link's target reads as a
// plain path.
static void ResolveExistingPart(const char *name, char (&out)[MAXPATHLEN])
{
    char head[MAXPATHLEN];
    CopyCut(head, sizeof head, name);
    for (char *slash = strrchr(head, '/'); slash != nullptr; slash = strrchr(head, '/')) {
        *slash = '\0';
        char real[MAXPATHLEN];
        if (realpath(slash == head ? "/" : head, real) != nullptr) {
            const char *tail = name + (slash - head) + 1;
            if (FormatPath(out, sizeof out, "%s/%s", strcmp(real, "/") == 0 ? "" : real, tail))
                return;
            break;
        }
    }
    CopyCut(out, sizeof out, name);
}

bool NextLinkName(const char *current, char (&target)[MAXPATHLEN], char (&next)[MAXPATHLEN])
{
    ssize_t length = readlink(current, target, sizeof target - 1);
    if (length < 0)
        return false;
    target[length] = '\0';
    const char *slash = strrchr(current, '/');
    if (target[0] == '/' || slash == nullptr)
        return FormatPath(next, sizeof next, "%s", target);
    int directory = static_cast<int>(slash - current);
    return FormatPath(next, sizeof next, "%.*s/%s", directory, current, target);
}

// True when path is a symbolic link whose chain ends at a name that does
// not exist; missing gets that name. A packaged runtime's library is such a
// link, and its target tells which package to repair.
static bool MissingLinkTarget(const char *path, char (&missing)[MAXPATHLEN])
{
    char current[MAXPATHLEN];
    CopyCut(current, sizeof current, path);
    for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
        char target[MAXPATHLEN];
        char next[MAXPATHLEN];
        if (!NextLinkName(current, target, next))
            return false;
        struct stat sb;
        if (lstat(next, &sb) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return false;
            ResolveExistingPart(next, missing);
            return true;
        }
        CopyCut(current, sizeof current, next);
    }
    return false;
}

void CreateExecutionEnvironment(int *pargc, char ***pargv, char *jrepath, int so_jrepath,
                                char *jvmpath, int so_jvmpath, char **original_argv)
{
    SetExecname(*pargv);
    const char *arch = GetArch();

    // The runtime's layout is the 32-bit one (GetArch), whatever the build.
    static constexpr int dataModel = 32;
    int wanted = dataModel;
    for (int i = 1; i < *pargc; i++) {
        const char *arg = original_argv[i];
        if (strcmp(arg, "-J-d64") == 0 || strcmp(arg, "-d64") == 0)
            wanted = 64;
        else if (strcmp(arg, "-J-d32") == 0 || strcmp(arg, "-d32") == 0)
            wanted = 32;
    }
    if (wanted != dataModel)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Running a %d-bit JVM is not supported on this platform.", wanted);
    DiagnoseDone(DIAG_DATA_MODEL);
    if (!GetJREPath(jrepath, so_jrepath, arch))
        LauncherFatal(EXIT_NO_RUNTIME, "Error: could not find Java 2 Runtime Environment.");
    DiagnoseDone(DIAG_RUNTIME_HOME, jrepath);
    if (ReadKnownVMs(jrepath, arch) < 1)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Error: no known VMs. (check for corrupt jvm.cfg file)");
    DiagnoseDone(DIAG_JVM_CFG);

    if (so_jvmpath > 0)
        jvmpath[0] = '\0';
    const char *jvmtype = CheckJvmType(pargc, pargv);
    DiagnoseDone(DIAG_VM_TYPE, jvmtype, jvmpath);
    if (GetJVMPath(jrepath, jvmtype, jvmpath, so_jvmpath, arch)) {
        DiagnoseDone(DIAG_JVM_PATH, jvmpath);
        return;
    }
    char missing[MAXPATHLEN];
    if (MissingLinkTarget(jvmpath, missing))
        LauncherFatal(EXIT_NO_JVM_LIBRARY, "Error: no `%s' JVM at `%s': it links to `%s', which does not exist.",
                      jvmtype, jvmpath, missing);
    LauncherFatal(EXIT_NO_JVM_LIBRARY, "Error: no `%s' JVM at `%s'.", jvmtype, jvmpath);
}

// A path too long for the buffer is left cut in it, for the caller's message,
// and counts as no library.
bool GetJVMPath(const char *jrepath, const char *jvmtype, char *jvmpath, int jvmpathsize,
                const char *arch)
{
    if (jvmpathsize <= 0)
        return false;
    int length;
    if (strchr(jvmtype, '/') != nullptr)
        length = snprintf(jvmpath, static_cast<size_t>(jvmpathsize), "%s/libjvm.so", jvmtype);
    else
        length = snprintf(jvmpath, static_cast<size_t>(jvmpathsize), "%s/lib/%s/%s/libjvm.so", jrepath,
                          arch, jvmtype);
    bool fits = length >= 0 && length < jvmpathsize;

    TraceLauncher("Does `%s' exist ... ", jvmpath);
    if (fits && RegularFileExists(jvmpath)) {
        TraceLauncher("yes.\n");
        return true;
    }
    TraceLauncher("no.\n");
    return false;
}

// A failed dlopen is told by a line of its own, DLOPEN_FAILED, before the
// error. It begins with the words it always had, for scripts that look for
// them; the source line number that followed them, glued to the error line,
// is gone (CHANGELOG).
static const char DLOPEN_FAILED[] = "dl failure\n";

static bool LoadFailed(const char *jvmpath, const char *reason, bool inDlopen = false)
{
    ReportErrorLine(stderr, "%sError: failed %s, because %s", inDlopen ? DLOPEN_FAILED : "", jvmpath,
                    reason != nullptr ? reason : "(null)");
    return false;
}

// The library's path, ": " and its fault, with room to spare for the
// longest fault text.
static constexpr size_t LOAD_REASON_SIZE = MAXPATHLEN + 256;

// Only a library of the launcher's own class and machine loads into it.
#if defined(__x86_64__)
typedef Elf64_Ehdr ElfHeader;
typedef Elf64_Phdr ElfSegment;
static const unsigned char launcherElfClass = ELFCLASS64;
static const uint16_t launcherMachine = EM_X86_64;
#elif defined(__i386__)
typedef Elf32_Ehdr ElfHeader;
typedef Elf32_Phdr ElfSegment;
static const unsigned char launcherElfClass = ELFCLASS32;
static const uint16_t launcherMachine = EM_386;
#elif defined(__aarch64__)
typedef Elf64_Ehdr ElfHeader;
typedef Elf64_Phdr ElfSegment;
static const unsigned char launcherElfClass = ELFCLASS64;
static const uint16_t launcherMachine = EM_AARCH64;
#else
#error "the launcher is built for 32-bit or 64-bit x86 or 64-bit Arm only"
#endif

// Null when all size bytes were read, else why not: the file ends first,
// or the system's reason for a read that failed.
static const char *ReadFault(int fd, void *buffer, size_t size, uint64_t offset)
{
    if (ReadAt(fd, buffer, size, offset))
        return nullptr;
    return errno != 0 ? strerror(errno) : "file too short";
}

static const char *ElfHeaderFault(const ElfHeader &header, uint64_t fileSize)
{
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "invalid ELF header";
    if (header.e_ident[EI_CLASS] != launcherElfClass) {
        if (header.e_ident[EI_CLASS] == ELFCLASS32)
            return "wrong ELF class: ELFCLASS32";
        if (header.e_ident[EI_CLASS] == ELFCLASS64)
            return "wrong ELF class: ELFCLASS64";
        return "invalid ELF header";
    }
    if (header.e_ident[EI_DATA] != ELFDATA2LSB)
        return "ELF file data encoding not little-endian";
    if (header.e_type != ET_DYN)
        return "not a shared object";
    if (header.e_machine != launcherMachine)
        return "ELF file of another machine";
    if (header.e_phnum > 0 && header.e_phentsize != sizeof(ElfSegment))
        return "ELF file's phentsize not the expected size";
    uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(ElfSegment);
    if (header.e_phoff > fileSize || tableSize > fileSize - header.e_phoff)
        return "ELF program headers past end of file";
    return nullptr;
}

// Every loadable segment must lie inside the file.
static const char *SegmentsFault(int fd, const ElfHeader &header, uint64_t fileSize)
{
    static constexpr unsigned batch = 32; // program headers read at a time
    ElfSegment segments[batch];
    for (unsigned done = 0; done < header.e_phnum;) {
        unsigned count = header.e_phnum - done < batch ? header.e_phnum - done : batch;
        const char *fault = ReadFault(fd, segments, count * sizeof(ElfSegment), header.e_phoff + done * sizeof(ElfSegment));
        if (fault != nullptr)
            return fault;
        for (unsigned i = 0; i < count; i++) {
            const ElfSegment &segment = segments[i];
            if (segment.p_type == PT_LOAD &&
                (segment.p_filesz > fileSize || segment.p_offset > fileSize - segment.p_filesz))
                return "ELF load command past end of file";
        }
        done += count;
    }
    return nullptr;
}

// The dynamic loader maps each segment as the header says: one that lies
// past the end of a cut file faults inside the loader (SIGBUS) instead of
// failing, and a pipe blocks it. The descriptor of a file that looks
// loadable, or -1 with *fault saying why not.
static int OpenSharedObject(const char *jvmpath, const char **fault)
{
    int fd = OpenRegularDescriptor(jvmpath, fault);
    if (fd < 0)
        return -1;
    struct stat sb = {};
    ElfHeader header = {};
    *fault = fstat(fd, &sb) != 0 ? strerror(errno) : ReadFault(fd, &header, sizeof header, 0);
    uint64_t fileSize = static_cast<uint64_t>(sb.st_size);
    if (*fault == nullptr)
        *fault = ElfHeaderFault(header, fileSize);
    if (*fault == nullptr)
        *fault = SegmentsFault(fd, header, fileSize);
    if (*fault == nullptr)
        return fd;
    close(fd);
    return -1;
}

// A fault of the file itself, told as the dynamic loader tells its own.
static bool FileFailed(const char *jvmpath, const char *fault)
{
    char reason[LOAD_REASON_SIZE];
    snprintf(reason, sizeof reason, "%s: %s", jvmpath, fault);
    return LoadFailed(jvmpath, reason, true);
}

// The dynamic loader's error names the library as it was opened; the user
// knows it by its path.
static bool LoaderFailed(const char *jvmpath, const char *openedAs, bool inDlopen = false)
{
    const char *error = dlerror();
    const char *rest;
    if (error == nullptr || strcmp(openedAs, jvmpath) == 0 || !SkipPrefix(error, openedAs, &rest) || *rest != ':')
        return LoadFailed(jvmpath, error, inDlopen);
    ReportErrorLine(stderr, "%sError: failed %s, because %s%s", inDlopen ? DLOPEN_FAILED : "", jvmpath,
                    jvmpath, rest);
    return false;
}

// A line put together without the C library's formatting, which a signal
// handler may not call: the failure line, two paths and two files long.
struct LoadLine {
    char text[2 * MAXPATHLEN + 256] = {};
    size_t length = 0;
};

static void Append(LoadLine &line, const char *text)
{
    size_t length = strnlen(text, sizeof line.text - 1 - line.length);
    memcpy(line.text + line.length, text, length);
    line.length += length;
    line.text[line.length] = '\0';
}

static void AppendNumber(LoadLine &line, unsigned long long value, unsigned base, size_t leastDigits)
{
    char digits[sizeof value * CHAR_BIT + 1];
    size_t count = 0;
    while (count < sizeof digits - 1 && (value != 0 || count < leastDigits || count == 0)) {
        digits[sizeof digits - 2 - count] = "0123456789abcdef"[value % base];
        value /= base;
        count++;
    }
    digits[sizeof digits - 1] = '\0';
    Append(line, digits + sizeof digits - 1 - count);
}

// A file as the kernel names it, written as /proc/self/maps writes it.
struct FileIdentity {
    unsigned long long major = 0;
    unsigned long long minor = 0;
    unsigned long long inode = 0;
};

static FileIdentity IdentityOf(const struct stat &sb)
{
    return {major(sb.st_dev), minor(sb.st_dev), static_cast<unsigned long long>(sb.st_ino)};
}

static void AppendIdentity(LoadLine &line, const FileIdentity &file)
{
    Append(line, "device ");
    AppendNumber(line, file.major, 16, 2);
    Append(line, ":");
    AppendNumber(line, file.minor, 16, 2);
    Append(line, " inode ");
    AppendNumber(line, file.inode, 10, 1);
}

static void AppendReplaced(LoadLine &reason, const char *found, const FileIdentity &foundFile, const FileIdentity &checkedFile)
{
    Append(reason, "replaced while it was loaded: ");
    Append(reason, found);
    AppendIdentity(reason, foundFile);
    Append(reason, ", the check read ");
    AppendIdentity(reason, checkedFile);
}

// Its path leads to another file than the one checked (a path that leads
// nowhere now is the loader's to report). Safe in a signal handler.
static bool PathChangedSinceCheck(LoadLine &reason)
{
    struct stat now;
    if (stat(checkedLibrary.loadedAs, &now) != 0 ||
        (now.st_dev == checkedLibrary.checked.st_dev && now.st_ino == checkedLibrary.checked.st_ino))
        return false;
    AppendReplaced(reason, "its path leads to ", IdentityOf(now), IdentityOf(checkedLibrary.checked));
    return true;
}

// The checked file itself was cut, in place, since the check. Safe in a
// signal handler.
static bool CutSinceCheck(LoadLine &reason)
{
    struct stat now;
    if (fstat(checkedLibrary.fd, &now) != 0 || now.st_size >= checkedLibrary.checked.st_size)
        return false;
    Append(reason, "cut short while it was loaded: ");
    AppendNumber(reason, static_cast<unsigned long long>(now.st_size), 10, 1);
    Append(reason, " bytes, the check read ");
    AppendNumber(reason, static_cast<unsigned long long>(checkedLibrary.checked.st_size), 10, 1);
    return true;
}

// The action SIGBUS or SIGSEGV had before the load.
static const struct sigaction *PreviousFaultAction(int sig)
{
    return sig == SIGBUS ? &checkedLibrary.previousBus : &checkedLibrary.previousSegv;
}

// A fault while the loader maps and relocates the library: one that the
// file's change explains ends the launcher with the load's status and line,
// from here, since the loader holds its locks. Any other meets the action it
// had before: a fault again as the instruction runs again, with its own
// address for a report; a signal someone sent, raised again.
static void LoadFaultHandler(int sig, siginfo_t *info, void *)
{
    LoadLine reason;
    if (PathChangedSinceCheck(reason) || CutSinceCheck(reason)) {
        // As LoadFailed writes it.
        const char *const parts[] = {DLOPEN_FAILED, "Error: failed ", checkedLibrary.jvmpath, ", because ",
                                     checkedLibrary.jvmpath, ": ", reason.text, "\n"};
        LoadLine line;
        for (const char *part : parts)
            Append(line, part);
        ssize_t written = write(STDERR_FILENO, line.text, line.length);
        (void)written;
        _exit(EXIT_JVM_NOT_LOADED);
    }
    sigaction(sig, PreviousFaultAction(sig), nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(sig);
}

// The dynamic loader maps the file it opens as that file's headers say, and
// faults inside dlopen where they promise more than it holds: a copy cut
// short renamed over the path since the check, or the checked file cut in
// place (SIGBUS past its end; a stranger's headers may also point anywhere,
// SIGSEGV). The descriptor is open; what was written before is out, for a
// load that ends from the handler.
static void *OpenCheckedLibrary(const char *loadedAs)
{
    fflush(stdout);
    fflush(stderr);
    struct sigaction guard = {};
    guard.sa_sigaction = LoadFaultHandler;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGBUS, &guard, &checkedLibrary.previousBus);
    sigaction(SIGSEGV, &guard, &checkedLibrary.previousSegv);
    // A fault that is blocked kills whatever the action says.
    sigset_t faults, blocked;
    sigemptyset(&faults);
    sigaddset(&faults, SIGBUS);
    sigaddset(&faults, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &faults, &blocked);
    void *library = dlopen(loadedAs, RTLD_NOW | RTLD_GLOBAL);
    // What the library's constructors set stays as they set it.
    static const int guarded[] = {SIGBUS, SIGSEGV};
    for (int sig : guarded) {
        struct sigaction current = {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_sigaction == LoadFaultHandler)
            sigaction(sig, PreviousFaultAction(sig), nullptr);
        if (sigismember(&blocked, sig) == 1) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_BLOCK, &one, nullptr);
        }
    }
    return library;
}

// The number at p, read in base, and p past it; false unless the number
// ends in one of the separators (the line's end counts as '\n').
template <typename Number>
static bool TakeNumber(const char *&p, const char *end, Number &value, int base, const char *separators)
{
    auto [next, error] = std::from_chars(p, end, value, base);
    if (error != std::errc() || strchr(separators, next == end ? '\n' : *next) == nullptr)
        return false;
    p = next == end ? end : next + 1;
    return true;
}

// One line of /proc/self/maps, "start-end perms offset major:minor inode
// name": its range, and the file only when wanted.
static bool MapsRange(const char *&p, const char *end, uintptr_t &low, uintptr_t &high)
{
    return TakeNumber(p, end, low, 16, "-") && TakeNumber(p, end, high, 16, " ");
}

static bool MapsFile(const char *p, const char *end, FileIdentity &file)
{
    for (int field = 0; field < 2; field++) { // the permissions, the offset
        p = static_cast<const char *>(memchr(p, ' ', static_cast<size_t>(end - p)));
        if (p == nullptr)
            return false;
        p++;
    }
    return TakeNumber(p, end, file.major, 16, ":") && TakeNumber(p, end, file.minor, 16, " ") &&
           TakeNumber(p, end, file.inode, 10, " \n");
}

// The files mapped at two addresses, as /proc/self/maps names them; false
// when it cannot be read or lists either address nowhere. Read until both
// are found, and only their lines read past the range: every start-up pays
// for it.
static bool MappedFiles(uintptr_t first, uintptr_t second, FileIdentity &atFirst, FileIdentity &atSecond)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Each read of the file has the kernel walk the mappings again, so few
    // and large; a line never holds more than a path.
    char buffer[16384];
    size_t held = 0;
    bool foundFirst = false, foundSecond = false;
    while (!foundFirst || !foundSecond) {
        ssize_t count = read(fd, buffer + held, sizeof buffer - held);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        held += static_cast<size_t>(count);
        const char *line = buffer;
        const char *stop = buffer + held;
        for (const char *eol; (!foundFirst || !foundSecond) &&
                              (eol = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(stop - line)))) != nullptr;
             line = eol + 1) {
            const char *p = line;
            uintptr_t low, high;
            if (!MapsRange(p, eol, low, high))
                continue;
            if (first >= low && first < high)
                foundFirst = MapsFile(p, eol, atFirst);
            if (second >= low && second < high)
                foundSecond = MapsFile(p, eol, atSecond);
        }
        held = static_cast<size_t>(stop - line);
        if (held == sizeof buffer)
            break;
        memmove(buffer, line, held);
    }
    close(fd);
    return foundFirst && foundSecond;
}

enum class Mapping { CheckedFile, OtherFile, Unknown };

// Whether the loader mapped the checked file: the file mapped at the
// library's dynamic section against a mapping of the checked descriptor
// made here, both named by /proc/self/maps. Not against fstat: on some
// kernels a mapping is named after the file beneath a stacked file system
// such as an overlay, and the inode after the kernel's word, where fstat
// names the overlay's file and the whole number.
static Mapping LoadedMapping(void *library, LoadLine &reason)
{
    struct link_map *entry = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &entry) != 0 || entry == nullptr || entry->l_ld == nullptr)
        return Mapping::Unknown;
    void *own = mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, checkedLibrary.fd, 0);
    if (own == MAP_FAILED)
        return Mapping::Unknown;
    FileIdentity loaded, checked;
    bool found = MappedFiles(reinterpret_cast<uintptr_t>(entry->l_ld), reinterpret_cast<uintptr_t>(own), loaded, checked);
    munmap(own, 1);
    if (!found)
        return Mapping::Unknown;
    if (loaded.major == checked.major && loaded.minor == checked.minor && loaded.inode == checked.inode)
        return Mapping::CheckedFile;
    AppendReplaced(reason, "the loader mapped ", loaded, checked);
    return Mapping::OtherFile;
}

// Why the loaded library is not the file that was checked, in reason;
// false when it is. Without /proc the loader's mapping cannot be seen, and
// the path that still leads to the checked file has to do.
static bool LoadedOtherThanChecked(void *library, LoadLine &reason)
{
    switch (LoadedMapping(library, reason)) {
    case Mapping::OtherFile:
        return true;
    case Mapping::Unknown:
        TraceLauncher("The loaded library's mapping is not shown in /proc/self/maps: %s is taken for the checked "
                      "file while its path leads to it\n",
                      checkedLibrary.loadedAs);
        if (PathChangedSinceCheck(reason))
            return true;
        break;
    case Mapping::CheckedFile:
        break;
    }
    // A file cut in place keeps its inode, and the JVM would fault on its
    // missing pages later.
    return CutSinceCheck(reason);
}

// The library at its checked path, the path made canonical first where it
// can be (a canonical path may be too long for the system's calls): the
// loader takes the directory of the name it was given for the library's
// $ORIGIN, and debuggers, dladdr, the JVM's error reports and its search
// for its home read that name. The loader maps the file it finds there
// then, which is made sure to be the file that was checked before anything
// in it is called but its constructors; a swap that faults in the load is
// caught while it loads. Null, the failure reported, otherwise.
static void *LoadCheckedLibrary(const char *jvmpath, int fd, char (&loadedAs)[MAXPATHLEN])
{
    if (fstat(fd, &checkedLibrary.checked) != 0) {
        FileFailed(jvmpath, strerror(errno));
        return nullptr;
    }
    if (realpath(jvmpath, loadedAs) == nullptr)
        CopyCut(loadedAs, sizeof loadedAs, jvmpath);
    checkedLibrary.fd = fd;
    checkedLibrary.jvmpath = jvmpath;
    checkedLibrary.loadedAs = loadedAs;
    void *library = OpenCheckedLibrary(loadedAs);
    LoadLine reason;
    if (library == nullptr) {
        if (PathChangedSinceCheck(reason) || CutSinceCheck(reason))
            FileFailed(jvmpath, reason.text);
        else
            LoaderFailed(jvmpath, loadedAs, true);
    } else if (LoadedOtherThanChecked(library, reason)) {
        FileFailed(jvmpath, reason.text);
        library = nullptr;
    }
    checkedLibrary = {};
    return library;
}

bool LoadJavaVM(const char *jvmpath, VMEntryPoints *entryPoints)
{
    TraceLauncher("JVM path is %s\n", jvmpath);

    void *libjvm;
    char loadedAs[MAXPATHLEN];
    const char *openedAs = jvmpath;
    // A bare name is the dynamic loader's to search for, not a file of ours.
    if (strchr(jvmpath, '/') == nullptr) {
        libjvm = dlopen(jvmpath, RTLD_NOW | RTLD_GLOBAL);
        if (libjvm == nullptr)
            return LoaderFailed(jvmpath, jvmpath, true);
    } else {
        const char *fault = nullptr;
        int fd = OpenSharedObject(jvmpath, &fault);
        if (fd < 0)
            return FileFailed(jvmpath, fault);
        libjvm = LoadCheckedLibrary(jvmpath, fd, loadedAs);
        close(fd);
        if (libjvm == nullptr)
            return false;
        openedAs = loadedAs;
    }

    entryPoints->getXUsageJVMAware = dlsym(libjvm, "GetXUsage_JVMAware");
    if (entryPoints->getXUsageJVMAware == nullptr)
        entryPoints->getXUsage = dlsym(libjvm, "GetXUsage");

    entryPoints->createJavaVM = reinterpret_cast<CreateJavaVM_t>(dlsym(libjvm, "JNI_CreateJavaVM"));
    if (entryPoints->createJavaVM == nullptr)
        return LoaderFailed(jvmpath, openedAs);
    entryPoints->getDefaultJavaVMInitArgs =
        reinterpret_cast<GetDefaultJavaVMInitArgs_t>(dlsym(libjvm, "JNI_GetDefaultJavaVMInitArgs"));
    if (entryPoints->getDefaultJavaVMInitArgs == nullptr)
        return LoaderFailed(jvmpath, openedAs);
    return true;
}

// ---- server-class machine test ----------------------------------------

// Zeros where there is no cpuid, so that the family test fails and nothing
// is divided.
void get_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
    if (cpuid_probe == nullptr) {
        *eax = *ebx = *ecx = *edx = 0;
        return;
    }
    cpuid_probe(leaf, eax, ebx, ecx, edx);
}

uint64_t physical_memory(void)
{
    int64_t pages = sysconf_probe(_SC_PHYS_PAGES);
    int64_t page_size = sysconf_probe(_SC_PAGESIZE);
    uint64_t result = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    static constexpr uint64_t gib = 1ULL << 30;
    TraceLauncher("pages: %llu  page_size: %llu  physical memory: %llu (%.3fGB)\n",
                  static_cast<unsigned long long>(pages), static_cast<unsigned long long>(page_size),
                  static_cast<unsigned long long>(result), static_cast<double>(result) / static_cast<double>(gib));
    return result;
}

// Fields of cpuid leaf 1 as the server-class test reads them: the default
// VM of a machine must not change from one release to the next.
static constexpr unsigned FAMILY_SHIFT = 8;             // eax: the family, four bits
static constexpr uint32_t HYPERTHREADING_FAMILY = 15;    // the family the test looks for
static constexpr unsigned EXTENDED_FAMILY_SHIFT = 20;    // eax: four bits of the extended family
static constexpr uint32_t HYPERTHREADING_BIT = 1u << 28; // edx
static constexpr unsigned LOGICAL_PROCESSORS_SHIFT = 16; // ebx: a byte

int hyperthreading_support(void)
{
    uint32_t eax, ebx, ecx, edx;
    get_cpuid(0, &eax, &ebx, &ecx, &edx);
    static constexpr char intel[] = "GenuineIntel";
    // Three registers of four bytes each, lowest byte first.
    char vendor[sizeof intel - 1];
    const uint32_t words[3] = {ebx, edx, ecx};
    for (size_t i = 0; i < sizeof vendor; i++)
        vendor[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xff);
    TraceLauncher("vendor: %c %c %c %c %c %c %c %c %c %c %c %c \n", vendor[0], vendor[1], vendor[2],
                  vendor[3], vendor[4], vendor[5], vendor[6], vendor[7], vendor[8], vendor[9], vendor[10],
                  vendor[11]);

    get_cpuid(1, &eax, &ebx, &ecx, &edx);
    TraceLauncher("value_of_eax: 0x%x  value_of_edx: 0x%x\n", eax, edx);

    bool family15 = ((eax >> FAMILY_SHIFT) & 0xf) == HYPERTHREADING_FAMILY;
    bool extended = ((eax >> EXTENDED_FAMILY_SHIFT) & 0xf) != 0;
    if (!family15 && !extended) {
        TraceLauncher("not Pentium 4 or extended\n");
        return -2;
    }
    if (memcmp(vendor, intel, sizeof vendor) != 0) {
        TraceLauncher("Not GenuineIntel\n");
        return -3;
    }
    if ((edx & HYPERTHREADING_BIT) != 0) {
        TraceLauncher("Hyperthreading supported\n");
        return 1;
    }
    TraceLauncher("Hyperthreading not supported\n");
    return -1;
}

uint32_t logical_processors_per_package(void)
{
    if (hyperthreading_support() != 1)
        return 1;
    uint32_t eax, ebx, ecx, edx;
    get_cpuid(1, &eax, &ebx, &ecx, &edx);
    uint32_t result = (ebx >> LOGICAL_PROCESSORS_SHIFT) & 0xff;
    TraceLauncher("logical processors per package: %u\n", result);
    return result;
}

// A failed query (-1) counts as one processor: not enough to call the
// machine server class.
uint32_t physical_processors(void)
{
    long answer = sysconf_probe(_SC_NPROCESSORS_CONF);
    uint32_t configured = answer < 1 ? 1 : static_cast<uint32_t>(answer);
    TraceLauncher("sysconf(_SC_NPROCESSORS_CONF): %lu\n", static_cast<unsigned long>(configured));
    uint32_t result = configured;
    if (configured > 1 && cpuid_probe == nullptr) {
        TraceLauncher("no cpuid: every processor counts\n");
    } else if (configured > 1) {
        uint32_t logical = logical_processors_per_package();
        if (logical > 1)
            result = configured / logical;
    }
    TraceLauncher("physical processors: %lu\n", static_cast<unsigned long>(result));
    return result;
}

bool linux_i586_ServerClassMachine(void)
{
    static constexpr uint64_t leastMemory = 7ULL << 28; // 1.75 GiB
    bool result = false;
    if (physical_memory() >= leastMemory)
        result = physical_processors() > 1;
    // Scripts match the trace line by this name; callers use the i586 one.
    TraceLauncher("linux_i386_ServerClassMachine: %s\n", result ? "true" : "false");
    return result;
}

bool ServerClassMachine(void)
{
    return linux_i586_ServerClassMachine();
}

// ---- runtime search ---------------------------------------------------

void ResolveSymbol(char *path)
{
    char real[MAXPATHLEN];
    if (realpath(path, real) != nullptr)
        CopyCut(path, MAXPATHLEN, real);
}

// dirname in place, within the buffer of size bytes.
static void ParentInPlace(char *path, size_t size)
{
    const char *parent = dirname(path);
    if (parent != path)
        CopyCut(path, size, parent);
}

// First regular file named execPath in a PATH directory; an empty element
// stands for the current directory.
static bool FindInPath(char *path, size_t size, const char *execPath)
{
    const char *env = getenv("PATH");
    if (env == nullptr)
        return false;
    const char *element = env;
    for (;;) {
        size_t length = strcspn(element, ":");
        bool fits;
        if (length == 0) {
            fits = JoinToCurrentDir(path, size, execPath);
        } else {
            const char *separator = element[length - 1] == '/' ? "" : "/";
            fits = FormatPath(path, size, "%.*s%s%s", static_cast<int>(length), element, separator, execPath);
        }
        if (fits && RegularFileExists(path))
            return true;
        if (element[length] == '\0')
            return false;
        element += length + 1;
    }
}

// A relative execPath joined to the current directory, its leading "../"
// and "./" taken off against it.
static bool JoinRelativeToCurrentDir(char *path, size_t size, const char *execPath)
{
    char cwd[MAXPATHLEN];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    const char *rest = execPath;
    for (;;) {
        if (SkipPrefix(rest, "../", &rest))
            CutLastComponent(cwd);
        else if (!SkipPrefix(rest, "./", &rest))
            break;
    }
    return FormatPath(path, size, "%s/%s", cwd, rest);
}

// The executable as a path: searched for in PATH when it is a bare name or
// does not exist as given.
static bool ExecutablePath(char *path, size_t size, const char *execPath)
{
    struct stat sb;
    if (strchr(execPath, '/') == nullptr || stat(execPath, &sb) != 0)
        return FindInPath(path, size, execPath);
    if (*execPath == '/')
        return FormatPath(path, size, "%s", execPath);
    return JoinRelativeToCurrentDir(path, size, execPath);
}

void BuildJREDir(const char *execPath)
{
    if (execPath == nullptr)
        return;

    char path[MAXPATHLEN];
    if (!ExecutablePath(path, sizeof path, execPath))
        return;
    ResolveSymbol(path);
    ParentInPlace(path, sizeof path);
    // A launcher kept in bin/exe serves the same runtime as one in bin.
    const char *last = strrchr(path, '/');
    if (last != nullptr && strcmp(last, "/exe") == 0)
        ParentInPlace(path, sizeof path);

    char *copy = strdup(path);
    if (copy == nullptr)
        return;
    free(machine.JavaJREDirBlock);
    JavaJREDir = machine.JavaJREDirBlock = copy;
}

bool GetApplicationJRE(char *dir, int size)
{
    if (JavaJREDir == nullptr)
        BuildJREDir(GetExecname());
    if (JavaJREDir == nullptr || size <= 0)
        return false;
    CopyCut(dir, static_cast<size_t>(size), JavaJREDir);
    ParentInPlace(dir, static_cast<size_t>(size));
    return true;
}

bool CheckSanity(const char *dir, const char *name)
{
    char buffer[MAXPATHLEN];
    if (!FormatPath(buffer, sizeof buffer, "%s/%s/bin/java", dir, name))
        return false;
    return access(buffer, X_OK) == 0;
}

// The key is the text before the first '=', the value what follows it up to
// the newline; each is null when empty.
static void SplitVersionLine(char *line, char **key, char **value)
{
    *key = nullptr;
    *value = nullptr;
    char *equals = strchr(line, '=');
    if (equals == nullptr)
        return;
    *equals = '\0';
    if (*line != '\0')
        *key = line;
    char *rest = equals + 1;
    rest[strcspn(rest, "\n")] = '\0';
    if (*rest != '\0')
        *value = rest;
}

// MAXPATHLEN for a runtime's path and ten bytes more for its version, the
// '=' and the newline. A longer line is read as two.
static constexpr size_t VERSION_LINE_SIZE = MAXPATHLEN + 10;

// The first line of the versions file whose version meets the requirement
// and whose runtime has a usable launcher.
static char *SearchVersionsFile(ManifestSummary *summary)
{
    char path[MAXPATHLEN];
    if (!GetApplicationJRE(path, sizeof path))
        return nullptr;
    TraceLauncher("LocateJRE:: filepath = %s\n", path);

    bool whole = AppendToPath(path, sizeof path, ZOLT_VERSIONS_FILE);
    FILE *file = whole ? OpenRegularFile(path) : nullptr;
    if (file == nullptr) {
        TraceLauncher("File %s%s not found\n", path, whole ? "" : ZOLT_VERSIONS_FILE);
        return nullptr;
    }
    TraceLauncher("Parsing %s\n", path);

    char line[VERSION_LINE_SIZE];
    while (fgets(line, sizeof line, file) != nullptr) {
        char *key, *value;
        SplitVersionLine(line, &key, &value);
        if (key == nullptr || JLI_AcceptableRelease(key, summary->versionSpec) == 0)
            continue;
        if (value != nullptr && CheckSanity(value, "/")) {
            TraceLauncher("Found %s\n", value);
            fclose(file);
            return JLI_StringDup(value);
        }
    }
    fclose(file);
    return nullptr;
}

char *LocateJREIn(ManifestSummary *summary, const char *systemDir)
{
    char *found = SearchVersionsFile(summary);
    if (found != nullptr)
        return found;

    char *list;
    const char *env;
    if (summary->restrictSearch) {
        list = JLI_StringDup(systemDir);
    } else if ((env = getenv("JAVA_VERSION_PATH")) != nullptr) {
        list = JLI_StringDup(env);
    } else if ((env = getenv("HOME")) != nullptr) {
        // sizeof ":" holds the separator and the terminator.
        size_t size = strlen(env) + strlen(user_dir) + sizeof ":" + strlen(systemDir);
        list = static_cast<char *>(JLI_MemAlloc(size));
        snprintf(list, size, "%s%s:%s", env, user_dir, systemDir);
    } else {
        list = JLI_StringDup(systemDir);
    }

    char *element = list;
    while (found == nullptr && element != nullptr) {
        char *separator = strchr(element, ':');
        if (separator != nullptr)
            *separator = '\0';
        if (*element != '\0')
            found = ProcessDir(summary, element);
        element = separator != nullptr ? separator + 1 : nullptr;
    }
    JLI_MemFree(list);
    return found;
}

char *LocateJRE(ManifestSummary *summary)
{
    return LocateJREIn(summary, system_dir);
}

// The version part of a directory name that looks like a runtime, or null.
static const char *RuntimeVersion(const char *name)
{
    static const char *const prefixes[] = {"jre", "jdk", "j2re", "j2sdk"};
    const char *version;
    for (const char *prefix : prefixes) {
        if (SkipPrefix(name, prefix, &version))
            return version;
    }
    return nullptr;
}

char *ProcessDir(ManifestSummary *summary, const char *dir)
{
    DIR *dirp = opendir(dir);
    if (dirp == nullptr)
        return nullptr;

    char best[sizeof(dirent::d_name)] = "";
    const char *bestVersion = nullptr;
    struct dirent *entry;
    while ((entry = readdir(dirp)) != nullptr) {
        const char *name = entry->d_name;
        const char *version = RuntimeVersion(name);
        if (version == nullptr)
            continue;
        if (JLI_AcceptableRelease(version, summary->versionSpec) == 0 || !CheckSanity(dir, name))
            continue;
        if (bestVersion == nullptr || JLI_ExactVersionId(version, bestVersion) > 0) {
            CopyCut(best, sizeof best, name);
            bestVersion = RuntimeVersion(best);
        }
    }
    closedir(dirp);

    if (bestVersion == nullptr)
        return nullptr;
    // sizeof "/" holds the separator and the terminator.
    size_t size = strlen(dir) + sizeof "/" + strlen(best);
    char *result = static_cast<char *>(JLI_MemAlloc(size));
    snprintf(result, size, "%s/%s", dir, best);
    return result;
}

// ---- re-exec and the environment ----------------------------------------

static void TraceReExec(const char *program, char **argv)
{
    TraceLauncher("ReExec Command: %s (%s)\n", program, argv[0]);
    TraceLauncher("ReExec Args:");
    for (char **arg = argv + 1; *arg != nullptr; arg++)
        TraceLauncher(" %s", *arg);
    TraceLauncher("\n");
}

void ExecJRE(char *jre, char **argv)
{
    char (&wanted)[MAXPATHLEN] = machine.execJREPath;
    if (realpath(jre, wanted) == nullptr)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Unable to resolve %s", jre);
    const char *own = SetExecname(argv);
    if (own == nullptr)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Unable to resolve current executable");

    // The running launcher lies below the chosen runtime: nothing to do. The
    // whole component must match, so /opt/jre1.6 is not /opt/jre1.6.0.
    size_t length = strlen(wanted);
    const char *below;
    if (SkipPrefix(own, wanted, &below) && (*below == '/' || (length > 0 && wanted[length - 1] == '/')))
        return;

    if (!AppendToPath(wanted, sizeof wanted, "/bin/java"))
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Path length exceeds maximum length (PATH_MAX)");
    argv[0] = wanted;

    TraceReExec(wanted, argv);
    fflush(stdout);
    fflush(stderr);
    execv(wanted, argv);
    ReportErrorLine(stderr, "execv(): %s", strerror(errno));
    LauncherFatal(EXIT_LAUNCHER_ERROR, "Exec of %s failed", wanted);
}

// True when the environment entry defines name.
bool match_noeq(const char *entry, const char *name)
{
    const char *rest;
    return SkipPrefix(entry, name, &rest) && *rest == '=';
}

static bool ValidEnvName(const char *name)
{
    return name != nullptr && *name != '\0' && strchr(name, '=') == nullptr;
}

// Removes the first definition of name from environ, in place.
int borrowed_unsetenv(const char *name)
{
    if (!ValidEnvName(name))
        return -1;
    if (environ == nullptr)
        return 0;
    for (char **entry = environ; *entry != nullptr; entry++) {
        if (match_noeq(*entry, name)) {
            for (char **next = entry; (next[0] = next[1]) != nullptr; next++) {
            }
            return 0;
        }
    }
    return 0;
}

int UnsetEnv(const char *name)
{
    return borrowed_unsetenv(name);
}

// One pass, however many copies an environment holds.
int UnsetAllEnv(const char *name)
{
    if (!ValidEnvName(name))
        return -1;
    if (environ == nullptr)
        return 0;
    char **kept = environ;
    for (char **entry = environ; *entry != nullptr; entry++)
        if (!match_noeq(*entry, name))
            *kept++ = *entry;
    *kept = nullptr;
    return 0;
}

// ---- the standard descriptors ------------------------------------------

// A standard descriptor closed at start is the next one a file gets (the
// JVM's class archive, a log file), and the tool's output would go into that
// file. /dev/null opened for reading holds each such place: writes to it fail,
// and the run reports that they did.
void HoldClosedStandardDescriptors(void)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor, this one: those below are open.
            // Without /dev/null the root directory holds it: a read there
            // fails and a write is refused, and no file opened later (the
            // JVM's log) takes the stream's place.
            int held = open("/dev/null", O_RDONLY);
            if (held < 0)
                held = open("/", O_RDONLY | O_DIRECTORY);
            (void)held;
        }
    }
}

// ---- the runner's thread ----------------------------------------------

struct Continuation {
    int (*run)(void *);
    void *args;
    sigset_t mask;
};

static void *RunContinuation(void *start)
{
    const Continuation *continuation = static_cast<const Continuation *>(start);
    pthread_sigmask(SIG_SETMASK, &continuation->mask, nullptr);
    return reinterpret_cast<void *>(static_cast<intptr_t>(continuation->run(continuation->args)));
}

// A request the size type cannot hold becomes the largest size it can, which
// the thread library then grants or refuses; cutting it would hand the
// runner less stack than it asked for.
static size_t ThreadStackBytes(int64_t stackSize)
{
    uint64_t wanted = static_cast<uint64_t>(stackSize);
    return wanted > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(wanted);
}

// The 128k the message asks for.
static constexpr int64_t LEAST_STACK_SIZE = 128 * 1024;

// The signals a thread raises itself by faulting: they must reach the thread
// that caused them, whatever its mask says.
static constexpr int SYNCHRONOUS_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Every other signal, those the JVM's handlers wait for included.
static sigset_t AsynchronousSignals(void)
{
    sigset_t set;
    sigfillset(&set);
    for (int signal : SYNCHRONOUS_SIGNALS)
        sigdelset(&set, signal);
    return set;
}

// The signals the JVM ends the run on, which it handles and unblocks on its
// threads unless the process ignores them.
static constexpr int SHUTDOWN_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};
// The signal by which the JVM stops and resumes its own threads.
static constexpr int SUSPEND_SIGNAL = SIGUSR2;

// Told -Xrs (or its long name), the JVM leaves every signal to the process:
// it installs no handler for them and changes no thread's mask. The last of
// the options counts.
static bool JvmLeavesSignalsAlone(void)
{
    bool reduced = false;
    for (int i = 0; i < numOptions; i++) {
        const char *text = options[i].optionString;
        if (strcmp(text, "-Xrs") == 0 || strcmp(text, "-XX:+ReduceSignalUsage") == 0)
            reduced = true;
        else if (strcmp(text, "-XX:-ReduceSignalUsage") == 0)
            reduced = false;
    }
    return reduced;
}

static bool Ignored(int signal)
{
    struct sigaction action;
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// What the runner holds while it creates the JVM: the signals whose handlers
// the JVM installs during its creation and that it unblocks on each thread
// of its own as that thread starts. The JVM's threads inherit the runner's
// mask, so they end with what a host creating the JVM on a thread with the
// process's mask would give them; any other signal held would stay blocked
// on them for good. Those the process blocks already are not the runner's.
static sigset_t RunnerHeldSignals(void)
{
    sigset_t set;
    sigemptyset(&set);
    if (JvmLeavesSignalsAlone())
        return set;
    sigaddset(&set, SUSPEND_SIGNAL);
    for (int signal : SHUTDOWN_SIGNALS)
        if (!Ignored(signal))
            sigaddset(&set, signal);
    for (int signal = 1; signal < NSIG; signal++)
        if (sigismember(&processSignalMask, signal) == 1)
            sigdelset(&set, signal);
    return set;
}

// Only what the runner held is unblocked: the JVM's own changes to the
// creating thread's mask (it blocks SIGQUIT there) stay.
void RestoreProcessSignalMask(void)
{
    if (!runnerSignalsHeld)
        return;
    runnerSignalsHeld = false;
    pthread_sigmask(SIG_UNBLOCK, &runnerHeldSignals, nullptr);
}

int ContinueInNewThread(int (*continuation)(void *), int64_t stackSize, void *args)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);

    // The first line goes to standard output, where scripts match it.
    if (stackSize != 0 && stackSize < LEAST_STACK_SIZE) {
        ReportErrorLine(stdout, "The stack size specified is too small, Specify at least 128k");
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Could not create the Java virtual machine.");
    }
    // A size the thread library refuses must not leave the runner on its default stack.
    bool sized = stackSize == 0 || pthread_attr_setstacksize(&attr, ThreadStackBytes(stackSize)) == 0;

    // A signal sent to the process goes to any thread that does not block
    // it, and the JVM's handlers work only on threads the JVM knows. The
    // first thread, which only waits for the runner, takes none from the
    // moment the runner exists: it blocks them first and never unblocks
    // them; the process ends soon after the join. The runner starts with
    // the process's mask and the held signals: while JNI_CreateJavaVM sets
    // the JVM up, a handler of the JVM run on the half-made thread can take
    // a lock the interrupted thread holds, so those signals wait for the
    // JVM's own threads, and the runner takes them once the JVM exists.
    const sigset_t asynchronous = AsynchronousSignals();
    pthread_sigmask(SIG_SETMASK, nullptr, &processSignalMask);
    runnerHeldSignals = RunnerHeldSignals();

    int status;
    Continuation start = {continuation, args, {}};
    sigorset(&start.mask, &processSignalMask, &runnerHeldSignals);
    pthread_t thread;
    pthread_sigmask(SIG_BLOCK, &asynchronous, nullptr);
    runnerSignalsHeld = true;
    if (sized && pthread_create(&thread, &attr, RunContinuation, &start) == 0) {
        void *result = nullptr;
        pthread_join(thread, &result);
        status = static_cast<int>(reinterpret_cast<intptr_t>(result));
    } else {
        // The runner on this thread is the JVM's main thread: it holds what
        // the runner would, and nothing else the process did not block.
        pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
        status = continuation(args);
    }

    pthread_attr_destroy(&attr);
    return status;
}

// ---- messages ---------------------------------------------------------

// Anything but a regular file is passed over like a missing one.
static bool ReadableCatalogue(const char *path)
{
    return access(path, R_OK) == 0 && RegularFileExists(path);
}

// The locale's language and country are cut to seven and two characters.
static constexpr size_t LANGUAGE_SIZE = 8;
static constexpr size_t COUNTRY_SIZE = 3;
// The room a catalogue's name is given after the directory: the bytes of the
// longest name's format, terminator and all. Less, and there is no catalogue.
static constexpr size_t CATALOGUE_ROOM = sizeof "%s/launcher_%s_%s.properties";

// The language and country of the character-type locale, "en" when none
// can be set; country is empty when the locale names none.
static void LocaleParts(char (&language)[LANGUAGE_SIZE], char (&country)[COUNTRY_SIZE])
{
    const char *locale = setlocale(LC_CTYPE, "");
    if (locale == nullptr)
        locale = "en";
    *country = '\0';
    CopyCut(language, sizeof language, locale);
    char *underscore = strchr(language, '_');
    if (underscore != nullptr) {
        *underscore = '\0';
        CopyCut(country, sizeof country, underscore + 1);
    }
}

char *GetMessageFile(char *path, int size)
{
    char language[LANGUAGE_SIZE];
    char country[COUNTRY_SIZE];
    LocaleParts(language, country);

    BuildJREDir(GetExecname());
    if (JavaJREDir == nullptr || size <= 0)
        return nullptr;
    if (strlen(JavaJREDir) + CATALOGUE_ROOM > static_cast<size_t>(size))
        return nullptr;

    size_t bytes = static_cast<size_t>(size);
    if (*country != '\0' && FormatPath(path, bytes, "%s/launcher_%s_%s.properties", JavaJREDir, language, country) &&
        ReadableCatalogue(path))
        return path;
    if (strcmp(language, "zh") == 0 && (strcmp(country, "HK") == 0 || strcmp(country, "MO") == 0) &&
        FormatPath(path, bytes, "%s/launcher_zh_TW.properties", JavaJREDir) && ReadableCatalogue(path))
        return path;
    if (*language != '\0' && FormatPath(path, bytes, "%s/launcher_%s.properties", JavaJREDir, language) &&
        ReadableCatalogue(path))
        return path;
    if (FormatPath(path, bytes, "%s/launcher.properties", JavaJREDir) && ReadableCatalogue(path))
        return path;
    return nullptr;
}

// Each unit is converted on its own and appended only where it fits, so no
// locale's longest character can overrun the buffer.
void ShowUnicode(FILE *stream, const jchar *text, int count)
{
    size_t units = count > 0 ? static_cast<size_t>(count) : 0;
    size_t widest = MB_CUR_MAX;
    size_t size = units > (SIZE_MAX - 1) / widest ? SIZE_MAX : units * widest + 1;
    char *buffer = static_cast<char *>(MemAlloc(size));
    size_t used = 0;
    wctomb(nullptr, 0);
    for (size_t i = 0; i < units; i++) {
        char bytes[MB_LEN_MAX];
        int length = wctomb(bytes, static_cast<wchar_t>(text[i]));
        if (length > 0 && used + static_cast<size_t>(length) < size) {
            memcpy(buffer + used, bytes, static_cast<size_t>(length));
            used += static_cast<size_t>(length);
        }
    }
    buffer[used] = '\0';
    fwrite(buffer, 1, used, stream);
    fflush(stream);
    MemFree(buffer);
}

void ReportErrorMessage(const char *message, jboolean always)
{
    if (always)
        ReportErrorLine(stderr, "%s", message);
}

void ReportErrorMessage2(const char *format, const char *argument, jboolean always)
{
    if (always)
        ReportErrorLine(stderr, format, argument);
}

void ReportExceptionDescription(JNIEnv *env)
{
    (*env)->ExceptionDescribe(env);
}

// ---- splash-screen library ----------------------------------------------

// A failed open is tried again at the next call.
void *SplashProcAddress(const char *name)
{
    if (hSplashLib == nullptr) {
        hSplashLib = dlopen(SPLASHSCREEN_SO, RTLD_LAZY | RTLD_GLOBAL);
        if (hSplashLib == nullptr)
            return nullptr;
    }
    return dlsym(hSplashLib, name);
}
