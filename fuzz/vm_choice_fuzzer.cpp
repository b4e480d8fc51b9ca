// The choice of the VM type from jvm.cfg and the command line, and the path
// of its library, against the model of jvm_cfg_model.h. The input is the
// jvm.cfg text up to its first NUL byte, then the arguments, one a line,
// behind the program name; an odd length runs on a server-class machine. A
// choice that ends the process by design (an ERROR type, an alias that names
// nothing or runs in a cycle) is foreseen and not made.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"
#include "java.h"
#include "jvm_cfg_model.h"

static MemFile cfg;
static std::string runtimeDir;

// A machine of 1792 MiB whose processor count the input sets: two make it
// server class.
static long processors = 1;

static long FakeSysconf(int name)
{
    switch (name) {
    case _SC_PHYS_PAGES: return 0x70000;
    case _SC_PAGESIZE: return 0x1000;
    case _SC_NPROCESSORS_CONF: return processors;
    default: return sysconf(name);
    }
}

// A family-6 processor: no hyper-threads to divide by.
static void FakeCpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
    *eax = leaf == 1 ? 6u << 8 : 0;
    *ebx = *ecx = *edx = 0;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QuietByDefault(argc, argv, 3);
    unsetenv("JDK_ALTERNATE_VM");
    MemFileCreate(&cfg, "jvm.cfg");
    PrivateLink("lib/i386/jvm.cfg", cfg.path);
    PrivateFile("lib/i386/server/libjvm.so", 0644);
    runtimeDir = PrivateDir();
    sysconf_probe = FakeSysconf;
    cpuid_probe = FakeCpuid;
    _launcher_debug = 1;
    return 0;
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

    processors = size % 2 == 1 ? 2 : 1;
    std::vector<cfg_model::VM> table = cfg_model::Table(data, cfgLength);
    int count = ReadKnownVMs(runtimeDir.c_str(), "i386");
    FUZZ_CHECK(count == static_cast<int>(table.size()));
    if (count > 0) {
        cfg_model::Choice expected = cfg_model::Choose(table, lines, processors > 1);
        if (!expected.endsProcess) {
            std::vector<char *> vector = argv;
            vector.push_back(nullptr);
            int argc = static_cast<int>(argv.size());
            char **newArgv = vector.data();
            char *type = CheckJvmType(&argc, &newArgv);
            FUZZ_CHECK(type != nullptr && type == expected.type);
            FUZZ_CHECK(newArgv[argc] == nullptr);
            FUZZ_CHECK(std::vector<std::string>(newArgv, newArgv + argc) == expected.kept);
            // The new vector points into the caller's strings, in their order.
            for (size_t i = 0, at = 0; i < expected.kept.size(); i++, at++) {
                while (at < argv.size() && argv[at] != newArgv[i])
                    at++;
                FUZZ_CHECK(at < argv.size());
            }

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
