// Option parsing over whole argument vectors: the user's arguments merged
// with the built-in ones as at start-up, and the same arguments parsed as
// they stand. The input's first line is ZOLT_JAVA_OPTIONS, every further
// line one argument. Where every option before the operand is one of the
// table's plain rows, the options added, the flags and the encoding are
// held against the rows worked out on whole strings (options_model.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "java.h"
#include "options_model.h"

// The launcher's state as at start, but for a known VM: the usage text
// lists the known VMs and needs a default among them.
static void ResetState(void)
{
    ResetLauncherState();
    GrowKnownVMs(1);
    knownVMs[0].name = JLI_StringDup("-server");
    knownVMs[0].vmType = VM_KNOWN;
    knownVMsCount = 1;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Usage goes to standard output, errors and the full version to standard error.
    QuietByDefault(argc, argv, 3);
    ResetState();
    return 0;
}

// The arguments, each in a block of exactly its size, and their vector.
struct Arguments {
    std::vector<char *> blocks;
    std::vector<char *> vector;

    explicit Arguments(const std::vector<std::string> &texts)
    {
        for (const std::string &text : texts)
            blocks.push_back(ExactCopy(text));
        vector = blocks;
        vector.push_back(nullptr);
    }
    ~Arguments()
    {
        for (char *block : blocks)
            free(block);
    }
    bool Holds(const char *text) const
    {
        auto at = reinterpret_cast<uintptr_t>(text);
        for (const char *block : blocks) {
            auto start = reinterpret_cast<uintptr_t>(block);
            if (at >= start && at <= start + strlen(block))
                return true;
        }
        return false;
    }
};

// Options that the parser builds in blocks of its own; every other option
// is an argument or one of the parser's literals.
static bool BuiltByParser(const char *text)
{
    for (const char *prefix : {"-Xrunhprof:", "-Xss", "-Xoss", "-Xms", "-Xmx", "-Djava.class.path=",
                               "-Dtev.java.command="})
        if (strncmp(text, prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

// These blocks live to the end of the process in the launcher; freed here
// so that leak checking catches anything else.
static void FreeParserBlocks(const Arguments &arguments)
{
    for (int i = 0; i < numOptions; i++) {
        const char *text = options[i].optionString;
        FUZZ_CHECK(text != nullptr && options[i].extraInfo == nullptr);
        if (!arguments.Holds(text) && BuiltByParser(text))
            JLI_MemFree(options[i].optionString);
    }
}

// What the table's rows say the options before the operand do, or nothing
// when one of them is a row that the model leaves out.
static std::optional<options_model::Effect> Expected(int argc, char **argv, int encoding)
{
    options_model::Effect expected;
    expected.encoding = encoding;
    for (int i = 0; i < argc && argv[i] != nullptr && argv[i][0] == '-'; i++) {
        if (!options_model::Modelled(argv[i]))
            return std::nullopt;
        options_model::Effect one = options_model::OneOption(argv[i]);
        expected.added.insert(expected.added.end(), one.added.begin(), one.added.end());
        expected.printVersion |= one.printVersion;
        expected.jarVersion |= one.jarVersion;
        expected.suppressExitMessage |= one.suppressExitMessage;
        if (one.encoding)
            expected.encoding = one.encoding;
    }
    return expected;
}

static void Parse(int argc, char **argv, const Arguments &arguments)
{
    char **const start = argv;
    const int count = argc;
    std::optional<options_model::Effect> expected = Expected(argc, argv, ArgEncoding);
    char *jarPath = nullptr;
    char *mainClassName = nullptr;
    ExitStatus status = EXIT_NO_MESSAGE_TEXT; // a status parsing never gives
    bool proceed = ParseArguments(&argc, &argv, &jarPath, &mainClassName, &status);

    FUZZ_CHECK(ArgEncoding >= ARGENC_PLATFORM && ArgEncoding <= ARGENC_UTF8);
    if (expected) {
        FUZZ_CHECK(proceed && numOptions == static_cast<int>(expected->added.size()));
        for (int i = 0; i < numOptions; i++)
            FUZZ_CHECK(expected->added[static_cast<size_t>(i)] == options[i].optionString);
        FUZZ_CHECK((printVersion != 0) == expected->printVersion && (jarVersion != 0) == expected->jarVersion &&
                   (noExitErrorMessage != 0) == expected->suppressExitMessage);
        FUZZ_CHECK(ArgEncoding == *expected->encoding);
    }
    FUZZ_CHECK(numOptions >= 0 && numOptions <= maxOptions);
    if (!proceed) {
        FUZZ_CHECK(status == 0 || status == 1);
    } else if (jarPath == nullptr && mainClassName == nullptr) {
        // The vector ended inside the options.
        FUZZ_CHECK(argv == start && argc == count);
    } else {
        FUZZ_CHECK(jarPath == nullptr || mainClassName == nullptr);
        const char *operand = jarPath != nullptr ? jarPath : mainClassName;
        FUZZ_CHECK(argv > start && argv[-1] == operand && operand[0] != '-');
        FUZZ_CHECK(argc == count - (argv - start) && argv[argc] == nullptr);
        SetJavaCommandLineProp(mainClassName, jarPath, argc, argv);
    }
    FreeParserBlocks(arguments);
    ResetState();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines = SplitInput(data, size, '\n', 1024);
    // An argument ends at its first NUL, as it would in a process's vector.
    for (std::string &line : lines)
        line.resize(strnlen(line.c_str(), line.size()));
    char *environment = ExactCopy(lines[0]);
    lines.erase(lines.begin());

    {
        Arguments arguments(lines);
        ResetState();
        Parse(static_cast<int>(arguments.blocks.size()), arguments.vector.data(), arguments);
    }

    // A bare -J ends the process by design, wherever it stands.
    std::vector<std::string> user;
    for (const std::string &line : lines)
        if (line != "-J")
            user.push_back(line);
    Arguments arguments(user);
    int argc = static_cast<int>(arguments.blocks.size());
    char **argv = arguments.vector.data();
    TranslateApplicationArgs(&argc, &argv);
    FUZZ_CHECK(argc == static_cast<int>(user.size()) + 3 && argv[argc] == nullptr);
    char **merged = argv;
    DefaultArguments(environment);
    Parse(argc, argv, arguments);
    JLI_MemFree(merged);
    free(environment);
    return 0;
}
