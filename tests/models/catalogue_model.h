// The message catalogue worked out from its written rules on whole strings,
// with nothing of the launcher's code: what a key's value is in a catalogue
// file, its escapes resolved, and a message with its arguments in place. The
// second opinion that the catalogue tests and fuzzer hold the launcher
// against. Files with a NUL byte are left out: the rules say nothing of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace catalogue_model {

// The lines of the file, tabs read as spaces: CR and LF each end one, so CR
// LF leaves an empty line between two. Empty lines are kept here; the
// lookup passes over them.
inline std::vector<std::string> Lines(const std::string &file)
{
    std::vector<std::string> lines(1);
    for (char c : file) {
        if (c == '\r' || c == '\n')
            lines.emplace_back();
        else
            lines.back() += c == '\t' ? ' ' : c;
    }
    return lines;
}

inline bool IsHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

inline int HexValue(char16_t c)
{
    return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
}

// Backslash, u and four hexadecimal digits are the unit they name; nothing
// else changes, and a backslash escapes nothing.
inline std::u16string Unescape(const std::u16string &text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == u'\\' && i + 5 < text.size() && text[i + 1] == u'u' && IsHex(text[i + 2]) &&
            IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5])) {
            out += static_cast<char16_t>(HexValue(text[i + 2]) << 12 | HexValue(text[i + 3]) << 8 |
                                         HexValue(text[i + 4]) << 4 | HexValue(text[i + 5]));
            i += 5;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value that starts at `at` of line `index`: \n, "\ " and a backslash at
// a line's end (the next line joined, its leading spaces kept; a CR LF is one
// end) resolved, then the \u escapes. Bytes widen without sign.
inline std::u16string ValueFrom(const std::vector<std::string> &lines, size_t index, size_t at)
{
    std::u16string value;
    for (;;) {
        const std::string &line = lines[index];
        bool joined = false;
        for (size_t i = at; i < line.size(); i++) {
            if (line[i] == '\\' && i + 1 == line.size()) {
                joined = true;
            } else if (line[i] == '\\' && line[i + 1] == 'n') {
                value += u'\n';
                i++;
            } else if (line[i] == '\\' && line[i + 1] == ' ') {
                value += u' ';
                i++;
            } else {
                value += static_cast<char16_t>(static_cast<unsigned char>(line[i]));
            }
        }
        if (!joined || index + 1 == lines.size())
            break;
        // One empty line after the backslash belongs to its line end (CR
        // LF); an empty line after that ends the value.
        index++;
        if (lines[index].empty() && index + 1 < lines.size())
            index++;
        at = 0;
    }
    return Unescape(value);
}

// The value of `key` in the catalogue file, or nothing: the first line that,
// after leading spaces, begins with the key and a space or '='.
inline std::optional<std::u16string> Lookup(const std::string &file, const std::string &key)
{
    std::vector<std::string> lines = Lines(file);
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string &line = lines[n];
        size_t p = line.find_first_not_of(' ');
        if (p == std::string::npos || line.compare(p, key.size(), key) != 0)
            continue;
        p += key.size();
        if (p >= line.size() || (line[p] != ' ' && line[p] != '='))
            continue;
        while (p < line.size() && line[p] == ' ')
            p++;
        if (p < line.size() && line[p] == '=')
            p++;
        while (p < line.size() && line[p] == ' ')
            p++;
        return ValueFrom(lines, n, p);
    }
    return std::nullopt;
}

// A message with %1 and %2 in place; "%%" is one '%', and a '%' before
// anything else stays with what follows.
inline std::u16string Format(const std::u16string &format, const std::u16string &arg1, const std::u16string &arg2)
{
    std::u16string out;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != u'%') {
            out += format[i];
        } else if (i + 1 == format.size()) {
            out += u'%';
        } else if (format[i + 1] == u'1' || format[i + 1] == u'2' || format[i + 1] == u'%') {
            out += format[i + 1] == u'1' ? arg1 : format[i + 1] == u'2' ? arg2 : u"%";
            i++;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace catalogue_model
