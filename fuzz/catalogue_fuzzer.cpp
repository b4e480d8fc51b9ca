// The message catalogue: the lookup of a key in a catalogue file beside the
// executable, the unescaping of its value, and a message shown through it.
// The value and the message with its arguments are held against the rules
// worked out on whole strings (catalogue_model.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue_model.h"
#include "fuzz_support.h"
#include "java.h"

static MemFile catalogue;
static std::string launcherPath;
static FILE *devNull;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QuietByDefault(argc, argv, 3);
    // Output then goes through the locale's multibyte conversion.
    setenv("LC_ALL", "C.UTF-8", 1);
    MemFileCreate(&catalogue, "launcher.properties");
    launcherPath = PrivateFile("bin/morlan", 0755);
    PrivateLink("bin/launcher.properties", catalogue.path);
    devNull = fopen("/dev/null", "w");
    return 0;
}

// Each lookup then finds the launcher directory anew; the block the last
// one made is the launcher's, freed by the next.
static void ForgetLauncherDir(void)
{
    JavaJREDir = nullptr;
}

static bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The key that the first line defines, if it defines one; *plain tells whether
// its value holds no backslash, so that the expected value is *value.
static bool FirstLineEntry(const std::string &text, std::string *key, std::u16string *value, bool *plain)
{
    size_t end = 0;
    while (end < text.size() && !IsLineEnd(text[end]))
        end++;
    std::string line = text.substr(0, end);
    size_t p = 0;
    while (p < line.size() && IsBlank(line[p]))
        p++;
    size_t keyStart = p;
    while (p < line.size() && !IsBlank(line[p]) && line[p] != '=')
        p++;
    *key = line.substr(keyStart, p - keyStart);
    if (p == line.size())
        return false;
    while (p < line.size() && IsBlank(line[p]))
        p++;
    if (p < line.size() && line[p] == '=')
        p++;
    while (p < line.size() && IsBlank(line[p]))
        p++;
    value->clear();
    *plain = line.find('\\', p) == std::string::npos;
    for (; p < line.size(); p++)
        value->push_back(line[p] == '\t' ? u' ' : static_cast<char16_t>(static_cast<unsigned char>(line[p])));
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    MemFileReplace(&catalogue, data, size);
    execname = launcherPath.data();

    std::string key;
    std::u16string expected;
    bool plain = false;
    bool defined = FirstLineEntry(text, &key, &expected, &plain);
    ForgetLauncherDir();
    jchar *value = getMessage(key.c_str());
    if (defined)
        FUZZ_CHECK(value != nullptr);
    if (text.find('\0') == std::string::npos) {
        std::optional<std::u16string> model = catalogue_model::Lookup(text, key);
        FUZZ_CHECK((value != nullptr) == model.has_value());
        if (value != nullptr && model) {
            std::u16string found(value, value + jcharlen(value));
            FUZZ_CHECK(found == model->substr(0, model->find(u'\0')));
            jchar *arg1 = c2jc("java");
            jchar *arg2 = c2jc(":");
            int length = -1;
            jchar *message = subMessage(value, arg1, arg2, &length);
            std::u16string formatted = catalogue_model::Format(found, u"java", u":");
            FUZZ_CHECK(std::u16string(message, message + jcharlen(message)) == formatted);
            FUZZ_CHECK(length == static_cast<int>(formatted.size()));
            MemFree(message);
            MemFree(arg1);
            MemFree(arg2);
        }
    }
    if (value != nullptr) {
        FUZZ_CHECK(static_cast<size_t>(jcharlen(value)) <= size);
        if (defined && plain)
            FUZZ_CHECK(std::u16string(value, value + jcharlen(value)) == expected);
        MemFree(value);
    }

    ForgetLauncherDir();
    showMessage(devNull, "usage", c2jc("java"), c2jc(":"), true);
    ForgetLauncherDir();

    // The raw input as one value; the text carries the three terminators
    // that a value ending in a backslash needs.
    char *raw = static_cast<char *>(malloc(size + 3));
    memcpy(raw, data, size);
    memset(raw + size, 0, 3);
    jchar *unescaped = strEscape(raw);
    FUZZ_CHECK(static_cast<size_t>(jcharlen(unescaped)) <= size);
    MemFree(unescaped);
    free(raw);
    return 0;
}
