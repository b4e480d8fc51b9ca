// Version strings: the syntax of requirements, whether a release meets one,
// and the ordering of version ids, on the lines of the input, each answer
// also held against the rules worked out on whole strings (version_model.h).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jli.h"
#include "version_model.h"

// Feeds up to three input lines to the library's version functions and checks the answers in two
// ways. The first set of checks needs no model: a comparison must mirror when its arguments are
// swapped, and joining requirements must combine their separate answers. The second holds the same
// answers against version_model. Sign, Compare, Accepts and Valid turn the library's int results
// into values that can be compared with ==, and free the copies they passed in.
static int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// A version id alone: well formed, and no blank, '&' or modifier in it.
static bool IsVersionId(const std::string &text)
{
    return text.find_first_of(" &+*") == std::string::npos && JLI_ValidVersionString(text.c_str());
}

// Only the sign of the library's result counts, so -Compare(b, a) and the model's answer can be
// tested for equality.
static int Compare(const std::string &a, const std::string &b)
{
    char *first = ExactCopy(a);
    char *second = ExactCopy(b);
    int result = JLI_ExactVersionId(first, second);
    free(first);
    free(second);
    return Sign(result);
}

static bool Accepts(const std::string &release, const std::string &requirement)
{
    char *first = ExactCopy(release);
    char *second = ExactCopy(requirement);
    bool result = JLI_AcceptableRelease(first, second) != 0;
    free(first);
    free(second);
    return result;
}

static bool Valid(const std::string &requirement)
{
    char *copy = ExactCopy(requirement);
    bool result = JLI_ValidVersionString(copy) != 0;
    free(copy);
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines = SplitInput(data, size, '\n', 3);
    // The library sees C strings that stop at the first NUL. Without this cut the model would
    // judge bytes the library never reads, and an appended ".0" or "+" would be hidden behind the
    // NUL.
    for (std::string &line : lines)
        line.resize(strnlen(line.c_str(), line.size()));
    const std::string &a = lines[0];
    // With a single line the pair checks run on two equal strings.
    const std::string &b = lines.size() > 1 ? lines[1] : lines[0];

    bool validA = Valid(a);
    bool validB = Valid(b);
    if (lines.size() > 2)
        Valid(lines[2]);

    FUZZ_CHECK(Compare(a, a) == 0);
    FUZZ_CHECK(Compare(a, b) == -Compare(b, a));
    // Missing parts count as "0".
    if (!a.empty())
        FUZZ_CHECK(Compare(a, a + ".0") == 0);

    bool accepted = Accepts(a, b);
    // One direction only: acceptance implies a valid requirement and a plain id, but both can hold
    // and the release still not match.
    FUZZ_CHECK(!accepted || (validB && IsVersionId(a)));
    // A blank separates alternatives, one of which is enough, but a malformed one spoils the whole
    // requirement. Release "1.5" against "1.4 1.5+" is accepted through the second.
    if (lines.size() > 2)
        FUZZ_CHECK(Accepts(a, b + " " + lines[2]) == (IsVersionId(a) && validB && Valid(lines[2]) &&
                                                       (accepted || Accepts(a, lines[2]))));

    if (IsVersionId(a)) {
        FUZZ_CHECK(Accepts(a, a) && Accepts(a, a + "+") && Accepts(a, a + "*"));
        if (validB && IsVersionId(b)) {
            // "+" asks for this version or a later one: "1.6" meets "1.5+", "1.4" does not.
            FUZZ_CHECK(Accepts(a, b + "+") == (Compare(a, b) >= 0));
            FUZZ_CHECK(Accepts(a, b) == (Compare(a, b) == 0));
            // "&" asks for both sides; a meets itself, so the answer must stay that of b alone.
            FUZZ_CHECK(Accepts(a, b + "&" + a) == accepted);
        }
    }
    FUZZ_CHECK(validA == version_model::Valid(a));
    FUZZ_CHECK(validB == version_model::Valid(b));
    FUZZ_CHECK(accepted == version_model::Meets(a, b));
    FUZZ_CHECK(Accepts(b, a) == version_model::Meets(b, a));
    // The ordering is held against the model only for two plain ids, while the checks of symmetry
    // above run on whatever text the lines hold.
    if (version_model::IsId(a) && version_model::IsId(b))
        FUZZ_CHECK(Compare(a, b) == version_model::Compare(a, b));
    return 0;
}
