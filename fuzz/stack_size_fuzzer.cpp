// Stack sizes as -Xmso and -Xoss give them: parsed alone, and through the
// option list that sets the runner's stack size from them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "java.h"

// What parsing must give: decimal digits and at most one unit letter, the
// number as the C library reads it, times the unit, or the largest size
// where that product would not fit.
static bool Expected(const std::string &text, int64_t *value)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    if (digits == 0 || text.size() - digits > 1)
        return false;
    int shift = 0;
    if (digits < text.size()) {
        const char *units = "kKmMgGtT";
        const char *unit = strchr(units, text[digits]);
        if (unit == nullptr)
            return false;
        shift = 10 * (1 + static_cast<int>(unit - units) / 2);
    }
    long long number = strtoll(text.c_str(), nullptr, 10);
    __int128 product = static_cast<__int128>(number) * (static_cast<__int128>(1) << shift);
    *value = product > INT64_MAX ? INT64_MAX : static_cast<int64_t>(product);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    int64_t expected = 0;
    bool valid = Expected(text, &expected);

    char *exact = ExactCopy(text);
    const int64_t untouched = 0x5a5a5a5a5a5a5a5a;
    int64_t parsed = untouched;
    FUZZ_CHECK(parse_stack_size(exact, &parsed) == valid);
    FUZZ_CHECK(parsed == (valid ? expected : untouched));
    free(exact);

    // An earlier size stays when a later option's value does not parse.
    for (const char *prefix : {"-Xmso", "-Xoss"}) {
        ResetLauncherState();
        threadStackSize = untouched;
        char *option = ExactCopy(prefix + text);
        AddOption(option, nullptr);
        FUZZ_CHECK(numOptions == 1 && options[0].optionString == option);
        FUZZ_CHECK(threadStackSize == (valid ? expected : untouched));
        free(option);
    }
    ResetLauncherState();
    return 0;
}
