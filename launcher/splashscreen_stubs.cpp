// Calls into the splash-screen library, which is opened only when an image
// is to be shown. Each function's address is looked up once it is found; a
// failed look-up is tried again at the next call.
#include "splashscreen.h"

#include "java.h"

template <typename Function>
static Function Lookup(Function &proc, const char *name)
{
    if (proc == nullptr)
        proc = reinterpret_cast<Function>(SplashProcAddress(name));
    return proc;
}

void DoSplashInit(void)
{
    static SplashInit_t proc = nullptr;
    if (Lookup(proc, "SplashInit") != nullptr)
        proc();
}

int DoSplashLoadMemory(void *data, int size)
{
    static SplashLoadMemory_t proc = nullptr;
    if (Lookup(proc, "SplashLoadMemory") == nullptr)
        return 0;
    return proc(data, size);
}

int DoSplashLoadFile(const char *fileName)
{
    static SplashLoadFile_t proc = nullptr;
    if (Lookup(proc, "SplashLoadFile") == nullptr)
        return 0;
    return proc(fileName);
}

void DoSplashSetFileJarName(const char *fileName, const char *jarName)
{
    static SplashSetFileJarName_t proc = nullptr;
    if (Lookup(proc, "SplashSetFileJarName") != nullptr)
        proc(fileName, jarName);
}
