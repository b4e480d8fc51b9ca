// Version requirements: their syntax, the ordering of version ids, and
// whether a release meets a requirement. Everything works on spans of the
// caller's texts, so no input length can overflow anything.
#include <cstring>

#include "jli.h"
#include "jli_export.h"

namespace {

struct Span {
    const char *text;
    size_t length;
};

// Successive fields of a span split at a separator set; an empty span is
// one empty field.
struct Fields {
    const char *cursor;
    const char *end;
    bool done;
};

Fields fields_of(Span span)
{
    return Fields{span.text, span.text + span.length, false};
}

bool is_separator(char c)
{
    return c == '.' || c == '-' || c == '_';
}

bool is_modifier(char c)
{
    return c == '+' || c == '*';
}

bool is_part_byte(char c)
{
    return c != ' ' && c != '&' && !is_modifier(c) && !is_separator(c);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

template <typename IsSeparator>
bool next_field(Fields *fields, IsSeparator isSeparator, Span *field)
{
    if (fields->done)
        return false;
    const char *start = fields->cursor;
    const char *stop = start;
    while (stop < fields->end && !isSeparator(*stop))
        stop++;
    *field = Span{start, static_cast<size_t>(stop - start)};
    if (stop < fields->end)
        fields->cursor = stop + 1;
    else
        fields->done = true;
    return true;
}

// The next part of a version id; an id that has run out goes on with "0".
Span next_part(Fields *parts)
{
    Span part;
    if (!next_field(parts, is_separator, &part))
        return Span{"0", 1};
    return part;
}

Fields parts_of(Span id)
{
    Fields parts = fields_of(id);
    parts.done = id.length == 0;
    return parts;
}

bool all_digits(Span part)
{
    if (part.length == 0)
        return false;
    for (size_t i = 0; i < part.length; i++) {
        if (!is_digit(part.text[i]))
            return false;
    }
    return true;
}

int sign(long value)
{
    return (value > 0) - (value < 0);
}

// Numbers of any length: without leading zeros, the longer is the larger,
// and equal lengths compare digit by digit.
int compare_numbers(Span a, Span b)
{
    while (a.length > 1 && a.text[0] == '0') {
        a.text++;
        a.length--;
    }
    while (b.length > 1 && b.text[0] == '0') {
        b.text++;
        b.length--;
    }
    if (a.length != b.length)
        return a.length < b.length ? -1 : 1;
    return sign(memcmp(a.text, b.text, a.length));
}

int compare_bytes(Span a, Span b)
{
    size_t common = a.length < b.length ? a.length : b.length;
    int c = memcmp(a.text, b.text, common);
    if (c != 0)
        return sign(c);
    if (a.length != b.length)
        return a.length < b.length ? -1 : 1;
    return 0;
}

int compare_parts(Span a, Span b)
{
    if (all_digits(a) && all_digits(b))
        return compare_numbers(a, b);
    return compare_bytes(a, b);
}

int compare_ids(Span a, Span b)
{
    Fields partsA = parts_of(a);
    Fields partsB = parts_of(b);
    while (!partsA.done || !partsB.done) {
        int c = compare_parts(next_part(&partsA), next_part(&partsB));
        if (c != 0)
            return c;
    }
    return 0;
}

// The id's parts are the release's first parts (the release padded with "0").
bool is_prefix_of(Span id, Span release)
{
    Fields idParts = parts_of(id);
    Fields releaseParts = parts_of(release);
    while (!idParts.done) {
        if (compare_parts(next_part(&idParts), next_part(&releaseParts)) != 0)
            return false;
    }
    return true;
}

bool valid_version_id(Span id)
{
    bool expectingPart = true;
    for (size_t i = 0; i < id.length; i++) {
        char c = id.text[i];
        if (is_separator(c)) {
            if (expectingPart)
                return false;
            expectingPart = true;
        } else if (is_part_byte(c)) {
            expectingPart = false;
        } else {
            return false;
        }
    }
    return !expectingPart;
}

// A simple is a version id with an optional "+" or "*" at its end.
Span id_of_simple(Span simple, char *modifier)
{
    *modifier = '\0';
    if (simple.length > 0 && is_modifier(simple.text[simple.length - 1])) {
        *modifier = simple.text[simple.length - 1];
        simple.length--;
    }
    return simple;
}

bool is_blank(char c)
{
    return c == ' ';
}

bool is_and(char c)
{
    return c == '&';
}

bool valid_element(Span element)
{
    Fields simples = fields_of(element);
    Span simple;
    while (next_field(&simples, is_and, &simple)) {
        char modifier;
        if (!valid_version_id(id_of_simple(simple, &modifier)))
            return false;
    }
    return true;
}

bool valid_requirement(Span requirement)
{
    Fields elements = fields_of(requirement);
    Span element;
    while (next_field(&elements, is_blank, &element)) {
        if (!valid_element(element))
            return false;
    }
    return true;
}

bool meets_simple(Span release, Span simple)
{
    char modifier;
    Span id = id_of_simple(simple, &modifier);
    if (modifier == '+')
        return compare_ids(release, id) >= 0;
    if (modifier == '*')
        return is_prefix_of(id, release);
    return compare_ids(release, id) == 0;
}

bool meets_element(Span release, Span element)
{
    Fields simples = fields_of(element);
    Span simple;
    while (next_field(&simples, is_and, &simple)) {
        if (!meets_simple(release, simple))
            return false;
    }
    return true;
}

Span span_of(const char *text)
{
    if (text == nullptr)
        return Span{"", 0};
    return Span{text, strlen(text)};
}

} // namespace

extern "C" JLI_EXPORT int JLI_ValidVersionString(const char *requirement)
{
    return requirement != nullptr && valid_requirement(span_of(requirement));
}

// A release that is not itself a version id meets nothing, and neither
// does anything meet an ill-formed requirement.
extern "C" JLI_EXPORT int JLI_AcceptableRelease(const char *release, const char *requirement)
{
    if (release == nullptr || requirement == nullptr)
        return 0;
    Span releaseId = span_of(release);
    Span requirementText = span_of(requirement);
    if (!valid_version_id(releaseId) || !valid_requirement(requirementText))
        return 0;
    Fields elements = fields_of(requirementText);
    Span element;
    while (next_field(&elements, is_blank, &element)) {
        if (meets_element(releaseId, element))
            return 1;
    }
    return 0;
}

extern "C" JLI_EXPORT int JLI_ExactVersionId(const char *id1, const char *id2)
{
    return compare_ids(span_of(id1), span_of(id2));
}
