// jvm.cfg as the launcher reads it at start-up, against the model of the
// table in jvm_cfg_model.h, then the lookups and the usage rows that work on
// the table.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "java.h"
#include "jvm_cfg_model.h"

static MemFile cfg;
static std::string runtimeDir;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Warnings go to standard error, the trace and the usage rows to standard output.
    QuietByDefault(argc, argv, 3);
    MemFileCreate(&cfg, "jvm.cfg");
    PrivateLink("lib/i386/jvm.cfg", cfg.path);
    runtimeDir = PrivateDir();
    _launcher_debug = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemFileReplace(&cfg, data, size);
    int count = ReadKnownVMs(runtimeDir.c_str(), "i386");
    FUZZ_CHECK(count == knownVMsCount && count >= 0 && count <= knownVMsLimit);

    std::vector<cfg_model::VM> expected = cfg_model::Table(data, size);
    FUZZ_CHECK(count == static_cast<int>(expected.size()));
    for (int i = 0; i < count; i++) {
        FUZZ_CHECK(knownVMs[i].name == expected[i].name && knownVMs[i].vmType == expected[i].vmType);
        const char *word = knownVMs[i].alias != nullptr ? knownVMs[i].alias : knownVMs[i].server_class;
        FUZZ_CHECK((word != nullptr ? word : "") == expected[i].word);
    }

    for (int i = 0; i < count; i++) {
        const KnownVMEntry &entry = knownVMs[i];
        FUZZ_CHECK(entry.vmType >= VM_KNOWN && entry.vmType <= VM_IGNORE);
        FUZZ_CHECK((entry.alias != nullptr) == (entry.vmType == VM_ALIASED_TO));
        FUZZ_CHECK((entry.server_class != nullptr) == (entry.vmType == VM_IF_SERVER_CLASS));
        FUZZ_CHECK(strpbrk(entry.name, cfg_model::kBlanks) == nullptr);
        if (entry.alias != nullptr)
            FUZZ_CHECK(*entry.alias != '\0' && strpbrk(entry.alias, cfg_model::kBlanks) == nullptr);
        if (entry.server_class != nullptr)
            FUZZ_CHECK(*entry.server_class != '\0' && strpbrk(entry.server_class, cfg_model::kBlanks) == nullptr);

        // Behind one -J a name finds its own entry, or an earlier one of that name.
        std::string prefixed = std::string("-J") + entry.name;
        int index = KnownVMIndex(prefixed.c_str());
        FUZZ_CHECK(index >= 0 && index <= i && strcmp(knownVMs[index].name, entry.name) == 0);
    }

    if (count > 0)
        PrintUsage();
    FreeKnownVMs();
    return 0;
}
