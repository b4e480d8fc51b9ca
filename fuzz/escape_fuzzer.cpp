// The \uXXXX decoding of argument and catalogue texts, on arbitrary arrays
// of 16-bit units, out of place and in place.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "java.h"

static int HexDigit(char16_t c)
{
    static const std::u16string digits = u"0123456789abcdef";
    if (c >= u'A' && c <= u'F')
        c = static_cast<char16_t>(c - u'A' + u'a');
    size_t at = digits.find(c);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// What decoding must give: each backslash, 'u' and four hex digits is one unit.
static std::u16string Decoded(const std::u16string &in)
{
    std::u16string out;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == u'\\' && in.size() - i >= 6 && in[i + 1] == u'u') {
            int value = 0;
            size_t k = 2;
            for (; k < 6 && HexDigit(in[i + k]) >= 0; k++)
                value = value * 16 + HexDigit(in[i + k]);
            if (k == 6) {
                out.push_back(static_cast<char16_t>(value));
                i += 5;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int length = static_cast<int>(size / 2);
    size_t bytes = static_cast<size_t>(length) * sizeof(jchar);
    // Blocks of exactly the input's size, so that any read or write beyond it is seen.
    jchar *in = static_cast<jchar *>(malloc(bytes));
    jchar *out = static_cast<jchar *>(malloc(bytes));
    jchar *inPlace = static_cast<jchar *>(malloc(bytes));
    memcpy(in, data, bytes);
    memcpy(inPlace, data, bytes);

    int written = doEscape(out, in, length);
    FUZZ_CHECK(written >= 0 && written <= length);
    std::u16string expected = Decoded(std::u16string(in, in + length));
    FUZZ_CHECK(std::u16string(out, out + written) == expected);

    int writtenInPlace = doEscape(inPlace, inPlace, length);
    FUZZ_CHECK(writtenInPlace == written);
    FUZZ_CHECK(memcmp(inPlace, out, static_cast<size_t>(written) * sizeof(jchar)) == 0);

    free(in);
    free(out);
    free(inPlace);
    return 0;
}
