#include "jar_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace jli_test {

std::string RunCollecting(const std::vector<std::string> &argv, int *status)
{
    // env looks the program up in PATH, as a shell would.
    morlan_test::RunResult r = morlan_test::RunProcess("/usr/bin/env", argv, morlan_test::BaseEnv());
    *status = r.status;
    return r.out;
}

namespace {

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

uint16_t Get16(const std::string &bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

} // namespace

bool MakeJar(const std::string &path, const std::vector<JarEntry> &entries, const JarOptions &options)
{
    std::vector<std::string> argv = {JLI_TEST_PYTHON, JLI_TEST_MAKE_JAR, path};
    if (options.streamed)
        argv.push_back("--streamed");
    if (options.zip64)
        argv.push_back("--zip64");
    if (!options.comment.empty()) {
        argv.push_back("--comment-hex");
        argv.push_back(Hex(options.comment));
    }
    for (size_t i = 0; i < entries.size(); i++) {
        std::string source = path + ".entry" + std::to_string(i);
        WriteBytes(source, entries[i].bytes);
        argv.push_back(entries[i].deflated ? "--deflated" : "--stored");
        argv.push_back(entries[i].name);
        argv.push_back(source);
    }
    int status;
    RunCollecting(argv, &status);
    for (size_t i = 0; i < entries.size(); i++)
        unlink((path + ".entry" + std::to_string(i)).c_str());
    return status == 0;
}

std::map<std::string, PythonManifest> ReadWithPython(const std::vector<std::string> &jars)
{
    std::vector<std::string> argv = {JLI_TEST_PYTHON, JLI_TEST_MANIFEST_READER};
    argv.insert(argv.end(), jars.begin(), jars.end());
    int status;
    std::istringstream out(RunCollecting(argv, &status));
    std::map<std::string, PythonManifest> result;
    if (status != 0)
        return result;
    std::string path;
    PythonManifest manifest;
    std::string line;
    while (std::getline(out, line)) {
        std::string value = line.size() > 2 ? line.substr(2) : "";
        switch (line.empty() ? ' ' : line[0]) {
        case 'P': path = value; manifest = PythonManifest(); break;
        case 'S': manifest.status = value; break;
        case 'M': manifest.mainClass = value; break;
        case 'V': manifest.versionSpec = value; break;
        case 'R': manifest.restrictSearch = true; break;
        case 'I': manifest.splashImage = value; break;
        case 'E': result[path] = manifest; break;
        default: break;
        }
    }
    return result;
}

std::optional<EntryLayout> LocateEntry(const std::string &jar, const std::string &name)
{
    EntryLayout layout;
    if (jar.size() < 22)
        return std::nullopt;
    size_t end = jar.size() - 22 + 1;
    while (end-- > 0 && Get32(jar, end) != 0x06054b50) {
    }
    if (end == static_cast<size_t>(-1))
        return std::nullopt;
    layout.endRecord = end;
    layout.cdSize = Get32(jar, end + 12);
    layout.cdOffset = Get32(jar, end + 16);
    for (size_t at = layout.cdOffset; at + 46 <= layout.cdOffset + layout.cdSize;) {
        if (Get32(jar, at) != 0x02014b50)
            return std::nullopt;
        size_t nameLength = Get16(jar, at + 28);
        size_t next = at + 46 + nameLength + Get16(jar, at + 30) + Get16(jar, at + 32);
        if (jar.compare(at + 46, nameLength, name) == 0 && nameLength == name.size()) {
            layout.central = at;
            layout.method = Get16(jar, at + 10);
            layout.compressedSize = Get32(jar, at + 20);
            layout.size = Get32(jar, at + 24);
            layout.local = Get32(jar, at + 42);
            if (layout.local < jar.size() && jar.size() - layout.local >= 30)
                layout.data = layout.local + 30 + Get16(jar, layout.local + 26) + Get16(jar, layout.local + 28);
            return layout;
        }
        at = next;
    }
    return std::nullopt;
}

uint32_t Get32(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void Put16(std::string &bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string &bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

} // namespace jli_test
