// In-process loops over the launcher's operations whose cost grows with
// the command line, jvm.cfg or ZOLT_JAVA_OPTIONS. The process-wide state
// they write is put back after every iteration, so that each one starts
// from what a fresh launcher would have.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "java.h"

namespace {

// Argument texts of a fixed width, as bench/run passes them to the launcher.
struct ArgumentVector {
    std::vector<std::string> texts;
    std::vector<char *> pointers;

    ArgumentVector(int count, const char *prefix)
    {
        texts.reserve(count);
        for (int i = 0; i < count; i++) {
            char text[32];
            snprintf(text, sizeof text, "%s%06d", prefix, i);
            texts.emplace_back(text);
        }
        for (std::string &text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
};

// A runtime home below /tmp whose jvm.cfg has the given number of lines.
class ConfigHome {
public:
    explicit ConfigHome(int lines)
    {
        char pattern[] = "/tmp/morlan-bench-XXXXXX";
        home_ = mkdtemp(pattern) != nullptr ? pattern : "";
        std::string dir = home_ + "/lib";
        mkdir(dir.c_str(), 0755);
        dir += "/i386";
        mkdir(dir.c_str(), 0755);
        path_ = dir + "/jvm.cfg";
        FILE *file = fopen(path_.c_str(), "w");
        if (file == nullptr)
            return;
        fputs("-server KNOWN\n", file);
        for (int i = 1; i < lines; i++)
            fprintf(file, "-vm%06d KNOWN\n", i);
        fclose(file);
    }
    ~ConfigHome()
    {
        unlink(path_.c_str());
        rmdir((home_ + "/lib/i386").c_str());
        rmdir((home_ + "/lib").c_str());
        rmdir(home_.c_str());
    }
    const char *home() const { return home_.c_str(); }

private:
    std::string home_;
    std::string path_;
};

// Sizes with each unit, a large one and two refused.
const char *const kStackTexts[] = {"512k", "1m", "1099511627776", "64x", "12kb"};

void BM_parse_stack_size(benchmark::State &state)
{
    int64_t value = 0;
    for (auto _ : state) {
        for (const char *text : kStackTexts)
            benchmark::DoNotOptimize(parse_stack_size(text, &value));
    }
    state.SetItemsProcessed(state.iterations() * std::size(kStackTexts));
}
BENCHMARK(BM_parse_stack_size);

// What parse_stack_size costs at least: its scan of the number.
void BM_sscanf_reference(benchmark::State &state)
{
    long long value = 0;
    for (auto _ : state) {
        for (const char *text : kStackTexts)
            benchmark::DoNotOptimize(sscanf(text, "%lld", &value));
    }
    state.SetItemsProcessed(state.iterations() * std::size(kStackTexts));
}
BENCHMARK(BM_sscanf_reference);

void BM_ReadKnownVMs(benchmark::State &state)
{
    ConfigHome config(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadKnownVMs(config.home(), "i386"));
        FreeKnownVMs();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadKnownVMs)->Arg(1)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The merge and the parse that follows it, over user arguments for the tool
// (prefix "x") or launcher options (prefix "-J-Dp").
void TranslateAndParse(benchmark::State &state, const char *prefix)
{
    ArgumentVector args(static_cast<int>(state.range(0)), prefix);
    for (auto _ : state) {
        int argc = static_cast<int>(args.texts.size());
        char **argv = args.pointers.data();
        TranslateApplicationArgs(&argc, &argv);
        char **merged = argv;
        char *jarPath = nullptr;
        char *mainClassName = nullptr;
        ExitStatus status = EXIT_OK;
        benchmark::DoNotOptimize(ParseArguments(&argc, &argv, &jarPath, &mainClassName, &status));
        benchmark::DoNotOptimize(mainClassName);
        JLI_MemFree(options[0].optionString);  // the -Xms8m that parsing allocated
        ResetLauncherState();
        JLI_MemFree(merged);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TranslateParse_ToolArgs(benchmark::State &state)
{
    TranslateAndParse(state, "x");
}
BENCHMARK(BM_TranslateParse_ToolArgs)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);

void BM_TranslateParse_LauncherOptions(benchmark::State &state)
{
    TranslateAndParse(state, "-J-Dp");
}
BENCHMARK(BM_TranslateParse_LauncherOptions)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);

void BM_SetJavaCommandLineProp(benchmark::State &state)
{
    ArgumentVector args(static_cast<int>(state.range(0)), "x");
    for (auto _ : state) {
        SetJavaCommandLineProp("com.zolt.jvm.k4.dump.extract.Main", nullptr, static_cast<int>(args.texts.size()),
                               args.pointers.data());
        JLI_MemFree(options[0].optionString);
        ResetLauncherState();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetJavaCommandLineProp)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);

// CheckJvmType looks every option up in the VM table: per option, whatever its size.
void BM_CheckJvmType(benchmark::State &state)
{
    ConfigHome config(static_cast<int>(state.range(1)));
    ReadKnownVMs(config.home(), "i386");
    ArgumentVector args(static_cast<int>(state.range(0)), "-J-Dp");
    for (auto _ : state) {
        int argc = static_cast<int>(args.texts.size());
        char **argv = args.pointers.data();
        benchmark::DoNotOptimize(CheckJvmType(&argc, &argv));
        JLI_MemFree(argv);
    }
    FreeKnownVMs();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckJvmType)->Args({1000, 1})->Args({1000, 1000})->Args({10, 100000})->Unit(benchmark::kMicrosecond);

void BM_DefaultArguments_1MB(benchmark::State &state)
{
    std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (size_t i = 0; i + 10 < text.size(); i += 64)
        memcpy(&text[i], " -Dprop=1 ", 10);
    for (auto _ : state) {
        DefaultArguments(text.c_str());
        ArgEncoding = ARGENC_PLATFORM;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DefaultArguments_1MB)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_doEscape(benchmark::State &state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<jchar> in(length), out(length);
    static const char pattern[] = "ab\\u0041cd\\u00e9\\x";
    for (size_t i = 0; i < length; i++)
        in[i] = static_cast<jchar>(pattern[i % (sizeof pattern - 1)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(doEscape(out.data(), in.data(), static_cast<int>(length)));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_doEscape)->Arg(64)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
