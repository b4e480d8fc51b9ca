// The support library's entry extraction, held against the zip rules worked
// out on the whole file (zip_model.h): the input is the jar, and each entry
// the seeds name, and one they do not, is read by both.
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "jli.h"
#include "zip_model.h"

static MemFile jar;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    MemFileCreate(&jar, "fuzz.jar");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemFileReplace(&jar, data, size);
    const std::string file(reinterpret_cast<const char *>(data), size);
    for (const char *name : {"META-INF/MANIFEST.MF", "splash.gif", "a/b.txt", "app/Hello.class", "missing"}) {
        zip_model::Result expected = zip_model::Read(file, name, 64u << 20);
        int length = -1;
        char *bytes = static_cast<char *>(JLI_JarUnpackFile(jar.path, name, &length));
        if (expected.verdict == zip_model::Verdict::Found) {
            FUZZ_CHECK(bytes != nullptr && std::string(bytes, static_cast<size_t>(length)) == expected.bytes);
        } else {
            FUZZ_CHECK(bytes == nullptr);
        }
        JLI_MemFree(bytes);
    }
    return 0;
}
