// The support library's jar reading: the manifest's main section, parsed, and
// attribute by attribute as the platform's reader takes it (the model of
// manifest_model.h), and single entries as the splash screen takes them,
// from a jar made of the input.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "jli.h"
#include "manifest_model.h"

static MemFile jar;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    MemFileCreate(&jar, "fuzz.jar");
    return 0;
}

// The entry's bytes, or false when it cannot be read; the block is checked
// to hold them and the terminator behind them.
static bool Unpack(const char *name, std::string *content)
{
    int size = -1;
    char *data = static_cast<char *>(JLI_JarUnpackFile(jar.path, name, &size));
    if (data == nullptr)
        return false;
    FUZZ_CHECK(size >= 0 && data[size] == '\0');
    content->assign(data, static_cast<size_t>(size));
    JLI_MemFree(data);
    return true;
}

static void CheckText(const char *text)
{
    if (text != nullptr)
        FUZZ_CHECK(strlen(text) < 4u << 20);
}

// The attributes as they came one by one, by lower-case name; a name and a
// value are single lines, and a name comes once, of the bytes the platform
// allows in one.
struct Iterated {
    int calls = 0;
    std::map<std::string, std::string> main;
};

static void Collect(const char *name, const char *value, void *state)
{
    auto *iterated = static_cast<Iterated *>(state);
    iterated->calls++;
    FUZZ_CHECK(name[0] != '\0' && strpbrk(name, ":\r\n") == nullptr && strpbrk(value, "\r\n") == nullptr);
    std::string lower(name);
    FUZZ_CHECK(lower.size() <= 70 && lower.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
                                         std::string::npos);
    FUZZ_CHECK(iterated->main.emplace(manifest_model::Lower(lower), value).second);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemFileReplace(&jar, data, size);

    ManifestSummary summary;
    int result = JLI_ParseManifest(jar.path, &summary);
    CheckText(summary.manifestMainClass);
    CheckText(summary.versionSpec);
    CheckText(summary.splashImage);
    FUZZ_CHECK(summary.restrictSearch == 0 || summary.restrictSearch == 1);
    std::string splash = summary.splashImage != nullptr ? summary.splashImage : "";

    Iterated iterated;
    int iterateResult = JLI_ManifestIterate(jar.path, Collect, &iterated);
    JLI_FreeManifest();

    // The manifest as an entry agrees with what the parse made of it, and
    // attribute by attribute with the platform reader's rules.
    std::string manifest;
    if (Unpack("META-INF/MANIFEST.MF", &manifest)) {
        FUZZ_CHECK(result == 0 || result == 3 || (result == 2 && manifest.size() > 4u << 20));
        const manifest_model::Reading expected = manifest_model::Iterated(manifest);
        FUZZ_CHECK(iterateResult == (expected.taken ? 0 : -2));
        FUZZ_CHECK(iterated.main == expected.main);
    } else {
        FUZZ_CHECK(result == 0 || result == 1 || result == 2);
        FUZZ_CHECK((iterateResult == -1 || iterateResult == -2) && iterated.calls == 0);
    }
    if (result != 0)
        FUZZ_CHECK(summary.manifestMainClass == nullptr && summary.versionSpec == nullptr &&
                   summary.splashImage == nullptr);

    std::string content;
    for (const char *name : {"splash.gif", "a/b.txt", ""})
        Unpack(name, &content);
    if (!splash.empty())
        Unpack(splash.c_str(), &content);
    return 0;
}
