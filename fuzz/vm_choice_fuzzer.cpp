// The choice of the VM type from jvm.cfg and the command line, and the path
// of its library. The input is the jvm.cfg text up to its first NUL byte,
// then the arguments, one a line, behind the program name. A choice that
// ends the process by design (an ERROR type, an alias that names nothing or
// runs in a cycle) is foreseen and not made.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "java.h"

static MemFile cfg;
static std::string runtimeDir;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QuietByDefault(argc, argv, 3);
    unsetenv("JDK_ALTERNATE_VM");
    MemFileCreate(&cfg, "jvm.cfg");
    PrivateLink("lib/i386/jvm.cfg", cfg.path);
    PrivateFile("lib/i386/server/libjvm.so", 0644);
    runtimeDir = PrivateDir();
    _launcher_debug = 1;
    return 0;
}

static char *WithoutFirst(char *name)
{
    return name[0] != '\0' ? name + 1 : name;
}

static int IndexOf(const char *arg)
{
    if (strncmp(arg, "-J", 2) == 0)
        arg += 2;
    for (int i = 0; i < knownVMsCount; i++)
        if (strcmp(arg, knownVMs[i].name) == 0)
            return i;
    return -1;
}

// What the choice must give: the VM type and the arguments kept, or false
// when the choice ends the process.
static bool Foreseen(const std::vector<char *> &argv, char **type, std::vector<char *> *kept)
{
    int chosen = -1;
    *type = nullptr;
    kept->assign(1, argv[0]);
    for (size_t i = 1; i < argv.size(); i++) {
        char *arg = argv[i];
        int index = arg[0] == '-' ? IndexOf(arg) : -1;
        if (index >= 0) {
            chosen = index;
            *type = WithoutFirst(knownVMs[index].name);
        } else if (strncmp(arg, "-XXaltjvm=", 10) == 0 || strncmp(arg, "-J-XXaltjvm=", 12) == 0) {
            chosen = -1;
            *type = strchr(arg, '=') + 1;
        } else {
            kept->push_back(arg);
        }
    }
    if (*type == nullptr) {
        const KnownVMEntry &first = knownVMs[0];
        bool exchange = first.vmType == VM_IF_SERVER_CLASS && ServerClassMachine();
        *type = WithoutFirst(exchange ? first.server_class : first.name);
        return true;
    }
    if (chosen < 0)
        return true;
    for (int hops = 0; knownVMs[chosen].vmType == VM_ALIASED_TO; hops++) {
        int next = IndexOf(knownVMs[chosen].alias);
        if (hops > knownVMsCount || next < 0)
            return false;
        chosen = next;
        *type = WithoutFirst(knownVMs[chosen].name);
    }
    if (knownVMs[chosen].vmType == VM_ERROR)
        return false;
    if (knownVMs[chosen].vmType == VM_WARN || knownVMs[chosen].vmType == VM_IGNORE)
        *type = WithoutFirst(knownVMs[0].name);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t cfgLength = strnlen(reinterpret_cast<const char *>(data), size);
    MemFileReplace(&cfg, data, cfgLength);
    std::vector<std::string> lines;
    if (cfgLength < size)
        lines = SplitInput(data + cfgLength + 1, size - cfgLength - 1, '\n', 256);
    lines.insert(lines.begin(), "morlan");

    std::vector<char *> argv;
    for (std::string &line : lines) {
        line.resize(strnlen(line.c_str(), line.size()));
        argv.push_back(ExactCopy(line));
    }

    if (ReadKnownVMs(runtimeDir.c_str(), "i386") > 0) {
        char *expectedType = nullptr;
        std::vector<char *> expectedKept;
        if (Foreseen(argv, &expectedType, &expectedKept)) {
            std::vector<char *> vector = argv;
            vector.push_back(nullptr);
            int argc = static_cast<int>(argv.size());
            char **newArgv = vector.data();
            char *type = CheckJvmType(&argc, &newArgv);
            FUZZ_CHECK(type == expectedType);
            FUZZ_CHECK(argc == static_cast<int>(expectedKept.size()) && newArgv[argc] == nullptr);
            FUZZ_CHECK(std::equal(expectedKept.begin(), expectedKept.end(), newArgv));

            char jvmPath[MAXPATHLEN];
            bool found = GetJVMPath(runtimeDir.c_str(), type, jvmPath, sizeof jvmPath, "i386");
            FUZZ_CHECK(!found || strlen(jvmPath) < sizeof jvmPath);
            JLI_MemFree(newArgv);
        }
    }
    FreeKnownVMs();
    for (char *arg : argv)
        free(arg);
    return 0;
}
