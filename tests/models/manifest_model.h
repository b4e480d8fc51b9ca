// What the platform's manifest reader makes of a manifest's bytes, worked out
// from its rules on plain strings, written apart from the support library's
// reader: the expected results of the manifest_lines target and of the
// support library's tests, which also hold it against the platform's reader
// itself.
//
// The rules, as the platform's reader shows them:
// - A physical line ends at LF, CR or CR LF, and is read into a buffer of 512
//   bytes with its line end: a line that fills the buffer without an end
//   is refused; a CR that fills it ends its line, and its LF is read as an
//   empty line.
// - A last line without a line end is not read, nor the attribute that it
//   would continue.
// - A header line is "Name: value": a name, a colon and a blank; a line
//   that starts with a blank continues the header before it, the blank
//   dropped. Once the value is whole, the name must be 1 to 70 letters,
//   digits, '-' and '_'.
// - The main section ends at the first empty line. Empty lines follow;
//   every later section opens with a header named Name (in any case) and
//   ends at an empty line.
// - A name given twice (in any case) keeps its last value.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace manifest_model {

struct Reading {
    bool taken = false;
    // The main section's attributes by lower-case name.
    std::map<std::string, std::string> main;
};

inline std::string Lower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct PhysicalLine {
    std::string text; // without its line end
    enum { ENDED, UNENDED, TOO_LONG } kind;
};

inline std::vector<PhysicalLine> PhysicalLines(const std::string &manifest)
{
    const size_t kBuffer = 512;
    std::vector<PhysicalLine> lines;
    size_t at = 0;
    while (at < manifest.size()) {
        std::string window = manifest.substr(at, kBuffer);
        size_t eol = window.find_first_of("\r\n");
        if (eol == std::string::npos) {
            lines.push_back({window, window.size() == kBuffer ? PhysicalLine::TOO_LONG : PhysicalLine::UNENDED});
            break;
        }
        lines.push_back({window.substr(0, eol), PhysicalLine::ENDED});
        bool crlf = window[eol] == '\r' && eol + 1 < window.size() && window[eol + 1] == '\n';
        at += eol + (crlf ? 2 : 1);
    }
    return lines;
}

// A header line splits at its first colon, which a blank follows.
inline bool Header(const std::string &line, std::string *name, std::string *value)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.compare(colon, 2, ": ") != 0)
        return false;
    *name = line.substr(0, colon);
    *value = line.substr(colon + 2);
    return true;
}

inline bool ValidName(const std::string &name)
{
    return !name.empty() && name.size() <= 70 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
               std::string::npos;
}

inline Reading Read(const std::string &manifest)
{
    std::vector<PhysicalLine> lines = PhysicalLines(manifest);
    Reading reading;
    if (!lines.empty() && lines.back().kind == PhysicalLine::TOO_LONG)
        return Reading{};
    // The unended last line is not there for the reader; a header that it
    // would continue is lost with it.
    bool lastContinues = false;
    if (!lines.empty() && lines.back().kind == PhysicalLine::UNENDED) {
        lastContinues = lines.back().text[0] == ' ';
        lines.pop_back();
    }
    bool mainSection = true;
    for (size_t i = 0; i <= lines.size(); mainSection = false) {
        // One section: its lines up to the next empty one.
        size_t end = i;
        while (end < lines.size() && !lines[end].text.empty())
            end++;
        for (size_t header = i; header < end;) {
            std::string name, value;
            if (lines[header].text[0] == ' ' || !Header(lines[header].text, &name, &value) ||
                (!mainSection && header == i && Lower(name) != "name"))
                return Reading{};
            size_t next = header + 1;
            while (next < end && lines[next].text[0] == ' ')
                value += lines[next++].text.substr(1);
            // The name is checked with the whole value: never when lost.
            if (next == lines.size() && lastContinues)
                break;
            if (!ValidName(name))
                return Reading{};
            if (mainSection)
                reading.main[Lower(name)] = value;
            header = next;
        }
        i = end + 1;
    }
    reading.taken = true;
    return reading;
}

// What JLI_ManifestIterate gives: the platform's reading, but a manifest
// whose main section holds a value with a NUL is refused, since no C string
// could carry that value.
inline Reading Iterated(const std::string &manifest)
{
    Reading reading = Read(manifest);
    for (const auto &[name, value] : reading.main) {
        if (value.find('\0') != std::string::npos)
            return Reading{};
    }
    return reading;
}

// A jar whose only entry, stored, is the manifest.
inline std::string StoredJar(const std::string &manifest)
{
    auto put = [](std::string &out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            out += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    const std::string name = "META-INF/MANIFEST.MF";
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(manifest.data()), static_cast<uInt>(manifest.size())));
    const uint32_t size = static_cast<uint32_t>(manifest.size());
    std::string jar;
    put(jar, 0x04034b50, 4);
    put(jar, 10, 2); // version needed
    put(jar, 0, 2);  // flags
    put(jar, 0, 2);  // stored
    put(jar, 0, 4);  // time and date
    put(jar, crc, 4);
    put(jar, size, 4);
    put(jar, size, 4);
    put(jar, static_cast<uint32_t>(name.size()), 2);
    put(jar, 0, 2);
    jar += name + manifest;
    const uint32_t central = static_cast<uint32_t>(jar.size());
    put(jar, 0x02014b50, 4);
    put(jar, 20, 2); // made by
    put(jar, 10, 2);
    put(jar, 0, 2);
    put(jar, 0, 2);
    put(jar, 0, 4);
    put(jar, crc, 4);
    put(jar, size, 4);
    put(jar, size, 4);
    put(jar, static_cast<uint32_t>(name.size()), 2);
    put(jar, 0, 2); // extra
    put(jar, 0, 2); // comment
    put(jar, 0, 2); // disk
    put(jar, 0, 2); // internal attributes
    put(jar, 0, 4); // external attributes
    put(jar, 0, 4); // local header
    jar += name;
    const uint32_t centralSize = static_cast<uint32_t>(jar.size()) - central;
    put(jar, 0x06054b50, 4);
    put(jar, 0, 4); // disks
    put(jar, 1, 2);
    put(jar, 1, 2);
    put(jar, centralSize, 4);
    put(jar, central, 4);
    put(jar, 0, 2);
    return jar;
}

} // namespace manifest_model
