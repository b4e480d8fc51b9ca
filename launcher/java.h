// State and operations shared by the two halves of the launcher: java.cpp
// (platform-independent) and java_md.cpp (Linux). Everything here is written
// on the first thread before the runner starts and only read afterwards.
#pragma once

#include <cstdint>
#include <cstdio>

#include "jli.h"
#include "jni_decls.h"

#define MAXPATHLEN 4096

// Unit tests link the launcher as a library and call its entry by this name.
#ifndef MORLAN_ENTRY
#define MORLAN_ENTRY main
#endif
int MORLAN_ENTRY(int argc, char **argv);

// ---- java.cpp ---------------------------------------------------------

// Every trace line goes through here: printed on standard output only while
// _launcher_debug is set.
void TraceLauncher(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats a path into a fixed buffer; false (and an empty buffer) when it
// would not fit. Every path the launcher builds goes through here.
bool FormatPath(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The status to exit with once stdout and stderr are flushed: 1 instead of
// 0 when either could not be written.
int CheckedExitStatus(int status);

// Exported from the executable for libraries loaded at run time.
extern "C" {
extern char _launcher_debug;
extern void *handle;
extern void (*initNativeTracker)(void);
}

extern const char *progname;
extern char **original_argv;

struct VMEntryPoints {
    CreateJavaVM_t createJavaVM;
    GetDefaultJavaVMInitArgs_t getDefaultJavaVMInitArgs;
    void *getXUsage;
    void *getXUsageJVMAware;
};
extern VMEntryPoints ifn;

struct MainThreadArgs {
    int32_t argCount;
    char **argValues;
    char *jarPath;
    char *mainClassName;
    VMEntryPoints entryPoints;
};

extern "C" int JavaMain(void *args);
bool InitializeJVM(JavaVM **pvm, JNIEnv **penv, VMEntryPoints *entryPoints);

// The tool's fatal exception.
extern jclass morlanFatalExceptionClass;
bool isMorlanFatalException(JNIEnv *env, jthrowable throwable);
int getMorlanErrorCode(JNIEnv *env, jthrowable throwable);
int reportMorlanFatalException(JNIEnv *env, jthrowable throwable, int code);
int handleMorlanFatalException(JNIEnv *env, jthrowable throwable);
// The exit status for the tool's code.
int FatalExceptionStatus(int code);

// The JVM option list.
extern JavaVMOption *options;
extern int32_t numOptions;
extern int32_t maxOptions;
extern int64_t threadStackSize;
void AddOption(char *text, void *extraInfo);
bool parse_stack_size(const char *text, int64_t *result);
void SetClassPath(const char *path);
void SetJavaCommandLineProp(const char *mainClassName, const char *jarPath, int argc, char **argv);
void SetJavaLauncherProp(void);

// Tool-launcher translation and option parsing.
extern const char *const java_args[3];
extern const char *const app_classpath[3];
void TranslateApplicationArgs(int *pargc, char ***pargv);
bool AddApplicationOptions(void);
extern jboolean printVersion;
extern jboolean jarVersion;
extern int32_t noExitErrorMessage;
bool ParseArguments(int *pargc, char ***pargv, char **pjarPath, char **pmainClassName, int *pstatus);
void DefaultArguments(const char *text);

// Usage and version output.
void PrintUsage(void);
void PrintJavaVersion(JNIEnv *env);
void PrintJarVersion(JNIEnv *env);

// jvm.cfg and the VM choice.
enum { VM_KNOWN, VM_ALIASED_TO, VM_WARN, VM_ERROR, VM_IF_SERVER_CLASS, VM_IGNORE };
struct KnownVMEntry {
    char *name;
    int32_t vmType;
    char *alias;
    char *server_class;
};
extern KnownVMEntry *knownVMs;
extern int knownVMsCount;
extern int knownVMsLimit;
extern const char *whiteSpace;
int ReadKnownVMs(const char *dir, const char *arch);
void GrowKnownVMs(int minimum);
int KnownVMIndex(const char *arg);
void FreeKnownVMs(void);
char *CheckJvmType(int *pargc, char ***pargv);

// Version selection.
void SelectVersion(int argc, char **argv, char **mainClassSlot);

// Platform strings and the main class.
enum { ARGENC_PLATFORM = 0, ARGENC_ESCAPES = 1, ARGENC_LATIN = 2, ARGENC_UTF8 = 3 };
extern int32_t ArgEncoding;
extern jstring platformEncoding;
extern jmethodID newStringBE;
jstring NewPlatformString(JNIEnv *env, const char *s, int mode);
jobjectArray NewPlatformStringArray(JNIEnv *env, char **strings, int count);
jstring NewEncodedString(JNIEnv *env, const char *s, const char *charsetName);
jstring NewEscapeString(JNIEnv *env, jstring text);
int doEscape(jchar *out, const jchar *in, int length);
jstring getPlatformEncoding(JNIEnv *env);
jboolean isEncodingSupported(JNIEnv *env, jstring name);
jclass LoadClass(JNIEnv *env, const char *name, bool convert);
jstring GetMainClassName(JNIEnv *env, const char *jarPath);

// Messages.
jchar *getMessage(const char *key);
jchar *strEscape(const char *text);
void *MemAlloc(size_t size);
void MemFree(void *block);
int jcharlen(const jchar *text);
jchar *c2jc(const char *text);
jchar *subMessage(const jchar *format, const jchar *arg1, const jchar *arg2, int *length);
bool showMessage(FILE *stream, const char *key, jchar *arg1, jchar *arg2, bool quiet);

// Splash screen.
void ShowSplashScreen(void);

// ---- java_md.cpp ------------------------------------------------------

const char *jlong_format_specifier(void);
void SetJavaLauncherPlatformProps(void);
bool RemovableMachineDependentOption(const char *option);
void PrintMachineDependentOptions(void);

// Files of the runtime: only a regular file (links followed) counts, and
// opening one never blocks.
bool RegularFileExists(const char *path);
FILE *OpenRegularFile(const char *path);

// Executable and runtime home.
extern char *execname;
char *SetExecname(char **argv);
char *GetExecname(void);
bool GetApplicationHome(char *home, int size);
bool GetJREPath(char *dir, int size, const char *arch);
const char *GetArch(void);

// VM choice and loading.
void CreateExecutionEnvironment(int *pargc, char ***pargv, char *jrepath, int so_jrepath,
                                char *jvmpath, int so_jvmpath, char **original_argv);
bool GetJVMPath(const char *jrepath, const char *jvmtype, char *jvmpath, int jvmpathsize,
                const char *arch);
bool LoadJavaVM(const char *jvmpath, VMEntryPoints *entryPoints);

// Server-class machine test. The two probes are the machine's answers; unit
// tests replace them.
extern long (*sysconf_probe)(int name);
extern void (*cpuid_probe)(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);
bool ServerClassMachine(void);
bool linux_i586_ServerClassMachine(void);
uint64_t physical_memory(void);
uint32_t physical_processors(void);
uint32_t logical_processors_per_package(void);
int hyperthreading_support(void);
void get_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);

// Runtime search, re-execution and the environment.
extern char *JavaJREDir;
extern const char *const system_dir;
extern const char *const user_dir;
extern const char *const ZOLT_VERSIONS_FILE;
char *LocateJRE(ManifestSummary *summary);
char *LocateJREIn(ManifestSummary *summary, const char *systemDir);
char *ProcessDir(ManifestSummary *summary, const char *dir);
bool CheckSanity(const char *dir, const char *name);
bool GetApplicationJRE(char *dir, int size);
void BuildJREDir(const char *execPath);
void ResolveSymbol(char *path);
void ExecJRE(char *jre, char **argv);
int UnsetEnv(const char *name);

// The runner's thread.
int ContinueInNewThread(int (*continuation)(void *), int64_t stackSize, void *args);

// Messages.
char *GetMessageFile(char *path, int size);
void ShowUnicode(FILE *stream, const jchar *text, int count);
void ReportErrorMessage(const char *message, jboolean always);
void ReportErrorMessage2(const char *format, const char *argument, jboolean always);
void ReportExceptionDescription(JNIEnv *env);

// Splash-screen library.
void *SplashProcAddress(const char *name);
