// Helpers of the support library's tests: temporary directories, jars
// written by Python's zipfile, a second reader of jars, and a small map of
// a jar's layout for corrupting it on purpose.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace jli_test {

using morlan_test::TempDir;

// Runs a program (looked up in PATH) and returns its standard output; its
// exit status, or -1, goes to *status.
std::string RunCollecting(const std::vector<std::string> &argv, int *status);

inline std::string ReadBytes(const std::string &path) { return morlan_test::ReadFile(path); }
inline void WriteBytes(const std::string &path, const std::string &bytes) { morlan_test::WriteFile(path, bytes); }

struct JarEntry {
    std::string name;
    std::string bytes;
    bool deflated = true;
};

struct JarOptions {
    bool streamed = false;     // data descriptors, no sizes in local headers
    bool zip64 = false;        // zip64 extra fields and end record
    std::string comment;
};

// Writes `path` with Python's zipfile; false when the script fails.
bool MakeJar(const std::string &path, const std::vector<JarEntry> &entries,
             const JarOptions &options = JarOptions());

// What Python's zipfile reads in a jar's manifest (manifest_main_class.py).
struct PythonManifest {
    std::string status;        // "ok", "nomanifest", "malformed", "badzip"
    std::optional<std::string> mainClass;
    std::optional<std::string> versionSpec;
    bool restrictSearch = false;
    std::optional<std::string> splashImage;
};
std::map<std::string, PythonManifest> ReadWithPython(const std::vector<std::string> &jars);

// Where one entry of a well-formed jar lies, found with our own simple walk.
struct EntryLayout {
    size_t endRecord = 0;      // offset of the end-of-central-directory record
    size_t cdOffset = 0;
    size_t cdSize = 0;
    size_t central = 0;        // the entry's central header
    size_t local = 0;          // its local header
    size_t data = 0;           // its data (0 when the local header is out of reach)
    uint16_t method = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
};
std::optional<EntryLayout> LocateEntry(const std::string &jar, const std::string &name);

uint32_t Get32(const std::string &bytes, size_t at);
void Put16(std::string &bytes, size_t at, uint16_t value);
void Put32(std::string &bytes, size_t at, uint32_t value);

} // namespace jli_test
