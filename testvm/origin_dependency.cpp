// A library that the test JVM's $ORIGIN variant needs, found only through
// its run path ($ORIGIN): it lies beside that library and nowhere the loader
// searches by itself.
#include <dlfcn.h>

#define TESTVM_EXPORT extern "C" __attribute__((visibility("default")))

// The name the loader gave this library.
TESTVM_EXPORT const char *TestVmOriginDependency(void)
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&TestVmOriginDependency), &info) == 0 || info.dli_fname == nullptr)
        return "?";
    return info.dli_fname;
}
