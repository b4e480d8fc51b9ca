// Version requirements worked out from their written rules on whole
// strings, with nothing of the support library's code: the second opinion
// that the version fuzzer and the version tests hold the library against.
//
//   requirement := element (" " element)*     any element may be met
//   element     := simple ("&" simple)*       every simple must be met
//   simple      := id ["+" | "*"]
//   id          := part (("." | "-" | "_") part)*
//   part        := one or more bytes other than " &+*.-_"
//
// Ids compare part by part, padded with "0": two parts of digits as
// numbers, any other two as byte strings.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace version_model {

inline std::vector<std::string> Split(const std::string &text, const std::string &separators)
{
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (separators.find(c) != std::string::npos)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

inline bool IsId(const std::string &text)
{
    for (const std::string &part : Split(text, ".-_")) {
        if (part.empty() || part.find_first_of(" &+*") != std::string::npos)
            return false;
    }
    return true;
}

// The simple's id, and its modifier or '\0'.
inline std::string IdOf(const std::string &simple, char *modifier)
{
    *modifier = '\0';
    if (!simple.empty() && (simple.back() == '+' || simple.back() == '*')) {
        *modifier = simple.back();
        return simple.substr(0, simple.size() - 1);
    }
    return simple;
}

inline bool Valid(const std::string &requirement)
{
    for (const std::string &element : Split(requirement, " ")) {
        for (const std::string &simple : Split(element, "&")) {
            char modifier;
            if (!IsId(IdOf(simple, &modifier)))
                return false;
        }
    }
    return true;
}

inline bool AllDigits(const std::string &part)
{
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline int ComparePart(const std::string &a, const std::string &b)
{
    if (AllDigits(a) && AllDigits(b)) {
        // As numbers of any length: both padded on the left to one width.
        size_t width = std::max(a.size(), b.size());
        std::string x = std::string(width - a.size(), '0') + a;
        std::string y = std::string(width - b.size(), '0') + b;
        return x < y ? -1 : x > y;
    }
    // Byte strings: std::string compares its chars as unsigned bytes.
    return a < b ? -1 : a > b;
}

inline std::vector<std::string> PartsOf(const std::string &id)
{
    return Split(id, ".-_");
}

inline int Compare(const std::string &a, const std::string &b)
{
    std::vector<std::string> x = PartsOf(a), y = PartsOf(b);
    size_t count = std::max(x.size(), y.size());
    x.resize(count, "0");
    y.resize(count, "0");
    for (size_t i = 0; i < count; i++) {
        if (int c = ComparePart(x[i], y[i]))
            return c;
    }
    return 0;
}

// The id's parts are the release's first ones, the release padded with "0".
inline bool IsPrefix(const std::string &id, const std::string &release)
{
    std::vector<std::string> x = PartsOf(id), y = PartsOf(release);
    if (y.size() < x.size())
        y.resize(x.size(), "0");
    for (size_t i = 0; i < x.size(); i++) {
        if (ComparePart(x[i], y[i]) != 0)
            return false;
    }
    return true;
}

// A release that is not an id meets nothing, nor does anything meet a
// requirement that is not well formed.
inline bool Meets(const std::string &release, const std::string &requirement)
{
    if (!IsId(release) || !Valid(requirement))
        return false;
    for (const std::string &element : Split(requirement, " ")) {
        bool all = true;
        for (const std::string &simple : Split(element, "&")) {
            char modifier;
            std::string id = IdOf(simple, &modifier);
            bool met = modifier == '+' ? Compare(release, id) >= 0
                       : modifier == '*' ? IsPrefix(id, release)
                                         : Compare(release, id) == 0;
            all = all && met;
        }
        if (all)
            return true;
    }
    return false;
}

} // namespace version_model
