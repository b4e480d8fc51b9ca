// An agent's manifest, line by line: the input is the manifest itself, the
// only entry of a stored jar, and JLI_ManifestIterate must read it as the
// model of the platform reader's rules does (manifest_model.h): the same
// verdict and the same attributes of the main section, each name once.
#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "jli.h"
#include "manifest_model.h"

static MemFile jar;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    MemFileCreate(&jar, "agent.jar");
    return 0;
}

struct Iterated {
    std::map<std::string, std::string> main;
    bool twice = false;
};

static void Collect(const char *name, const char *value, void *state)
{
    auto *iterated = static_cast<Iterated *>(state);
    iterated->twice |= !iterated->main.emplace(manifest_model::Lower(name), value).second;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string manifest(reinterpret_cast<const char *>(data), size);
    const std::string bytes = manifest_model::StoredJar(manifest);
    MemFileReplace(&jar, bytes.data(), bytes.size());

    Iterated iterated;
    int result = JLI_ManifestIterate(jar.path, Collect, &iterated);
    const manifest_model::Reading expected = manifest_model::Iterated(manifest);
    FUZZ_CHECK(result == (expected.taken ? 0 : -2));
    FUZZ_CHECK(!iterated.twice);
    FUZZ_CHECK(iterated.main == expected.main);
    return 0;
}
