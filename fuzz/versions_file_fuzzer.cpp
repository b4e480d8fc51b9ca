// The runtime's versions file, lines "version=runtime directory", searched
// for a runtime that meets the requirement on the input's first line; the
// rest of the input is the file. "@RT" in it stands for a runtime directory
// with an executable bin/java, which a seed cannot name otherwise.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "java.h"

static MemFile versions;
static std::string launcherPath;
static std::string runtime;
static std::string noSearchDir;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QuietByDefault(argc, argv, 3);
    MemFileCreate(&versions, "zoltversions.txt");
    launcherPath = PrivateFile("bin/morlan", 0755);
    PrivateLink("lib/zoltversions.txt", versions.path);
    PrivateFile("rt/bin/java", 0755);
    runtime = PrivateDir() + "/rt";
    noSearchDir = PrivateDir() + "/none";
    return 0;
}

static std::string WithRuntime(std::string text)
{
    for (size_t at = 0; (at = text.find("@RT", at)) != std::string::npos; at += runtime.size())
        text.replace(at, 3, runtime);
    return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts = SplitInput(data, size, '\n', 2);
    std::string file = WithRuntime(parts.size() > 1 ? parts[1] : "");
    MemFileReplace(&versions, file.data(), file.size());
    execname = launcherPath.data();

    char *requirement = ExactCopy(parts[0]);
    ManifestSummary summary;
    memset(&summary, 0, sizeof summary);
    summary.versionSpec = requirement;
    // Only the versions file: the directory search reads no input.
    summary.restrictSearch = 1;
    char *found = LocateJREIn(&summary, noSearchDir.c_str());
    if (found != nullptr) {
        FUZZ_CHECK(CheckSanity(found, "/"));
        JLI_MemFree(found);
    }
    free(requirement);
    return 0;
}
