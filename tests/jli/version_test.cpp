// Version requirements: syntax, ordering and what a release meets.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "jli.h"
#include "version_model.h"

namespace {

// Mixes numeric parts with the textual "internal", "6u111" and "b12", so both kinds of comparison
// are needed to judge it.
constexpr const char *kOwnRelease = "1.6.0-internal-6u111-b12";

// The rows pin the grammar down: nonempty parts joined by single '.', '-' or '_', at most one '+'
// or '*' and only at an id's end, '&' between ids that must all hold, and exactly one space
// between alternatives.
TEST(VersionString, SyntaxFollowsTheGrammar)
{
    struct Case {
        const char *requirement;
        bool valid;
    } cases[] = {
        {"1.6", true},
        {"1.6+", true},
        {"1.6*", true},
        {"1.5.0_06", true},
        {"1.4.2 1.5+", true},
        {"1.6+&1.6.0_20*", true},
        {"1.6.0-internal-6u111-b12", true},
        {"7", true},
        {"a", true},
        {"1.6 1.7* 1.8+&1.8.0_20*", true},
        {"", false},
        {"1..6", false},
        {"1.6 ", false},
        {" 1.6", false},
        {"1.6  1.7", false},
        {"+", false},
        {"*", false},
        {"1.6+*", false},
        {"1.6*+", false},
        {"1.6+1", false},
        {"1.6*.1", false},
        {".1.6", false},
        {"1.6.", false},
        {"1.6_", false},
        {"1.6-+", false},
        {"1.6&", false},
        {"&1.6", false},
        {"1.6&&1.7", false},
        {"1.6& 1.7", false},
        {"1.6&+", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JLI_ValidVersionString(c.requirement) != 0, c.valid) << '"' << c.requirement << '"';
    EXPECT_EQ(JLI_ValidVersionString(nullptr), 0);
}

// Reduces a comparison result to -1, 0 or 1, since only its sign is checked: -7 gives 0 - 1 = -1.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// Missing parts count as zero, and which separator is used makes no difference. Two parts made of
// digits compare as numbers, otherwise as bytes: 10 is above 9, but "10" is below "9a" because '1'
// comes before '9'. In the same way "internal" is above the zero that stands for a missing part.
TEST(VersionString, OrderingComparesPartsNumericallyOrAsBytes)
{
    const std::string manyNines(200, '9');
    // This number has 201 digits and is one more than the 200 nines. No built-in integer holds
    // either, and a plain byte comparison would put it lower, as '1' precedes '9'.
    const std::string longer = "1" + std::string(200, '0');
    struct Case {
        std::string a;
        std::string b;
        int order;
    } cases[] = {
        {"1.6", "1.6.0", 0},
        {"1.6", "1.6.0.0.0", 0},
        {"1.6.0_10", "1.6.0_05", 1},
        {"1.10", "1.9", 1},
        {"1.6.0-internal", "1.6.0", 1},
        {"1.6.0", "1.6.0-internal", -1},
        {"1.6.1", "1.6.0_99", 1},
        {"1.007", "1.7", 0},
        {"1.6-0", "1.6_0", 0},
        {"1.6.0a", "1.6.0b", -1},
        {"1.6.0a", "1.6.0", 1},
        {"1.6.10", "1.6.9a", -1},
        {"1." + longer, "1." + manyNines, 1},
        {"1." + manyNines, "1." + manyNines, 0},
        {"1.000000000000000000000000000000000000009", "1.9", 0},
        {"2", "10", -1},
        {"1.6", "1.5.9", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Sign(JLI_ExactVersionId(c.a.c_str(), c.b.c_str())), c.order) << c.a << " vs " << c.b;
        // The swapped pair must give the opposite sign, and equal ids must stay equal.
        EXPECT_EQ(Sign(JLI_ExactVersionId(c.b.c_str(), c.a.c_str())), -c.order) << c.b << " vs " << c.a;
    }
    // A missing id compares as the empty one.
    EXPECT_EQ(JLI_ExactVersionId(nullptr, ""), 0);
    EXPECT_EQ(JLI_ExactVersionId("", nullptr), 0);
    EXPECT_EQ(Sign(JLI_ExactVersionId(nullptr, "1")), -1);
}

// A bare id asks for equality, '+' for that version or later, and '*' for the same leading parts.
// Parts match whole, so 1.60 does not meet "1.6*", while 1 meets "1.0*" because its missing part
// counts as zero. The own release fails a bare "1.6" since "internal" ranks above zero. For
// "1.6+&1.6.0_20*", 1.7.0_20 passes the first half and fails the second.
TEST(VersionString, ReleaseMeetsRequirement)
{
    struct Case {
        const char *release;
        const char *requirement;
        bool meets;
    } cases[] = {
        {kOwnRelease, "1.6+", true},
        {kOwnRelease, "1.6*", true},
        {kOwnRelease, "1.6.0*", true},
        {kOwnRelease, "1.5+", true},
        {kOwnRelease, "1.6", false},
        {kOwnRelease, "1.7+", false},
        {kOwnRelease, "1.6.1+", false},
        {kOwnRelease, "1.6.1*", false},
        {kOwnRelease, "1.6.0-internal-6u111-b12", true},
        {"1.6", "1.6*", true},
        {"1.6.0", "1.6*", true},
        {"1.6.0_10", "1.6*", true},
        {"1.60", "1.6*", false},
        {"1.7", "1.6*", false},
        {"1", "1.0*", true},
        {"1.6.0", "1.6", true},
        {"1.6", "1.6.0", true},
        {"1.6.0_01", "1.6", false},
        {"1.6.0", "1.6+", true},
        {"1.5.9", "1.6+", false},
        {"1.10", "1.9+", true},
        {"1.4.2", "1.4.2 1.5+", true},
        {"1.4.3", "1.4.2 1.5+", false},
        {"1.7", "1.4.2 1.5+", true},
        {"1.6.0_20", "1.6+&1.6.0_20*", true},
        {"1.6.0_20_01", "1.6+&1.6.0_20*", true},
        {"1.6.0_21", "1.6+&1.6.0_20*", false},
        {"1.7.0_20", "1.6+&1.6.0_20*", false},
        // Ill-formed requirements are met by nothing.
        {"1.6", "1.6 ", false},
        {"1.6", "", false},
        {"1.6", "1.6+*", false},
        // Nor is anything met by a release that is not a version id.
        {"", "1.0*", false},
        {"1.6+", "1.6+", false},
        {"1.6 1.7", "1.6+", false},
        {"1..6", "1+", false},
        {"1.7&1.8", "1.6+", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JLI_AcceptableRelease(c.release, c.requirement) != 0, c.meets) << c.release << " meets \"" << c.requirement << '"';
    // A null on either side is met by nothing and meets nothing.
    EXPECT_EQ(JLI_AcceptableRelease(nullptr, "1.6"), 0);
    EXPECT_EQ(JLI_AcceptableRelease("1.6", nullptr), 0);
}

// Inputs far beyond any fixed buffer: nothing overflows, every part compares.
TEST(VersionString, LongInputsCompareInFull)
{
    std::string requirement;
    // Each alternative brings the space that separates it from the next, so another one has to
    // follow the loop; a trailing space would make the whole requirement invalid.
    for (int i = 0; i < 100000; i++)
        requirement += "1.4." + std::to_string(i) + " ";
    // The 5000 leading zeros do not change the value, so this last alternative means "1.6.0_1*".
    requirement += "1.6.0_" + std::string(5000, '0') + "1*";
    EXPECT_NE(JLI_ValidVersionString(requirement.c_str()), 0);
    // Parts 1, 6, 0, 1 match the last alternative and the 5 falls under its '*'. None of the
    // 100000 before it fits, so all must be passed first.
    EXPECT_NE(JLI_AcceptableRelease("1.6.0_1.5", requirement.c_str()), 0);
    EXPECT_EQ(JLI_AcceptableRelease("1.6.0_2", requirement.c_str()), 0);
    EXPECT_NE(JLI_AcceptableRelease("1.4.99999", requirement.c_str()), 0);

    // Both ids have a second part of 100001 digits that differ only in the last one, so a
    // comparison that stops early would call them equal.
    std::string release = "1." + std::string(100000, '7') + "8";
    std::string lower = "1." + std::string(100000, '7') + "7";
    EXPECT_GT(JLI_ExactVersionId(release.c_str(), lower.c_str()), 0);
    EXPECT_NE(JLI_AcceptableRelease(release.c_str(), (lower + "+").c_str()), 0);
    EXPECT_EQ(JLI_AcceptableRelease(lower.c_str(), (release + "+").c_str()), 0);
    // The only error is the very last character, so the check must reach the end of the text.
    EXPECT_EQ(JLI_ValidVersionString((requirement + " ").c_str()), 0);
}

// The library against the rules worked out on whole strings
// (version_model.h): every byte in every place of an id and of a
// requirement, then texts drawn from the pieces that matter, each pair
// judged by both. A disagreement names the input; keep it as a row above.
struct Judged {
    // Each text serves both as a release and as a requirement, and is also paired with itself.
    std::vector<std::string> texts;

    void Check() const
    {
        for (const std::string &a : texts) {
            EXPECT_EQ(JLI_ValidVersionString(a.c_str()) != 0, version_model::Valid(a)) << '"' << a << '"';
            for (const std::string &b : texts) {
                EXPECT_EQ(JLI_AcceptableRelease(a.c_str(), b.c_str()) != 0, version_model::Meets(a, b))
                    << '"' << a << "\" meets \"" << b << '"';
                // Order is compared only when both texts are single ids; the acceptance check
                // above still covers ill-formed pairs.
                if (version_model::IsId(a) && version_model::IsId(b)) {
                    EXPECT_EQ(Sign(JLI_ExactVersionId(a.c_str(), b.c_str())), version_model::Compare(a, b))
                        << '"' << a << "\" vs \"" << b << '"';
                }
            }
        }
    }
};

TEST(VersionString, EveryByteInEveryPlaceAgreesWithTheRules)
{
    // Starts at 1 because a zero byte would end the C string handed to the library.
    for (int byte = 1; byte < 256; byte++) {
        // Bytes from 128 up are negative where char is signed, which would show in a comparison
        // that forgets to treat them as unsigned.
        const std::string b(1, static_cast<char>(byte));
        SCOPED_TRACE(testing::Message() << "byte " << byte);
        // The byte stands alone, before, between and after digits, and next to each modifier and
        // joiner. The six fixed texts at the end give it well-formed partners. For '+', "1.6" with
        // the byte appended is valid, while "1+6" is not.
        Judged{{b, "1" + b, b + "1", "1" + b + "6", "1.6" + b, "1." + b, b + "1.6", "1.6" + b + "+", "1.6" + b + "*",
                "1.6&" + b, "1.6 " + b, b + b, "0" + b, "1.6", "1.6.0", "1", "1.6+", "1.6*", "0"}}
            .Check();
    }
}

TEST(VersionString, DrawnTextsAgreeWithTheRules)
{
    const char *pieces[] = {"1", "6", "0", "00", "10", "9", "a", "B", "\xff", "\t", ".", "-", "_", " ", "&", "+", "*"};
    // The fixed seed repeats the same draws on every run with the same standard library, so a
    // reported failure can be reproduced.
    std::mt19937 random(20270104);
    // Both bounds are inclusive, hence the minus one, and a length of zero lets the empty text be
    // drawn too.
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(0, 7);
    for (int round = 0; round < 400; round++) {
        Judged judged;
        for (int i = 0; i < 12; i++) {
            std::string text;
            for (size_t n = length(random); n > 0; n--)
                text += pieces[piece(random)];
            judged.texts.push_back(text);
        }
        // Random pieces often make ill-formed texts, so five known good ones join the twelve
        // drawn. Each round then judges 17 texts, or 289 pairs.
        judged.texts.insert(judged.texts.end(), {"1.6", "1.6.0_10", "1.6+", "1.6*", kOwnRelease});
        judged.Check();
    }
}

} // namespace
