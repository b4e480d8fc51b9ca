// Where the launcher thinks it lives: the installation home from the
// executable's path, the search of PATH for argv[0], and the launcher
// directory. Input lines: the executable's path, PATH, the program name.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "java.h"


extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QuietByDefault(argc, argv, 3);
    return 0;
}

static bool EndsWithBin(const std::string &path)
{
    return path.size() > 3 && path.compare(path.size() - 4, 4, "/bin") == 0;
}

// What the home must be for an executable path in a buffer of `size` bytes:
// the path less its file name, less one more directory unless that ends in
// /bin, less the /bin.
static bool ExpectedHome(const std::string &exec, size_t size, std::string *home)
{
    *home = exec.substr(0, size - 1);
    size_t slash = home->rfind('/');
    if (slash == std::string::npos)
        return false;
    home->resize(slash);
    if (home->size() <= 3 || home->find('/') == std::string::npos)
        return false;
    if (!EndsWithBin(*home))
        home->resize(home->rfind('/'));
    if (!EndsWithBin(*home))
        return false;
    home->resize(home->rfind('/'));
    return true;
}

static bool IsProgram(const char *path)
{
    struct stat sb;
    return stat(path, &sb) == 0 && !S_ISDIR(sb.st_mode) && (sb.st_mode & S_IXUSR) != 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines = SplitInput(data, size, '\n', 3);
    for (std::string &line : lines)
        line.resize(strnlen(line.c_str(), line.size()));
    lines.resize(3);

    char *exec = ExactCopy(lines[0]);
    execname = exec;
    for (size_t bufferSize : {size_t{MAXPATHLEN}, lines[0].size() % 50 + 1}) {
        std::vector<char> home(bufferSize, 'x');
        std::string expected;
        bool derived = ExpectedHome(lines[0], bufferSize, &expected);
        FUZZ_CHECK(GetApplicationHome(home.data(), static_cast<int>(bufferSize)) == derived);
        FUZZ_CHECK(home.data() == (derived ? expected : std::string()));
    }
    execname = nullptr;
    free(exec);

    setenv("PATH", lines[1].c_str(), 1);
    char *program = ExactCopy(lines[2]);
    char *found = FindExecName(program);
    if (found != nullptr) {
        FUZZ_CHECK(found[0] == '/' && IsProgram(found));
        JLI_MemFree(found);
    }

    BuildJREDir(program);
    if (JavaJREDir != nullptr) {
        FUZZ_CHECK(JavaJREDir[0] != '\0');
        // The block is the launcher's: the next BuildJREDir frees it.
        JavaJREDir = nullptr;
    }
    free(program);
    return 0;
}
