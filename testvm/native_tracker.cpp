// Double of the native memory-tracker library. Its initialisation checks
// that the launcher exports the names such a library looks up.
#include <dlfcn.h>
#include <link.h>
#include <cstring>
#include <unistd.h>

#define TRACKER_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TRACKER_NO_INIT

namespace {

struct Lookup {
    const void *address;
    bool inMainProgram;
};

// The first object dl_iterate_phdr reports is the main program.
int CheckMainProgram(struct dl_phdr_info *info, size_t, void *data)
{
    Lookup *lookup = static_cast<Lookup *>(data);
    uintptr_t address = reinterpret_cast<uintptr_t>(lookup->address);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz)
            lookup->inMainProgram = true;
    }
    return 1;
}

void Print(const char *text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

} // namespace

// RTLD_DEFAULT also sees this library's own initNativeTracker, so a name
// counts only when the executable itself defines it.
TRACKER_EXPORT void initNativeTracker(void)
{
    Print("native tracker initialised\n");
    static const char *const names[] = {"handle", "initNativeTracker", "_launcher_debug", "JavaMain"};
    for (const char *name : names) {
        Lookup lookup = {dlsym(RTLD_DEFAULT, name), false};
        if (lookup.address != nullptr)
            dl_iterate_phdr(CheckMainProgram, &lookup);
        if (!lookup.inMainProgram) {
            Print("native tracker: missing ");
            Print(name);
            Print("\n");
        }
    }
}

#endif
