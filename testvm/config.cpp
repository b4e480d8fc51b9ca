// The configuration of a run, read from TESTVM_* variables each time the
// launcher enters the library (so tests can change it between runs), and
// the one mechanism of injected failures, TESTVM_FAIL.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testvm.h"

// Turns the TESTVM_* environment into the global config and a table of failure rules. LoadConfig
// drops the previous run's copies, reads each setting again and then parses TESTVM_FAIL.
// Afterwards FailInjected looks up a call in that table and advances the counters in it, so its
// answer depends on the calls made since the load. ListContains serves settings kept as
// comma-separated text, which are searched as they stand rather than split beforehand.
Config config;

namespace {

// Both texts are stored inside the rule, so reloading needs no freeing. seen counts the matching
// calls since the load and is what nth is compared with.
struct FailRule {
    char function[64];
    char subject[512];   // empty: any call of the function
    long nth;            // 0: every matching call; n: only the n-th
    long seen;
};

// Entries beyond this number are reported on stderr and ignored.
constexpr int kMaxRules = 32;
FailRule rules[kMaxRules];
// Slots from this index on are not valid: a rejected entry may leave its slot half filled, and
// ParseRule clears it before the next use.
int ruleCount;

// Charset names compare in ASCII whatever locale the launcher has set.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Returns a copy because a later setenv may invalidate what getenv returned. Unset gives null
// while set but empty gives an empty string; FreeConfig releases the copy.
char *CopyEnv(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr ? strdup(value) : nullptr;
}

// For a variable whose empty value means the same as unset.
static char *CopyNonEmptyEnv(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? strdup(value) : nullptr;
}

// Unset and empty give the fallback silently; text such as "12x" or a number out of range gives it
// with a message on stderr.
jint IntEnv(const char *name, jint fallback)
{
    const char *value = getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would look like a bad number.
    errno = 0;
    long number = strtol(value, &end, 10);
    // Where long has 64 bits, 3000000000 parses without an error, hence the separate range test.
    if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
        fprintf(stderr, "testvm: %s is not a 32-bit number: %s\n", name, value);
        return fallback;
    }
    return jint(number);
}

// Refuses rather than truncates, leaving out untouched. The terminator needs a byte too, so a
// 64-byte buffer takes at most 63 characters.
bool CopyBounded(char *out, size_t size, const char *from, size_t length)
{
    if (length >= size)
        return false;
    memcpy(out, from, length);
    out[length] = '\0';
    return true;
}

// One entry: Function[:subject][@n].
bool ParseRule(const char *entry, size_t length, FailRule *rule)
{
    *rule = FailRule{};
    // The last '@' is tried, so a subject may contain others. A suffix that is not a positive
    // number stays part of the text: "F@0" names a function "F@0".
    const char *at = static_cast<const char *>(memrchr(entry, '@', length));
    if (at != nullptr && at + 1 < entry + length) {
        char *end = nullptr;
        long nth = strtol(at + 1, &end, 10);
        if (end == entry + length && nth > 0) {
            rule->nth = nth;
            length = size_t(at - entry);
        }
    }
    // The first colon splits, so the subject may contain more. "F:a:b@3" has length 7, cut to 5 by
    // the "@3"; the name takes 1 and the subject "a:b" the remaining 5 - 1 - 1 = 3.
    const char *colon = static_cast<const char *>(memchr(entry, ':', length));
    size_t nameLength = colon != nullptr ? size_t(colon - entry) : length;
    if (nameLength == 0 || !CopyBounded(rule->function, sizeof rule->function, entry, nameLength))
        return false;
    if (colon != nullptr) {
        size_t subjectLength = length - nameLength - 1;
        if (!CopyBounded(rule->subject, sizeof rule->subject, colon + 1, subjectLength))
            return false;
    }
    return true;
}

void LoadRules(const char *list)
{
    ruleCount = 0;
    if (list == nullptr)
        return;
    for (const char *entry = list; *entry != '\0';) {
        const char *comma = strchr(entry, ',');
        size_t length = comma != nullptr ? size_t(comma - entry) : strlen(entry);
        if (length > 0) {
            // The table limit is tested first, because ParseRule writes to the slot it is given.
            if (ruleCount == kMaxRules || !ParseRule(entry, length, &rules[ruleCount]))
                fprintf(stderr, "testvm: TESTVM_FAIL entry ignored: %.*s\n", int(length), entry);
            else
                ruleCount++;
        }
        entry += length;
        if (*entry == ',')
            entry++;
    }
}

// A new config field that owns a string must be released here as well. Pointers taken from config
// earlier dangle after this call.
void FreeConfig(void)
{
    free(config.encoding);
    free(config.charsets);
    free(config.defaultCharset);
    free(config.throwClass);
    free(config.throwMessage);
    free(config.throwSuper);
    free(config.missing);
    free(config.classes);
    free(config.execProgram);
    free(config.streamErrors);
    free(config.nullStreams);
    // Clears the pointers just freed, so that a second call does not free them again.
    config = Config{};
}

} // namespace

// Must run before ResetHeap, which reads the missing, classes and throw settings from config.
void LoadConfig(void)
{
    FreeConfig();
    RecordOpen(getenv("TESTVM_RECORD"));
    config.createResult = IntEnv("TESTVM_CREATE_RESULT", JNI_OK);
    // Being set is enough: an empty value or "0" also turns this on.
    config.createNoVm = getenv("TESTVM_CREATE_NO_VM") != nullptr;
    config.javaStackSize = IntEnv("TESTVM_JAVA_STACK_SIZE", 1048576);
    config.createStackUse = IntEnv("TESTVM_CREATE_STACK_USE", 0);
    config.mainModifiers = IntEnv("TESTVM_MAIN_MODIFIERS", 9);
    config.encoding = CopyEnv("TESTVM_ENCODING");
    config.charsets = CopyEnv("TESTVM_CHARSETS");
    config.defaultCharset = CopyEnv("TESTVM_DEFAULT_CHARSET");
    if (config.defaultCharset == nullptr)
        config.defaultCharset = strdup("UTF-8");
    // ResetHeap tests throwClass for null, so an empty value must not arrive as a class with an
    // empty name.
    config.throwClass = CopyNonEmptyEnv("TESTVM_THROW");
    config.throwMessage = CopyEnv("TESTVM_THROW_MESSAGE");
    config.throwSuper = CopyEnv("TESTVM_THROW_SUPER");
    config.throwCode = IntEnv("TESTVM_THROW_CODE", 0);
    config.missing = CopyEnv("TESTVM_MISSING");
    config.classes = CopyEnv("TESTVM_CLASSES");
    config.execProgram = CopyNonEmptyEnv("TESTVM_EXEC");
    config.strict = getenv("TESTVM_STRICT") != nullptr;
    config.streamErrors = CopyEnv("TESTVM_STREAM_ERRORS");
    config.nullStreams = CopyEnv("TESTVM_NULL_STREAMS");
    LoadRules(getenv("TESTVM_FAIL"));
}

// Goes through the whole table even after a match, so that each rule keeps its own count. With
// "F:x@1,F@2", the call F x fails by the first rule and is also counted by the second, which then
// fails the next call of F.
bool FailInjected(const char *function, const char *subject)
{
    bool fail = false;
    for (int i = 0; i < ruleCount; i++) {
        FailRule *rule = &rules[i];
        if (strcmp(rule->function, function) != 0)
            continue;
        // A rule with a subject does not match a call that has none.
        if (rule->subject[0] != '\0' && (subject == nullptr || strcmp(rule->subject, subject) != 0))
            continue;
        rule->seen++;
        if (rule->nth == 0 || rule->seen == rule->nth)
            fail = true;
    }
    return fail;
}

// Compares whole entries, so "UTF" is not found in "UTF-8,ASCII". A null list contains nothing,
// whereas an empty list has one empty entry.
bool ListContains(const char *list, const char *item, bool ignoreCase)
{
    if (list == nullptr)
        return false;
    size_t itemLength = strlen(item);
    for (const char *entry = list;;) {
        const char *comma = strchr(entry, ',');
        size_t length = comma != nullptr ? size_t(comma - entry) : strlen(entry);
        // Equal lengths also keep the index into item within its bounds.
        if (length == itemLength) {
            bool same = true;
            for (size_t i = 0; i < length && same; i++)
                same = ignoreCase ? AsciiLower(entry[i]) == AsciiLower(item[i]) : entry[i] == item[i];
            if (same)
                return true;
        }
        if (comma == nullptr)
            return false;
        entry = comma + 1;
    }
}
