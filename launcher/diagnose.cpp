// morlan --diagnose: the start-up of a run, told one line per step on
// standard output, ending with a verdict instead of the tool. main and the
// start-up functions run as they always do; at each step they call the hooks
// below, which print nothing unless the run is a diagnosis. A step that
// fails ends the process through LauncherExit as it would in a run, with the
// same message and status; the hook there adds the verdict: the reason in
// words and what to do.
#include "java.h"

#include <elf.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifndef MORLAN_RELEASE
// A build that defines the release itself keeps its value. It has to be a string, since
// ReportLauncher prints it with %s.
#define MORLAN_RELEASE "(unknown)"
#endif

// The word, as the one argument that is not a -J option.
static const char DIAGNOSE_WORD[] = "--diagnose";
// An error line of the launcher as the report echoes it: two paths and words.
static constexpr size_t ERROR_LINE_SIZE = 2 * MAXPATHLEN + 256;

// Written on the first thread up to the hand-over, then by the runner alone.
struct DiagnoseState {
    // While this is false the hooks return at once, so an ordinary run pays one test for each and
    // prints nothing.
    bool diagnosing = false;
    // The step being worked on, not the last one finished: DiagnoseDone moves it on, and
    // StepVerdict explains a failure by it. DIAG_DONE means that the verdict is out, and keeps a
    // second one from being printed.
    DiagnoseStep inProgress = DIAG_START;
    // The options of the list already shown.
    int32_t shownOptions = 0;
    // What CheckJvmType's options said: the entry chosen, or -1, and the type named.
    int vmChosen = -1;
    // Null means that no type was asked for and the default applies. The pointer is kept as given,
    // because ReportVMType compares its address with getenv's result to tell where the name came
    // from.
    const char *vmNamed = nullptr;
    // Both records stay zero until they are read, so their elf flag is false and no comparison of
    // machines is made on them before that.
    ElfFacts library = {};
    ElfFacts launcher = {};
    // Borrowed from main: its vector as typed, its runtime home, the VM
    // type and the buffer of the library's path.
    char **argv = nullptr;
    // These three stay null until their step is done. The verdict functions can run earlier than
    // that, so they test for null before they print one.
    const char *jrepath = nullptr;
    const char *jvmtype = nullptr;
    const char *jvmpath = nullptr;
};
static DiagnoseState diag;

// The name by which code outside this file tests the flag. It refers into diag, so setting either
// one sets both.
bool &diagnosing = diag.diagnosing;

void ResetDiagnoseState(void)
{
    // Assigns over the existing object instead of replacing it, so the reference `diagnosing`
    // stays bound to the field and reads false afterwards.
    diag = DiagnoseState();
}

// Every line of the report.
static void Report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Adds the newline itself, so formats come without one. Output goes through stdio's buffer;
// whoever ends the process without exit() has to flush it first.
static void Report(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    putchar('\n');
}

// True only when exactly one argument lacks the -J prefix and that one is the word. `morlan
// -J-Xmx1g --diagnose` is a diagnosis; `morlan --diagnose x` is an ordinary run, and so is a
// command line with -J options alone.
bool IsDiagnoseRun(int argc, char **argv)
{
    const char *word = nullptr;
    for (int i = 1; i < argc; i++) {
        if (SkipPrefix(argv[i], "-J", nullptr))
            continue;
        // A second plain word settles it, whichever of the two is the diagnose word: the arguments
        // then belong to the tool.
        if (word != nullptr)
            return false;
        word = argv[i];
    }
    return word != nullptr && strcmp(word, DIAGNOSE_WORD) == 0;
}

// ---- ELF files ------------------------------------------------------------

struct MachineName {
    uint16_t machine;
    const char *name;
};

// One name for each machine. ReportRelease compares machines by these names as strings, so a
// second spelling for the same number would make equal machines look different.
static const MachineName machineNames[] = {
    {EM_386, "i386"}, {EM_X86_64, "x86-64"},   {EM_AARCH64, "AArch64"},  {EM_ARM, "ARM"},
    {EM_PPC, "PowerPC"},     {EM_PPC64, "PowerPC64"}, {EM_S390, "S/390"},  {EM_RISCV, "RISC-V"},
    {EM_MIPS, "MIPS"},       {EM_SPARCV9, "SPARC V9"}, {EM_IA_64, "IA-64"},
};

// Null for a number outside the table. MachineText then falls back to the number, and
// ReleaseArchMachine passes the null on to its caller.
const char *ElfMachineName(uint16_t machine)
{
    for (const MachineName &row : machineNames)
        if (row.machine == machine)
            return row.name;
    return nullptr;
}

// The name, or "machine <number>" in buffer.
static const char *MachineText(uint16_t machine, char (&buffer)[32])
{
    // The result points either at the table's constant or into the caller's buffer, so it may be
    // used only as long as that buffer lives.
    const char *name = ElfMachineName(machine);
    if (name != nullptr)
        return name;
    // The longest text, "machine 65535", takes 14 bytes with its NUL, well within the 32.
    snprintf(buffer, sizeof buffer, "machine %u", static_cast<unsigned>(machine));
    return buffer;
}

// The identification and the machine, which stand at the same offsets in
// both classes of header.
ElfFacts ReadElfFacts(const char *path)
{
    // The facts are filled in stages: readable once the file opens, elf once the magic matches,
    // the rest after that. A caller can so tell a file that cannot be read from one that is not
    // ELF, and must test elf before it relies on bits or machine.
    ElfFacts facts = {};
    FILE *file = OpenRegularFile(path);
    if (file == nullptr)
        return facts;
    // The smaller, 32-bit header is enough, as only fields up to e_machine are used.
    unsigned char header[sizeof(Elf32_Ehdr)] = {};
    size_t got = fread(header, 1, sizeof header, file);
    fclose(file);
    facts.readable = true;
    // e_machine stands at offset 18 and takes 2 bytes, so at least 20 bytes must have been read. A
    // shorter file counts as readable but not as ELF, even if it starts with the magic.
    if (got < offsetof(Elf32_Ehdr, e_machine) + sizeof(Elf32_Half) || memcmp(header, ELFMAG, SELFMAG) != 0)
        return facts;
    facts.elf = true;
    // A class byte that is neither of the two gives 0 bits, which equals neither 32 nor 64 in
    // SameMachine.
    facts.bits = header[EI_CLASS] == ELFCLASS64 ? 64 : header[EI_CLASS] == ELFCLASS32 ? 32 : 0;
    bool little = header[EI_DATA] == ELFDATA2LSB;
    // Puts a 16-bit field together in the file's own byte order, not the host's, so a library for
    // a foreign machine is named correctly too. The bytes 3E 00 in a little-endian file give 0x3E,
    // which is 62, EM_X86_64.
    auto half = [&header, little](size_t at) {
        return static_cast<uint16_t>(little ? header[at] | header[at + 1] << 8 : header[at] << 8 | header[at + 1]);
    };
    // ET_DYN is also the type of a position-independent executable, so this states the ELF type
    // and does not prove that the file is a library.
    facts.sharedObject = half(offsetof(Elf32_Ehdr, e_type)) == ET_DYN;
    facts.machine = half(offsetof(Elf32_Ehdr, e_machine));
    return facts;
}

static bool SameMachine(const ElfFacts &a, const ElfFacts &b)
{
    // The machine number alone is not enough: EM_X86_64 also occurs in 32-bit files (the x32 ABI),
    // so the class has to agree as well. If either side is not ELF the answer is false, which
    // means "not known to be equal".
    return a.elf && b.elf && a.machine == b.machine && a.bits == b.bits;
}

// "64-bit x86-64" in buffer.
static const char *Describe(const ElfFacts &facts, char (&buffer)[64])
{
    // A local buffer is enough here, because snprintf copies the name into the caller's buffer
    // before this one goes away.
    char machine[32];
    snprintf(buffer, sizeof buffer, "%d-bit %s", facts.bits, MachineText(facts.machine, machine));
    return buffer;
}

// ---- the runtime's files ----------------------------------------------------

// A name whose links never end at a file.
static bool IsLinkLoop(const char *path)
{
    char real[MAXPATHLEN];
    // errno is looked at only after realpath has failed, since a success need not reset it. A link
    // to a missing file fails with ENOENT and is not a loop.
    return realpath(path, real) == nullptr && errno == ELOOP;
}

// A symbolic link, not the file itself.
static bool IsLink(const char *path)
{
    // lstat describes the link itself; stat would follow it and never show a link.
    struct stat facts;
    return lstat(path, &facts) == 0 && S_ISLNK(facts.st_mode);
}

// Each name a link leads to, on one line each, and the file it ends at.
static void ReportLinkChain(const char *what, const char *path)
{
    char current[MAXPATHLEN];
    if (!FormatPath(current, sizeof current, "%s", path))
        return;
    // Tested before the walk, which would otherwise go round the loop and print a line for each
    // hop until the limit stops it.
    if (IsLinkLoop(path)) {
        Report("%s: %s is a link loop: its links lead back to themselves and to no file", what, path);
        return;
    }
    // Each pass prints one link and moves on to the name it leads to. A path that is no link
    // leaves at the first pass and prints nothing.
    for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
        char target[MAXPATHLEN];
        char next[MAXPATHLEN];
        if (!NextLinkName(current, target, next))
            break;
        Report("%s: %s links to %s%s", what, current, target, access(next, F_OK) == 0 ? "" : ", which does not exist");
        memcpy(current, next, sizeof current);
    }
    char real[MAXPATHLEN];
    // The last line is left out when no link was followed, as the path is then the file itself,
    // and when the chain ends at nothing.
    if (strcmp(current, path) != 0 && realpath(path, real) != nullptr)
        Report("%s: the file is %s", what, real);
}

// The value of key in a runtime's release file (KEY="value" lines), without
// its quotes; false when the file has no such line.
bool ReleaseValue(const char *text, const char *key, char *value, size_t size)
{
    // The first matching line wins. For the key JAVA_VERSION and the line JAVA_VERSION="17" the
    // key is 12 long, line[12] is the '=', the value starts at 13, and without its quotes it is
    // 17.
    size_t keyLength = strlen(key);
    for (const char *line = text; *line != '\0';) {
        const char *end = line + strcspn(line, "\n");
        // The line must be longer than the key so that line[keyLength] still lies within it, and
        // the '=' there keeps a key from matching a longer one that begins with it.
        if (static_cast<size_t>(end - line) > keyLength && strncmp(line, key, keyLength) == 0 &&
            line[keyLength] == '=') {
            const char *start = line + keyLength + 1;
            const char *stop = end;
            // An opening quote is dropped, and a closing one only if something is left after that.
            // A value of one lone quote therefore becomes empty, and its single quote is not
            // counted twice.
            if (stop > start && *start == '"') {
                start++;
                if (stop > start && stop[-1] == '"')
                    stop--;
            }
            // A value longer than the buffer is cut and still reported as found. On a miss, value
            // is left untouched, which lets callers put a default there beforehand.
            snprintf(value, size, "%.*s", static_cast<int>(stop - start), start);
            return true;
        }
        // At the end of the text the pointer stays on the NUL, which ends the loop; stepping past
        // it would read beyond the string.
        line = *end == '\0' ? end : end + 1;
    }
    return false;
}

// The machine a release file's OS_ARCH names, in the ELF names.
const char *ReleaseArchMachine(const char *arch)
{
    // Several spellings lead to one machine: amd64 and x86_64 both give "x86-64". ppc64le and
    // ppc64 share a number too, as the ELF machine does not tell the byte order.
    static const struct {
        const char *arch;
        uint16_t machine;
    } arches[] = {
        {"amd64", EM_X86_64}, {"x86_64", EM_X86_64}, {"aarch64", EM_AARCH64}, {"arm64", EM_AARCH64},
        {"i386", EM_386},     {"i586", EM_386},      {"i686", EM_386},       {"x86", EM_386},
        {"arm", EM_ARM},      {"ppc64le", EM_PPC64}, {"ppc64", EM_PPC64},    {"s390x", EM_S390},
        {"riscv64", EM_RISCV},
    };
    for (const auto &row : arches)
        if (strcmp(row.arch, arch) == 0)
            return ElfMachineName(row.machine);
    // The caller treats an unknown name as a machine that differs from the launcher's.
    return nullptr;
}

// A whole small file in buffer; false when it cannot be read.
static bool ReadSmallFile(const char *path, char *buffer, size_t size)
{
    FILE *file = OpenRegularFile(path);
    if (file == nullptr)
        return false;
    // One byte is held back for the NUL, so size must be at least 1. A file longer than size - 1
    // bytes is cut there, without a sign to the caller.
    size_t got = fread(buffer, 1, size - 1, file);
    fclose(file);
    buffer[got] = '\0';
    return true;
}

// The runtime's release and architecture against the launcher's, from the
// first of the two homes that has a release file.
static void ReportRelease(const char *jrepath, const char *jvmpath)
{
    // Zeroed so that a home that could not be worked out is the empty string, which the loop below
    // skips.
    char homes[2][MAXPATHLEN] = {};
    FormatPath(homes[0], sizeof homes[0], "%s", jrepath);
    // The library's own runtime: <home>/lib/<type>/libjvm.so.
    char real[MAXPATHLEN];
    // Links are resolved first: the library in the launcher's image may be a link into a
    // separately installed runtime, and the release file sought is the one of that runtime.
    if (realpath(jvmpath, real) != nullptr) {
        // Cuts the last three parts of the path: /opt/rt/lib/server/libjvm.so becomes
        // /opt/rt/lib/server, then /opt/rt/lib, then /opt/rt. A path with fewer parts ends up
        // empty and is skipped.
        for (int up = 0; up < 3; up++) {
            char *slash = strrchr(real, '/');
            if (slash != nullptr)
                *slash = '\0';
        }
        FormatPath(homes[1], sizeof homes[1], "%s", real);
    }
    for (const char *home : homes) {
        char path[MAXPATHLEN];
        char text[8192];
        if (home[0] == '\0' || !FormatPath(path, sizeof path, "%s/release", home) ||
            !ReadSmallFile(path, text, sizeof text))
            continue;
        // The defaults stand when the release file lacks the line, because ReleaseValue writes
        // only on a match; that is why its result is not tested.
        char version[128] = "(not given)";
        char arch[64] = "";
        ReleaseValue(text, "JAVA_VERSION", version, sizeof version);
        ReleaseValue(text, "OS_ARCH", arch, sizeof arch);
        const char *machine = arch[0] != '\0' ? ReleaseArchMachine(arch) : nullptr;
        char own[32];
        // If the launcher's own header could not be read, "(unknown)" is compared, which equals no
        // name of the table, so the report never claims a match it has not seen.
        const char *launcherMachine = diag.launcher.elf ? MachineText(diag.launcher.machine, own) : "(unknown)";
        // Three outcomes: no architecture given, the same machine by name, or anything else. An
        // OS_ARCH that ReleaseArchMachine does not know falls into the last.
        if (arch[0] == '\0')
            Report("runtime release: %s (%s): no OS_ARCH; morlan is for %s", version, path, launcherMachine);
        else if (machine != nullptr && strcmp(machine, launcherMachine) == 0)
            Report("runtime release: %s for %s (%s), as morlan", version, arch, path);
        else
            Report("runtime release: %s for %s (%s), but morlan is for %s", version, arch, path, launcherMachine);
        // Only the first home with a release file is reported; the second is a fallback, not an
        // addition.
        return;
    }
    Report("runtime release: no release file in %s%s%s", homes[0], homes[1][0] != '\0' ? " nor " : "", homes[1]);
}

// ---- the machine's limits ----------------------------------------------------

// A limit file of the process's cgroup, in dir below the mount or, where
// the process sees its cgroup as the mount's root, in the mount itself.
static void ReportCgroupFile(const char *mount, const char *dir, const char *name, const char *meaning)
{
    char path[MAXPATHLEN];
    char text[256];
    // With dir "/user.slice" and mount "/sys/fs/cgroup" the first try is
    // /sys/fs/cgroup/user.slice/memory.max and the second /sys/fs/cgroup/memory.max. When neither
    // can be read nothing is printed, as a missing limit file is not an error.
    if (!(FormatPath(path, sizeof path, "%s%s/%s", mount, dir, name) && ReadSmallFile(path, text, sizeof text)) &&
        !(FormatPath(path, sizeof path, "%s/%s", mount, name) && ReadSmallFile(path, text, sizeof text)))
        return;
    // Keeps the first line only. The text is printed as the kernel wrote it, so "max" appears as a
    // word and not as a number.
    text[strcspn(text, "\n")] = '\0';
    Report("limit: %s: %s (%s)", meaning, text, path);
}

// True when the comma-separated list names controller.
static bool NamesController(const char *list, size_t length, const char *controller)
{
    // Compares whole names, so "cpu" is not found in "cpuset" or "cpuacct". For "cpu,cpuacct" the
    // first word has length 3 and the next search starts at 4.
    size_t wanted = strlen(controller);
    for (size_t at = 0; at < length;) {
        // The list is not terminated at length, as it is a piece of the cgroup line. The ':' that
        // follows it there stops strcspn at the list's end.
        size_t word = strcspn(list + at, ",:");
        if (word == wanted && strncmp(list + at, controller, wanted) == 0)
            return true;
        at += word + 1;
    }
    return false;
}

// One line of /proc/self/cgroup, "id:controllers:path": version 2 has no
// controllers, version 1 one hierarchy for each.
void ReportCgroupLine(const char *line, size_t length)
{
    // Example: in "0::/user.slice", 14 bytes long, the colons stand at 1 and 2, so the controller
    // list is empty and the path is the last 14 - 3 = 11 bytes. A line with fewer than two colons
    // is ignored.
    const char *controllers = static_cast<const char *>(memchr(line, ':', length));
    const char *path = controllers != nullptr ? static_cast<const char *>(
                                                    memchr(controllers + 1, ':', length - (controllers + 1 - line)))
                                              : nullptr;
    if (path == nullptr)
        return;
    controllers++;
    size_t listLength = static_cast<size_t>(path - controllers);
    char dir[MAXPATHLEN];
    // The root "/" becomes an empty dir, so that the joined path has no double slash. A path too
    // long for the buffer also becomes empty, and the mount's own files are read instead.
    if (!FormatPath(dir, sizeof dir, "%.*s", static_cast<int>(length - (path + 1 - line)), path + 1) ||
        strcmp(dir, "/") == 0)
        dir[0] = '\0';
    // An empty list alone does not show that version 2 is mounted here. On a machine that mixes
    // both versions this mount holds the version 1 hierarchies and lacks cgroup.controllers, so
    // the line is passed over.
    if (listLength == 0 && access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0) {
        ReportCgroupFile("/sys/fs/cgroup", dir, "memory.max", "cgroup memory");
        ReportCgroupFile("/sys/fs/cgroup", dir, "cpu.max", "cgroup processors (quota and period)");
    }
    if (NamesController(controllers, listLength, "memory"))
        ReportCgroupFile("/sys/fs/cgroup/memory", dir, "memory.limit_in_bytes", "cgroup memory");
    // Not an alternative to the memory test: one version 1 hierarchy can carry both controllers,
    // and then both kinds of limit are reported from one line.
    if (NamesController(controllers, listLength, "cpu")) {
        ReportCgroupFile("/sys/fs/cgroup/cpu", dir, "cpu.cfs_quota_us", "cgroup processor quota (-1: none)");
        ReportCgroupFile("/sys/fs/cgroup/cpu", dir, "cpu.cfs_period_us", "cgroup processor period");
    }
}

static void ReportCgroups(void)
{
    char text[8192];
    if (!ReadSmallFile("/proc/self/cgroup", text, sizeof text)) {
        Report("limit: cgroup: none");
        return;
    }
    for (const char *line = text; *line != '\0';) {
        size_t length = strcspn(line, "\n");
        ReportCgroupLine(line, length);
        // Steps over the newline if there is one; at the end of the text it stops on the NUL.
        line += line[length] == '\0' ? length : length + 1;
    }
}

static void ReportResourceLimit(int resource, const char *meaning)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0)
        return;
    // RLIM_INFINITY is a marker and not an amount, so it is shown as a word; printed as a number
    // it would look like a huge limit.
    char soft[32] = "unlimited";
    char hard[32] = "unlimited";
    if (limit.rlim_cur != RLIM_INFINITY)
        snprintf(soft, sizeof soft, "%llu", static_cast<unsigned long long>(limit.rlim_cur));
    if (limit.rlim_max != RLIM_INFINITY)
        snprintf(hard, sizeof hard, "%llu", static_cast<unsigned long long>(limit.rlim_max));
    Report("limit: %s: %s (hard limit %s)", meaning, soft, hard);
}

// What decides the JVM's default heap and thread count.
static void ReportLimits(void)
{
    Report("limit: processors: %ld online, %ld configured", sysconf(_SC_NPROCESSORS_ONLN),
           sysconf(_SC_NPROCESSORS_CONF));
    Report("limit: memory: %llu bytes physical", static_cast<unsigned long long>(physical_memory()));
    ReportCgroups();
    ReportResourceLimit(RLIMIT_NOFILE, "open files");
    // This limit counts reserved address space, so it can stop the JVM from reserving its heap
    // even when enough memory is free.
    ReportResourceLimit(RLIMIT_AS, "address space in bytes");
}

// ---- the steps -------------------------------------------------------------------

static void ReportLauncher(int argc, char **argv)
{
    // The kernel's link to the running executable, so the header read is the right one however
    // morlan was started. It has to be read first: the reports on the release and the library
    // compare against it.
    diag.launcher = ReadElfFacts("/proc/self/exe");
    char own[64] = "(unknown)";
    if (diag.launcher.elf)
        Describe(diag.launcher, own);
    const char *exec = SetExecname(argv);
    Report("morlan: %s, release %s, built for %s", exec != nullptr ? exec : "(unknown path)", MORLAN_RELEASE, own);
    // Only the -J words are listed. In a diagnosis the one remaining argument is the diagnose word
    // itself.
    for (int i = 1; i < argc; i++)
        if (SkipPrefix(argv[i], "-J", nullptr))
            Report("command line: %s", argv[i]);
}

void DiagnoseCandidate(const char *path, int error)
{
    if (!diagnosing)
        return;
    // An empty path is the caller's sign that the candidate did not fit the buffer. There is then
    // no name to print and no link chain to follow, and error is not used.
    if (path[0] == '\0') {
        Report("runtime home: a candidate's path is longer than %d bytes: passed over", MAXPATHLEN);
        return;
    }
    Report("runtime home: %s: %s: passed over", path, strerror(error));
    ReportLinkChain("runtime home", path);
}

static void ReportRuntimeHome(const char *jrepath)
{
    char home[MAXPATHLEN];
    // The runtime is looked for in the application home and in its jre/, so a home that differs
    // from the application home is the jre/ one.
    bool below = GetApplicationHome(home, sizeof home) && strcmp(home, jrepath) != 0;
    Report("runtime home: %s (%s), which has lib/%s/libjava.so", jrepath,
           below ? "the jre/ below the executable's directory" : "the executable's directory", GetArch());
}

static const char *VMTypeWord(VMType type)
{
    // Has no default case, so that a compiler can warn when a new VM type lacks its word here. "?"
    // answers for a value that is no type.
    switch (type) {
    case VM_KNOWN: return "KNOWN";
    case VM_ALIASED_TO: return "ALIASED_TO";
    case VM_WARN: return "WARN";
    case VM_ERROR: return "ERROR";
    case VM_IF_SERVER_CLASS: return "IF_SERVER_CLASS";
    case VM_IGNORE: return "IGNORE";
    case VM_TYPE_COUNT: break;
    }
    return "?";
}

static void ReportKnownVMs(const char *jrepath)
{
    Report("jvm.cfg: %s/lib/%s/jvm.cfg: %d entr%s", jrepath, GetArch(), knownVMsCount, knownVMsCount == 1 ? "y" : "ies");
    for (int i = 0; i < knownVMsCount; i++) {
        const KnownVMEntry &entry = knownVMs[i];
        // The entry's second name, if it has one: the alias, or else the server-class type. With
        // neither, the line ends after the type's word.
        const char *second = entry.alias != nullptr ? entry.alias : entry.server_class;
        Report("jvm.cfg: entry %d: %s %s%s%s", i, entry.name, VMTypeWord(entry.vmType), second != nullptr ? " " : "",
               second != nullptr ? second : "");
    }
}

void DiagnoseVMChoice(int chosen, const char *jvmType)
{
    if (!diagnosing)
        return;
    // Only remembered here. The words are printed by ReportVMType when the step DIAG_VM_TYPE is
    // done, so this has to be called before that.
    diag.vmChosen = chosen;
    diag.vmNamed = jvmType;
}

// Why CheckJvmType chose what it chose.
static void ReportVMType(const char *jvmtype)
{
    const char *alternate = getenv("JDK_ALTERNATE_VM");
    // Three cases follow: no type named, so the default; a type named that is no entry of jvm.cfg,
    // so a directory; and an entry of jvm.cfg, possibly reached through aliases.
    if (diag.vmNamed == nullptr) {
        // Relies on the table having at least one entry. A jvm.cfg that names none is the failure
        // of the DIAG_JVM_CFG step.
        const KnownVMEntry &first = knownVMs[0];
        if (first.vmType == VM_IF_SERVER_CLASS) {
            bool server = ServerClassMachine();
            Report("VM type: %s: the default, by the server-class test of jvm.cfg's first entry: %u physical "
                   "processor(s), %llu bytes of memory: %sa server-class machine",
                   jvmtype, physical_processors(), static_cast<unsigned long long>(physical_memory()),
                   server ? "" : "not ");
        } else {
            Report("VM type: %s: the default, jvm.cfg's first entry", jvmtype);
        }
        return;
    }
    if (diag.vmChosen < 0) {
        // Compared by address, not by text: getenv returns the environment's own string, so the
        // same pointer means that the name came from the variable. An equal word given with
        // -J-XXaltjvm= has another address.
        Report("VM type: %s: named by %s, taken as a directory as it is", jvmtype,
               diag.vmNamed == alternate ? "JDK_ALTERNATE_VM" : "-J-XXaltjvm=");
        return;
    }
    Report("VM type: -J%s asked for on the command line", knownVMs[diag.vmChosen].name);
    int at = diag.vmChosen;
    // Follows the aliases again to show each hop. The bound on hops ends the walk if aliases lead
    // back to one another; an alias that names no entry ends it too.
    for (int hops = 0; knownVMs[at].vmType == VM_ALIASED_TO && hops <= knownVMsCount; hops++) {
        Report("VM type: %s is an alias of %s", knownVMs[at].name, knownVMs[at].alias);
        int next = KnownVMIndex(knownVMs[at].alias);
        if (next < 0)
            break;
        at = next;
    }
    // Looks at the entry where the aliases ended, not at the one asked for. The final line then
    // gives the type actually in use, which here differs from the one named.
    if (knownVMs[at].vmType == VM_WARN || knownVMs[at].vmType == VM_IGNORE)
        Report("VM type: jvm.cfg has %s %s: the default is used", knownVMs[at].name, VMTypeWord(knownVMs[at].vmType));
    Report("VM type: %s", jvmtype);
}

static void ReportJVMLibrary(const char *jrepath, const char *jvmpath)
{
    Report("JVM library: %s", jvmpath);
    ReportLinkChain("JVM library", jvmpath);
    ReportRelease(jrepath, jvmpath);
    // Kept in diag before the library is loaded, so that LoadVerdict can explain a failed load
    // from the header.
    diag.library = ReadElfFacts(jvmpath);
    // Two buffers, because both descriptions can be arguments of a single Report and would
    // otherwise overwrite each other.
    char theirs[64];
    char own[64];
    if (!diag.library.readable)
        Report("JVM library: cannot be read");
    else if (!diag.library.elf)
        Report("JVM library: not an ELF file");
    else if (!diag.launcher.elf || SameMachine(diag.library, diag.launcher))
        Report("JVM library: ELF header: %s %s, as morlan; the rest of the file is checked as it loads",
               Describe(diag.library, theirs), diag.library.sharedObject ? "shared object" : "file, not a shared object");
    else
        Report("JVM library: ELF header: %s, but morlan is %s", Describe(diag.library, theirs),
               Describe(diag.launcher, own));
}

// The options added since the last call, each with where it came from.
static void ReportNewOptions(const char *origin, const char *word)
{
    // shownOptions remembers how far the list has been printed, so each option gets one line and
    // one origin. With 3 shown and 5 in the list, options 3 and 4 are printed and the count ends
    // at 5. This depends on options being appended only.
    for (; diag.shownOptions < numOptions; diag.shownOptions++)
        Report("JVM option: %s (%s%s)", options[diag.shownOptions].optionString, origin, word);
}

void DiagnoseWord(const char *word, bool builtin)
{
    if (!diagnosing)
        return;
    // No option has been added since the last report, so this word produced none. That holds only
    // if each earlier source of options has been reported by then; a missed one would be credited
    // to this word.
    if (diag.shownOptions == numOptions)
        Report("launcher option: -J%s: read by the launcher, no JVM option", word);
    ReportNewOptions(builtin ? "the tool's table: -J" : "the command line: -J", word);
}

// Indexed by the low two bits of ArgEncoding, so it needs four entries, in the order of those
// values.
static const char *const encodingNames[] = {"the locale's", "the locale's, with \\u escapes", "ISO 8859-1", "UTF-8"};

// Only reads and reports; no variable is changed. The order decides between equal options:
// JAVA_TOOL_OPTIONS=-Xmx1g loses to -J-Xmx2g, while _JAVA_OPTIONS=-Xmx1g wins over it.
static void ReportEnvironment(void)
{
    const char *zolt = getenv("ZOLT_JAVA_OPTIONS");
    Report("ZOLT_JAVA_OPTIONS: %s: the tool's arguments decode as %s text; nothing in it reaches the JVM",
           zolt != nullptr ? zolt : "(not set)", encodingNames[ArgEncoding & 3]);
    const char *tool = getenv("JAVA_TOOL_OPTIONS");
    if (tool != nullptr)
        Report("JAVA_TOOL_OPTIONS: %s: the JVM reads these itself, before the options above, so a -J option wins",
               tool);
    else
        Report("JAVA_TOOL_OPTIONS: not set");
    const char *late = getenv("_JAVA_OPTIONS");
    if (late != nullptr)
        Report("_JAVA_OPTIONS: %s: the JVM reads these itself, after the options above, so they win over a -J "
               "option", late);
    else
        Report("_JAVA_OPTIONS: not set");
    const char *splash = getenv("_JAVA_SPLASH_FILE");
    if (splash != nullptr)
        Report("splash screen: %s, shown when libsplashscreen.so loads", splash);
    else
        Report("splash screen: none");
    char catalogue[MAXPATHLEN];
    if (GetMessageFile(catalogue, sizeof catalogue) != nullptr)
        Report("message catalogue: %s", catalogue);
    else
        Report("message catalogue: none found: the built-in texts");
}

// Declared ahead because the option list needs their addresses here, while their bodies use the
// verdict functions further down.
static void JvmExitHook(jint code);
static void JvmAbortHook(void);

// The JVM calls these in place of ending the process itself, so that a JVM
// that ends during its creation still leaves the verdict. A run never gets
// them: its option list stays as it is.
static void AddJvmEndHooks(void)
{
    // Static, since the option list keeps pointers to these names until the JVM is created, long
    // after this function has returned. They are arrays and not literals because JNI's
    // optionString is a plain char pointer.
    static char exitName[] = "exit";
    static char abortName[] = "abort";
    // JNI passes the hook as the option's extra pointer, hence the cast from function to void
    // pointer.
    AddOption(exitName, reinterpret_cast<void *>(JvmExitHook));
    AddOption(abortName, reinterpret_cast<void *>(JvmAbortHook));
    // Marks the two as shown, so that ReportNewOptions does not list them later under the name of
    // some other source.
    diag.shownOptions = numOptions;
    Report("diagnosis: the JVM also gets the options exit and abort, whose hooks end this report when the JVM "
           "ends the process; a run does not");
}

// What first and second hold depends on the step: the runtime home; the VM type and the library
// path's buffer; the library's path; or nothing. The pointers are kept, not copied, so the strings
// must outlive the diagnosis.
void DiagnoseDone(DiagnoseStep step, const char *first, const char *second)
{
    if (!diagnosing)
        return;
    switch (step) {
    case DIAG_RUNTIME_HOME:
        diag.jrepath = first;
        ReportRuntimeHome(first);
        break;
    case DIAG_JVM_CFG: ReportKnownVMs(diag.jrepath); break;
    case DIAG_VM_TYPE:
        diag.jvmtype = first;
        // Taken one step before the library is looked for, so that JvmPathVerdict can name the
        // path when that step fails and DIAG_JVM_PATH is never reported done.
        diag.jvmpath = second;
        ReportVMType(first);
        break;
    case DIAG_JVM_PATH: ReportJVMLibrary(diag.jrepath, first); break;
    case DIAG_SELECTION:
        if (getenv("_JAVA_VERSION_SET") != nullptr)
            Report("version selection: a launcher before this one chose this runtime");
        else
            Report("version selection: nothing asks for another release (-version:, a jar's JRE-Version)");
        break;
    case DIAG_LOAD: Report("JVM library: loaded"); break;
    case DIAG_JVM_TEXT: ReportNewOptions("the launcher: the JVM's own text on standard error", ""); break;
    case DIAG_HOME: ReportNewOptions("the launcher", ""); break;
    case DIAG_PROPERTIES:
        // The properties' options are reported before AddJvmEndHooks adds its own two; the other
        // way round, the hooks would be listed as properties.
        ReportNewOptions("the launcher's properties", "");
        ReportEnvironment();
        ReportLimits();
        AddJvmEndHooks();
        if (threadStackSize > 0)
            Report("runner thread: a stack of %lld bytes", static_cast<long long>(threadStackSize));
        else
            Report("runner thread: the thread library's stack");
        break;
    case DIAG_THREAD: Report("runner thread: started; creating the JVM"); break;
    case DIAG_MAIN_CLASS: Report("tool: its main class and public static main are found, not run"); break;
    // These steps print nothing but are still counted below, so that a later failure is not blamed
    // on them.
    case DIAG_START:
    case DIAG_DATA_MODEL:
    case DIAG_ARGUMENTS:
    case DIAG_OPTIONS:
    case DIAG_CLASS_PATH:
    case DIAG_CREATE:
    case DIAG_VERSIONS:
    case DIAG_OUTPUT:
    case DIAG_DONE:
        break;
    }
    // Relies on the enum listing the steps in the order in which the start-up takes them:
    // finishing one means that the next is in progress. A step put in the wrong place would give
    // the wrong verdict.
    diag.inProgress = static_cast<DiagnoseStep>(step + 1);
}

void DiagnoseStart(int argc, char **argv)
{
    // Sets the field in diag through the reference; from here on the hooks speak.
    diagnosing = IsDiagnoseRun(argc, argv);
    if (!diagnosing)
        return;
    diag.argv = argv;
    ReportLauncher(argc, argv);
    diag.inProgress = DIAG_SELECTION;
}

// A system property, or "(unknown)".
static void ReportProperty(JNIEnv *env, jclass system, jmethodID getProperty, const char *name, char *out, size_t size)
{
    // The fallback is written first, so every failure below can simply leave it. The exception is
    // cleared at the end because a missing string or a throwing getProperty would leave one
    // pending, and the next JNI calls must not be made with it.
    FormatPath(out, size, "%s", "(unknown)");
    jstring key = (*env)->NewStringUTF(env, name);
    jstring value = key != nullptr ? static_cast<jstring>((*env)->CallStaticObjectMethod(env, system, getProperty, key))
                                   : nullptr;
    if (value != nullptr) {
        const char *chars = (*env)->GetStringUTFChars(env, value, nullptr);
        if (chars != nullptr) {
            FormatPath(out, size, "%s", chars);
            (*env)->ReleaseStringUTFChars(env, value, chars);
        }
        (*env)->DeleteLocalRef(env, value);
    }
    if (key != nullptr)
        (*env)->DeleteLocalRef(env, key);
    (*env)->ExceptionClear(env);
}

void DiagnoseJVM(JNIEnv *env)
{
    if (!diagnosing)
        return;
    char name[256];
    char version[256];
    jclass system = (*env)->FindClass(env, "java/lang/System");
    // Each lookup depends on the one before, so getProperty is null if either fails. That does not
    // fail the diagnosis: the exception is cleared and the report just does without the version.
    jmethodID getProperty = system != nullptr ? (*env)->GetStaticMethodID(env, system, "getProperty",
                                                                          "(Ljava/lang/String;)Ljava/lang/String;")
                                              : nullptr;
    (*env)->ExceptionClear(env);
    if (getProperty != nullptr) {
        ReportProperty(env, system, getProperty, "java.vm.name", name, sizeof name);
        ReportProperty(env, system, getProperty, "java.runtime.version", version, sizeof version);
        Report("JVM: created: %s, version %s", name, version);
    } else {
        Report("JVM: created (it does not tell its version)");
    }
    if (system != nullptr)
        (*env)->DeleteLocalRef(env, system);
    // The JVM exists now, so a failure from here on is no longer one of its creation, and
    // CreateVerdict's advice on options would mislead.
    diag.inProgress = DIAG_VERSIONS;
}

// ---- the verdict ---------------------------------------------------------------

void DiagnoseErrorLine(const char *format, va_list ap)
{
    if (!diagnosing)
        return;
    char text[ERROR_LINE_SIZE];
    // Uses up ap, so a caller that also prints the message itself needs a va_copy for one of the
    // two. A message longer than the buffer is cut.
    vsnprintf(text, sizeof text, format, ap);
    // A message may have several lines; each gets the prefix, so that all of them can be
    // recognised in the report.
    for (char *line = text; *line != '\0';) {
        char *end = line + strcspn(line, "\n");
        Report("morlan said: %.*s", static_cast<int>(end - line), line);
        line = *end == '\0' ? end : end + 1;
    }
    // Written out at once so that the report keeps its order with what goes to standard error.
    fflush(stdout);
}

// The -J words of the command line, for the advice on the JVM's refusal.
static void UserWords(char *out, size_t size)
{
    out[0] = '\0';
    size_t used = 0;
    // Walks to the vector's closing null pointer, so DiagnoseStart must have stored argv before.
    for (char **arg = diag.argv + 1; *arg != nullptr; arg++) {
        if (!SkipPrefix(*arg, "-J", nullptr))
            continue;
        int wrote = snprintf(out + used, size - used, "%s%s", used > 0 ? " " : "", *arg);
        // snprintf returns the length it wanted. With 6 bytes left and 10 wanted, 5 characters and
        // the NUL are written and the loop ends, so the list is cut but still terminated.
        if (wrote < 0 || static_cast<size_t>(wrote) >= size - used)
            break;
        used += static_cast<size_t>(wrote);
    }
}

// The texts are either literals or lie in the buffer handed to the verdict function, so a Verdict
// must not outlive that buffer.
struct Verdict {
    const char *reason;
    const char *action;
};

// The reason and what to do when the library could not be loaded.
static Verdict LoadVerdict(char (&buffer)[512])
{
    char theirs[64];
    char own[64];
    // The most telling cause comes first: a library for another machine is valid ELF and would
    // otherwise get only the general reason at the end.
    if (diag.library.elf && diag.launcher.elf && !SameMachine(diag.library, diag.launcher)) {
        snprintf(buffer, sizeof buffer, "the JVM library is %s, but morlan is %s", Describe(diag.library, theirs),
                 Describe(diag.launcher, own));
        return {buffer, "install the Java runtime package of this machine's architecture and morlan's package of the "
                        "same architecture, so that lib/i386/server/libjvm.so is a library of morlan's machine"};
    }
    // A link points to a file that another package provides, so the advice names the package of
    // the link's target; a plain file may come from either package.
    const char *action = diag.jvmpath != nullptr && IsLink(diag.jvmpath)
                             ? "reinstall the Java runtime package that provides it (the file it links to, above)"
                             : "reinstall the Java runtime package that provides it, or morlan's package";
    if (diag.library.readable && !diag.library.elf)
        return {"the JVM library is not an ELF file", action};
    // Reached for an ELF file of the right machine that still did not load, and also for a library
    // that could not be read.
    return {"the JVM library is not a shared object that loads into morlan (the reason above)", action};
}

static Verdict RuntimeHomeVerdict(char (&buffer)[512])
{
    char home[MAXPATHLEN];
    if (!GetApplicationHome(home, sizeof home))
        return {"the executable is not in a bin directory, so it has no runtime home",
                "run morlan from its image's bin directory, or through a link to it"};
    // Each home is cut at 200 bytes: 400 of the buffer's 512, which leaves room for the words
    // around them.
    snprintf(buffer, sizeof buffer, "no runtime: neither %.200s/lib/%s/libjava.so nor %.200s/jre/lib/%s/libjava.so "
             "exists", home, GetArch(), home, GetArch());
    return {buffer, "reinstall morlan's package, whose lib/i386/libjava.so links to the Java runtime's, or install "
                    "the Java runtime package it links to"};
}

static Verdict JvmCfgVerdict(char (&buffer)[512])
{
    char path[MAXPATHLEN];
    FormatPath(path, sizeof path, "%s/lib/%s/jvm.cfg", diag.jrepath != nullptr ? diag.jrepath : "", GetArch());
    // The step failed although the file is there, so the file must have given no entry; otherwise
    // the file itself is the trouble.
    snprintf(buffer, sizeof buffer, "%.400s %s", path,
             RegularFileExists(path) ? "names no VM type" : "is missing or cannot be read");
    return {buffer, "reinstall morlan's package, which ships lib/i386/jvm.cfg with the line -server KNOWN"};
}

static Verdict JvmPathVerdict(char (&buffer)[512])
{
    const char *path = diag.jvmpath != nullptr ? diag.jvmpath : "";
    // Shown here because ReportJVMLibrary, which normally prints the chain, runs only once the
    // library has been found.
    ReportLinkChain("JVM library", path);
    // A path that exists but was refused is something other than a file, such as a directory. One
    // that does not exist is either a loop or simply missing.
    snprintf(buffer, sizeof buffer, "no JVM library for the `%.60s' VM type: %.400s is %s",
             diag.jvmtype != nullptr ? diag.jvmtype : "", path,
             access(path, F_OK) == 0 ? "not a file" : IsLinkLoop(path) ? "a link loop" : "missing");
    if (IsLinkLoop(path))
        return {buffer, "remove the link loop and reinstall morlan's package, whose lib/i386/server/libjvm.so links "
                        "to the Java runtime's"};
    // vmChosen is also -1 before any choice was recorded, so the name has to be tested too; only
    // both together mean a directory named by the user.
    if (diag.vmChosen < 0 && diag.vmNamed != nullptr)
        return {buffer, "unset JDK_ALTERNATE_VM or leave out -J-XXaltjvm=, or name a directory that holds a "
                        "libjvm.so; jvm.cfg's aliases do not apply to them (-J-client does)"};
    return {buffer, "install the Java runtime package that provides the missing file, or reinstall morlan's "
                    "package"};
}

// The variables of JVM options that the JVM reads itself, those set, as
// "JAVA_TOOL_OPTIONS (-Xmx1m)".
static void EnvironmentOptions(char *out, size_t size)
{
    out[0] = '\0';
    size_t used = 0;
    static const char *const names[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"};
    for (const char *name : names) {
        const char *value = getenv(name);
        // A variable that is set but empty is still listed, as "JAVA_TOOL_OPTIONS ()"; only an
        // unset one is skipped.
        if (value == nullptr)
            continue;
        // Values are cut at 80 bytes so that both variables fit: 17 + 3 + 80 = 100 bytes for the
        // first, 4 + 13 + 3 + 80 = 100 for the second, 200 of the caller's 256.
        int wrote = snprintf(out + used, size - used, "%s%s (%.80s)", used > 0 ? " or " : "", name, value);
        if (wrote < 0 || static_cast<size_t>(wrote) >= size - used)
            break;
        used += static_cast<size_t>(wrote);
    }
}

static Verdict CreateVerdict(char (&buffer)[512])
{
    char words[256];
    char environment[256];
    UserWords(words, sizeof words);
    EnvironmentOptions(environment, sizeof environment);
    // With no options from the user at all, options cannot be the cause, so the advice turns to
    // the runtime itself.
    if (words[0] == '\0' && environment[0] == '\0')
        return {"the JVM could not be created, and no -J option was given",
                "reinstall the Java runtime package that provides the JVM library"};
    // The JVM's words are on standard error; on a refusal as invalid the
    // usage text that follows them is on standard output, in this report.
    if (words[0] == '\0')
        snprintf(buffer, sizeof buffer,
                 "change or unset %s: the JVM's own words on standard error name the option it refuses", environment);
    else
        snprintf(buffer, sizeof buffer,
                 "change or remove the -J options (%s)%s%s: the JVM's own words on standard error name the one it "
                 "refuses", words, environment[0] != '\0' ? ", or change or unset " : "", environment);
    // Here the buffer carries the advice and the reason is a literal, the reverse of the other
    // verdict functions.
    return {"the JVM could not be created with these options", buffer};
}

static Verdict StepVerdict(int status, char (&buffer)[512])
{
    // Chooses by the step that was not finished. The status matters only where EXIT_OK is
    // possible: an option such as -J-version ends the run successfully, yet the tool is never
    // reached.
    switch (diag.inProgress) {
    case DIAG_START:
    case DIAG_SELECTION:
        return {"the start-up stopped before the runtime was looked for (the reason above)",
                "unset ZOLT_MEMORYTRACKER when libnative_tracker.so is not installed"};
    case DIAG_DATA_MODEL:
        return {"-J-d64 asks for a data model that morlan does not have", "remove -J-d64"};
    case DIAG_RUNTIME_HOME: return RuntimeHomeVerdict(buffer);
    case DIAG_JVM_CFG: return JvmCfgVerdict(buffer);
    case DIAG_VM_TYPE:
        return {"jvm.cfg refuses the VM type asked for, or its alias leads nowhere",
                "remove the -J VM option (the default is -J-server), or mend lib/i386/jvm.cfg"};
    case DIAG_JVM_PATH: return JvmPathVerdict(buffer);
    case DIAG_LOAD: return LoadVerdict(buffer);
    case DIAG_ARGUMENTS:
        return {"a bare -J", "write each launcher option right after its -J, without a space (-J-Xmx1g)"};
    case DIAG_HOME:
        return {"the runtime home cannot be told from the executable's path",
                "run morlan from its image's bin directory, or through a link to it"};
    case DIAG_OPTIONS:
        if (status == EXIT_OK)
            return {"a -J option that ends every run before the tool (-J-help, -J-fullversion)", "remove it"};
        return {"a -J option that the launcher refuses", "change the -J option as the line above says"};
    case DIAG_CLASS_PATH:
        return {"the runtime home cannot be on the tool's class path",
                "install the runtime below a directory whose path has no ':' and is valid in the locale's character "
                "set"};
    case DIAG_THREAD:
        return {"the runner thread's stack would be below 128 KiB",
                "remove -J-Xoss and -J-Xmso: the JVM refuses both, whatever their size (-J-Xss, such as "
                "-J-Xss1m, sets the stack of the JVM's threads)"};
    case DIAG_CREATE: return CreateVerdict(buffer);
    case DIAG_VERSIONS:
        if (status == EXIT_OK)
            return {"-J-version ends every run before the tool", "remove -J-version"};
        return {"the runtime's version could not be printed (the JVM's words on standard error)",
                "reinstall the Java runtime package, or leave out -J-version and -J-Xjarversion"};
    case DIAG_MAIN_CLASS:
        return {"the tool's main class cannot be run",
                "remove -J-cp, -J-classpath or -J-jar, or reinstall morlan's package, whose lib/zoltorbtools.jar "
                "holds the tool"};
    case DIAG_OUTPUT:
        return {"what was written to standard output or error could not all be written",
                "give morlan a standard output and error it can write to (not a full device or a closed pipe)"};
    // No particular cause is known for these, so they share the general verdict below, which
    // refers to the lines already printed.
    case DIAG_JVM_TEXT:
    case DIAG_PROPERTIES:
    case DIAG_DONE:
        break;
    }
    return {"the start-up stopped (the reason above)", "read the lines above"};
}

static void ReportFailure(int status)
{
    // Holds the verdict's text, so it has to live until both lines are printed.
    char buffer[512];
    Verdict verdict = StepVerdict(status, buffer);
    Report("verdict: morlan cannot run the tool: %s", verdict.reason);
    Report("what to do: %s", verdict.action);
    Report("status: %d, as a run would end", status);
    // Needed because the process may end next by _exit or an abort, neither of which writes out
    // stdio's buffer.
    fflush(stdout);
}

void DiagnoseExit(int status)
{
    // Several paths can lead here, the launcher's own exit and the JVM's hooks; only the first
    // prints. After DiagnoseVerdict an ordinary exit is silent too.
    if (!diagnosing || diag.inProgress == DIAG_DONE)
        return;
    ReportFailure(status);
    diag.inProgress = DIAG_DONE;
}

// The JVM ends the process with code (System.exit in an agent's premain).
static void JvmExitHook(jint code)
{
    // A code of 0 is reported as a failure as well while no verdict is out, because the JVM ended
    // before the tool could be said to run.
    DiagnoseExit(code);
    // The JVM expects its exit hook to end the process, so this must not return.
    exit(code);
}

// The status the JVM will end the process with once this hook returns: it
// exits with 1, or aborts (a fatal error, such as a Java agent's premain
// that fails). A copy of the process returns into the JVM to learn which;
// it dumps no core.
static int AbortStatus(void)
{
    // Buffered text would be copied into the child by fork, and could then be written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    // The child returns through the hook into the JVM, which ends it just as it would have ended
    // this process; the parent waits and reads off the result.
    if (child == 0) {
        prctl(PR_SET_DUMPABLE, 0);
        // Bounded, should the JVM's own end wait for a lock that another thread held.
        alarm(10);
        // Tells JvmAbortHook that it runs in the copy, which must print no verdict.
        return -1;
    }
    int wait = 0;
    // If the copy could not be made or waited for, the JVM's status is unknown and the launcher's
    // own error status stands in.
    if (child < 0 || waitpid(child, &wait, 0) != child)
        return EXIT_LAUNCHER_ERROR;
    if (WIFEXITED(wait))
        return WEXITSTATUS(wait);
    // The shell's convention for a death by signal: SIGABRT is 6, so an abort gives 134. SIGALRM
    // is left out because it is the time limit set above and says nothing about the JVM.
    if (WIFSIGNALED(wait) && WTERMSIG(wait) != SIGALRM)
        return 128 + WTERMSIG(wait);
    return EXIT_LAUNCHER_ERROR;
}

// The JVM gives up: it has said why on standard error, and ends the
// process once this returns.
static void JvmAbortHook(void)
{
    // Returning leaves the end of the process to the JVM, as if there were no hook.
    if (!diagnosing || diag.inProgress == DIAG_DONE)
        return;
    int status = AbortStatus();
    if (status < 0)
        return;
    // The verdict needs the status, so it can be printed only after the copy has ended. If the JVM
    // would have exited, this process then ends itself with that status; at 128 and above it
    // returns and lets the JVM abort.
    DiagnoseExit(status);
    fflush(stdout);
    // An abort is left to the JVM, which ends as a run would, core and all.
    if (status < 128)
        _exit(status);
}

int DiagnoseVerdict(int status)
{
    if (!diagnosing)
        return status;
    // A status of EXIT_OK is not enough: the start-up must also have come as far as DIAG_OUTPUT.
    // An option that ends the run early with success still means that the tool did not run.
    if (status != EXIT_OK || diag.inProgress != DIAG_OUTPUT)
        ReportFailure(status);
    else
        Report("verdict: morlan can run the tool");
    // Set after either verdict, so that neither the exit that follows nor a hook of the JVM adds
    // another.
    diag.inProgress = DIAG_DONE;
    // Passed through unchanged, so a diagnosis ends with the status that the start-up gave.
    return status;
}
