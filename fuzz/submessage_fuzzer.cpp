// Message formatting: a format and two arguments, each a run of 16-bit units
// of the input up to a zero unit; an argument missing from the input is null.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "java.h"

// A zero-terminated copy in a block of exactly its size.
static jchar *Text(const std::u16string &units)
{
    jchar *text = static_cast<jchar *>(MemAlloc((units.size() + 1) * sizeof(jchar)));
    std::copy(units.begin(), units.end(), text);
    text[units.size()] = 0;
    return text;
}

// What formatting must give: %1 and %2 replaced, %% made one %, a final % kept,
// any other % pair copied.
static std::u16string Formatted(const std::u16string &format, const std::u16string &arg1,
                                const std::u16string &arg2)
{
    std::u16string out;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != u'%' || i + 1 == format.size()) {
            out.push_back(format[i]);
            continue;
        }
        char16_t next = format[++i];
        if (next == u'1')
            out += arg1;
        else if (next == u'2')
            out += arg2;
        else if (next == u'%')
            out.push_back(u'%');
        else
            out += {u'%', next};
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::u16string> pieces(1);
    for (size_t i = 0; i + 1 < size && pieces.size() <= 3; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0)
            pieces.emplace_back();
        else
            pieces.back().push_back(unit);
    }
    pieces.resize(std::min<size_t>(pieces.size(), 3));

    jchar *format = Text(pieces[0]);
    jchar *arg1 = pieces.size() > 1 ? Text(pieces[1]) : nullptr;
    jchar *arg2 = pieces.size() > 2 ? Text(pieces[2]) : nullptr;

    int length = -1;
    jchar *result = subMessage(format, arg1, arg2, &length);
    std::u16string expected = Formatted(pieces[0], pieces.size() > 1 ? pieces[1] : u"",
                                        pieces.size() > 2 ? pieces[2] : u"");
    FUZZ_CHECK(length == jcharlen(result));
    FUZZ_CHECK(std::u16string(result, result + length) == expected);

    MemFree(result);
    MemFree(format);
    MemFree(arg1);
    MemFree(arg2);
    return 0;
}
