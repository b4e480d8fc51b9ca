// The launcher's state and operations, shared by its two halves: java.cpp
// (platform-independent: of the system it asks only what C and C++ give,
// with dlopen for the memory tracker and putenv) and java_md.cpp (Linux,
// the terminal, the locale's character set and the clock among it), and by
// diagnose.cpp, the report of --diagnose (its part is the last below).
//
// Two threads touch the state. The first thread runs main: it writes every
// variable below while it reads the command line, jvm.cfg and the
// environment, then starts the runner (JavaMain) and waits in the join. While
// it waits, the runner writes: the JVM option list (emptied once the JVM has
// copied it), the known-VM table (freed), morlanFatalExceptionClass,
// platformEncoding and newStringBE, JavaJREDir (found for the message
// catalogue) and its final message, a block of its own. After the join the
// first thread only flushes the streams for the exit status. So the option
// list and JavaJREDir are written by both threads, but never at once: the
// runner starts only once the first thread is done with them.
//
// Each variable's start value is written once, in its unit's state struct
// (CoreState in java.cpp, MachineState in java_md.cpp); the names below
// refer to its members. Private to java.cpp: original_argv, ifn,
// morlanFatalExceptionClass and the index over the known-VM names, with the
// constants progname, java_args, app_classpath, whiteSpace and the table of
// flag options. Private to java_md.cpp: the splash library's handle,
// ExecJRE's path and the blocks it made for execname and JavaJREDir, the
// process's signal mask and the signals the runner holds (written by
// ContinueInNewThread, let go on the runner by RestoreProcessSignalMask),
// the library LoadJavaVM is checking (set for the load alone), with the
// constants system_dir, user_dir and ZOLT_VERSIONS_FILE. The support
// library keeps the text of the last manifest it parsed (freed by
// JLI_FreeManifest). diagnose.cpp keeps what --diagnose has found
// (DiagnoseState), written on the first thread and then by the runner, as
// the rest.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "jli.h"
#include "jni_decls.h"

#define MAXPATHLEN 4096

// Every status the launcher ends with itself. The tool's own code, from
// its fatal exception, passes through (FatalExceptionStatus).
enum ExitStatus {
    EXIT_OK = 0,                  // the tool finished; version, help, usage
    EXIT_LAUNCHER_ERROR = 1,      // every other failure of the launcher
    EXIT_NO_RUNTIME = 2,          // no lib/i386/libjava.so beside the executable
    EXIT_NO_JVM_LIBRARY = 4,      // no library for the chosen VM type
    EXIT_JVM_NOT_LOADED = 6,      // the library cannot be loaded
    EXIT_UNCAUGHT_EXCEPTION = 10, // the tool ended with an ordinary exception
    // The tool's fatal exception whose message could not be obtained:
    EXIT_NO_THROWABLE_CLASS = 13, // no class Throwable
    EXIT_NO_GET_MESSAGE = 14,     // no getMessage
    EXIT_GET_MESSAGE_THREW = 15,  // getMessage threw
    EXIT_NO_MESSAGE_TEXT = 16,    // the message's text could not be read
};

// ---- state ----------------------------------------------------------------

struct KnownVMEntry;

// Exported from the executable for libraries loaded at run time. Set by main
// from _JAVA_LAUNCHER_DEBUG and ZOLT_MEMORYTRACKER.
extern "C" {
extern char _launcher_debug;
extern void *handle;
extern void (*initNativeTracker)(void);
}

// The JVM option list, grown by AddOption on the first thread; emptied by
// InitializeJVM on the runner once the JVM has copied it. threadStackSize is
// the runner's stack: from -Xmso/-Xoss or the JVM's default, 0 for the
// thread library's.
extern JavaVMOption *&options;
extern int32_t &numOptions;
extern int32_t &maxOptions;
extern int64_t &threadStackSize;

// Set by their options in ParseArguments (its table of flag options and
// -XXsuppressExitMessage); read by the runner.
extern jboolean &printVersion;
extern jboolean &jarVersion;
extern int32_t &noExitErrorMessage;

// The entries of jvm.cfg, read by ReadKnownVMs and freed by the runner
// (FreeKnownVMs) once the main class is to run.
extern KnownVMEntry *&knownVMs;
extern int &knownVMsCount;
extern int &knownVMsLimit;

// The argument-encoding mode, one of the ARGENC_ values: written by
// DefaultArguments and ParseArguments, narrowed by main.
extern int32_t &ArgEncoding;
// Looked up once by the runner, on the first platform string.
extern jstring &platformEncoding;
extern jmethodID &newStringBE;
// The clock of the trace's timing lines, in microseconds; tests replace it.
extern uint64_t (*&microClock)(void);

// The executable's path, set once by SetExecname; the launcher's directory,
// set by BuildJREDir (on the runner too, for the catalogue), each new block
// freeing the one it made before. Borrowed values from tests are never
// freed.
extern char *&execname;
extern char *&JavaJREDir;

// The machine's answers to the server-class test; tests replace them.
// cpuid_probe is null on a processor without cpuid (all but x86).
extern long (*&sysconf_probe)(int name);
extern void (*&cpuid_probe)(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);

// Puts every variable of the launcher, in all three units, back to its
// start value, freeing the option array, the known-VM table, the support
// library's manifest text and the blocks made for execname and JavaJREDir.
// The option list's texts, and a value a test lent either of the two, are
// not freed.
void ResetLauncherState(void);
// The part of it that java_md.cpp owns.
void ResetMachineDependentState(void);

// ---- java.cpp ---------------------------------------------------------

// Unit tests link the launcher as a library and call its entry by this name.
#ifndef MORLAN_ENTRY
#define MORLAN_ENTRY main
#endif
int MORLAN_ENTRY(int argc, char **argv);

// True when text begins with prefix; *rest (when given) then points just
// past it. Every option with a value is taken apart this way.
bool SkipPrefix(const char *text, const char *prefix, const char **rest);
// The same for text the caller may write to.
bool SkipPrefix(char *text, const char *prefix, char **rest);

// Every trace line goes through here: printed on standard output only while
// _launcher_debug is set.
void TraceLauncher(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats a path into a fixed buffer; false (and an empty buffer) when it
// would not fit. Every path the launcher builds goes through here.
bool FormatPath(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The status to exit with once stdout and stderr are flushed: 1 instead of
// 0 when either could not be written.
int CheckedExitStatus(int status);

// Every exit of the launcher with a status of its own: through
// CheckedExitStatus. The tool's code takes main's return instead.
[[noreturn]] void LauncherExit(ExitStatus status);
// Every fatal error: one line on standard error, then LauncherExit(status).
[[noreturn]] void LauncherFatal(ExitStatus status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Every other error or warning line, on stream (standard error but for
// one), flushed.
void ReportErrorLine(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

struct VMEntryPoints {
    CreateJavaVM_t createJavaVM;
    GetDefaultJavaVMInitArgs_t getDefaultJavaVMInitArgs;
    void *getXUsage;
    void *getXUsageJVMAware;
};

// What main hands the runner; every pointer borrowed from main's vector.
struct MainThreadArgs {
    int32_t argCount;
    char **argValues;
    char *jarPath;
    char *mainClassName;
    VMEntryPoints entryPoints;
};

// The runner: creates the JVM, runs the main class, destroys the JVM; its
// result is the exit status. args is a MainThreadArgs.
extern "C" int JavaMain(void *args);
// Frees the option list whatever the result; prints the usage when the JVM
// refuses an option. Once the JVM exists the runner takes the signals it
// held (RestoreProcessSignalMask); a failed creation leaves them held, since
// the process ends at once.
bool InitializeJVM(JavaVM **pvm, JNIEnv **penv, VMEntryPoints *entryPoints);

// The tool's fatal exception. isMorlanFatalException also sets
// morlanFatalExceptionClass, which the other three need.
bool isMorlanFatalException(JNIEnv *env, jthrowable throwable);
// 1 when the code cannot be obtained.
int getMorlanErrorCode(JNIEnv *env, jthrowable throwable);
// Prints the message and returns code, or 13 to 16 for the step that
// failed, with the exception pending again.
int reportMorlanFatalException(JNIEnv *env, jthrowable throwable, int code);
int handleMorlanFatalException(JNIEnv *env, jthrowable throwable);
// The exit status for the tool's code.
int FatalExceptionStatus(int code);

// Adds text as given (never copied nor freed); also sets threadStackSize
// from an -Xmso or -Xoss size.
void AddOption(char *text, void *extraInfo);
// Digits and at most one unit letter; a size too large is INT64_MAX. On
// false *result is unchanged.
bool parse_stack_size(const char *text, int64_t *result);
// Adds -Djava.class.path=path, in a new block.
void SetClassPath(const char *path);
// Adds nothing when both names are null.
void SetJavaCommandLineProp(const char *mainClassName, const char *jarPath, int argc, char **argv);
void SetJavaLauncherProp(void);
// Adds -Dmorlan.stderr.terminal=true when standard error is a terminal,
// and -Dmorlan.stderr.columns=<width> when the terminal tells its width.
void SetTerminalProp(void);

// Puts the built-in arguments around the user's, the -J ones first without
// their -J, in a new vector; ends the process on a bare -J.
void TranslateApplicationArgs(int *pargc, char ***pargv);
// Adds -XX:+DisplayVMOutputToStderr, -Xlog:disable and
// -Xlog:all=warning:stderr, the first options of the list, so that the
// JVM's own text leaves standard output to the tool; the first, or the two
// others, left out when an option in JAVA_TOOL_OPTIONS (its words as the
// JVM splits them) is -XX:+DisplayVMOutputTo... or -XX:-DisplayVMOutputTo...,
// or begins with -Xlog or -verbose.
void AddJvmOutputOptions(void);
// Adds -Denv.class.path (when CLASSPATH is set), -Dapplication.home and the
// tool's -Djava.class.path; false when the home is unknown.
bool AddApplicationOptions(void);
// False, after one error line, when the runtime home holds ':' or bytes
// that the locale's character set cannot decode (the JVM decodes its
// options in that set), and so cannot be on the tool's class path.
bool HomeFitsClassPath(void);
// False ends the process with *pstatus: 0 after -help or -fullversion, 1
// after a class path or jar that is missing or would be an argument of the
// built-in table, or a version-selection option, which is read only as
// typed. jarPath and mainClassName are borrowed
// from the vector and stay as they were when no operand follows the options.
bool ParseArguments(int *pargc, char ***pargv, char **pjarPath, char **pmainClassName, ExitStatus *pstatus);
// Only chooses ArgEncoding; text may be null.
void DefaultArguments(const char *text);

// Usage and version output. The version printers leave a failure pending.
// The catalogue's usage text when it has one, else the built-in one, with
// the VM types of jvm.cfg; on standard output.
void PrintUsage(void);
void PrintJavaVersion(JNIEnv *env);
void PrintJarVersion(JNIEnv *env);

// jvm.cfg and the VM choice.
// A new type needs its word in jvm.cfg (java.cpp's keyword table) and its
// case where CheckJvmType applies it: the build fails without either.
enum VMType { VM_KNOWN, VM_ALIASED_TO, VM_WARN, VM_ERROR, VM_IF_SERVER_CLASS, VM_IGNORE, VM_TYPE_COUNT };
// Every string a block of the entry's own, freed by FreeKnownVMs; alias and
// server_class null unless the type uses them.
struct KnownVMEntry {
    char *name;
    VMType vmType;
    char *alias;
    char *server_class;
};
// Ends the process when the file cannot be opened; warns on standard error
// for each faulty line. The result is the number of entries.
int ReadKnownVMs(const char *dir, const char *arch);
// Room for at least minimum entries: twice the room before (ten at first),
// or exactly minimum when that is more; the new ones zeroed.
void GrowKnownVMs(int minimum);
// Indexes the first knownVMsCount entries for KnownVMIndex. ReadKnownVMs
// does it; a table filled by other means (a test's) must be indexed too.
void IndexKnownVMs(void);
// The entry named arg (less a leading -J), or -1.
int KnownVMIndex(const char *arg);
void FreeKnownVMs(void);
// Takes the VM options out of the vector (into a new one) and returns the VM
// type, a string borrowed from the table, the vector or the environment.
// Ends the process on an ERROR type or a broken alias.
char *CheckJvmType(int *pargc, char ***pargv);

// Version selection: may put the splash hand-over variables, re-execute
// another runtime or end the process. The manifest's main class goes only
// to a re-executed launcher (_JAVA_VERSION_SET): the runner reads it from
// the jar again. When this process goes on, *pargc and *pargv become the
// vector a re-executed launcher is given: without the options selection
// took (-version:, -jre-restrict-search, -no-jre-restrict-search and
// -splash: before the operand), which would otherwise reach the tool as
// file names. An inherited selection takes nothing.
void SelectVersion(int *pargc, char ***pargv);

// Platform strings and the main class. A result of null means failure,
// with the exception pending unless said otherwise.
enum { ARGENC_PLATFORM = 0, ARGENC_ESCAPES = 1, ARGENC_LATIN = 2, ARGENC_UTF8 = 3 };
// mode is one of the ARGENC_ values; a null s gives null, nothing pending.
jstring NewPlatformString(JNIEnv *env, const char *s, int mode);
// Decodes with ArgEncoding; deletes each element's local reference.
jobjectArray NewPlatformStringArray(JNIEnv *env, char **strings, int count);
// Through new String(byte[], charsetName); caches newStringBE.
jstring NewEncodedString(JNIEnv *env, const char *s, const char *charsetName);
// Deletes text's local reference once its characters are read (not when
// GetStringChars fails); text may be null.
jstring NewEscapeString(JNIEnv *env, jstring text);
// Decodes \uXXXX escapes; out may be in. Returns the units written.
int doEscape(jchar *out, const jchar *in, int length);
// Cached in platformEncoding; null when unknown, with nothing pending.
jstring getPlatformEncoding(JNIEnv *env);
// Leaves nothing pending; name may be null (then false, at a cost).
jboolean isEncodingSupported(JNIEnv *env, jstring name);
// Reports the exception itself; dots become slashes. With convert, a name
// holding a non-ASCII byte or a backslash is decoded with ArgEncoding first.
jclass LoadClass(JNIEnv *env, const char *name, bool convert);
// Null without a pending exception when the jar names no main class.
jstring GetMainClassName(JNIEnv *env, const char *jarPath);

// Messages. Every jchar text is a MemAlloc block the caller frees with MemFree.
// The catalogue's value of key, or null.
jchar *getMessage(const char *key);
// A catalogue value as text: \n, "\ ", continuations and \uXXXX resolved.
jchar *strEscape(const char *text);
// Ends the process when no memory is left.
void *MemAlloc(size_t size);
void MemFree(void *block);
// 0 for null.
int jcharlen(const jchar *text);
// Null for null.
jchar *c2jc(const char *text);
// %1, %2 and %% replaced; *length (when given) gets the units.
jchar *subMessage(const jchar *format, const jchar *arg1, const jchar *arg2, int *length);
// Takes over and frees arg1 and arg2 (either may be null). Without the key in
// the catalogue: false when quiet, else a text made from the key.
bool showMessage(FILE *stream, const char *key, jchar *arg1, jchar *arg2, bool quiet);

// Shows the image named by _JAVA_SPLASH_FILE and _JAVA_SPLASH_JAR, if any.
void ShowSplashScreen(void);

// ---- java_md.cpp ------------------------------------------------------

// The printf conversion for a jlong.
const char *jlong_format_specifier(void);
// Adds the launcher's pid as a property option; the text is never freed.
void SetJavaLauncherPlatformProps(void);
// Standard error's width in columns when it is a terminal: 0 when the
// terminal tells none, -1 when it is no terminal.
int StderrTerminalColumns(void);
// Sets the character-type locale from the environment, as the JVM takes it,
// and returns the name of its character set.
const char *TakeEnvironmentCodeset(void);
// The trace's clock, in microseconds; it never goes back.
uint64_t MonotonicMicroseconds(void);
// True for -d32 and -d64, which the JVM is not given.
bool RemovableMachineDependentOption(const char *option);
// Prints the -d32 and -d64 usage rows on standard output.
void PrintMachineDependentOptions(void);

// Files of the runtime: only a regular file (links followed) counts, and
// opening one never blocks. The caller closes the file; null when none.
bool RegularFileExists(const char *path);
FILE *OpenRegularFile(const char *path);

// The archive of the tool's classes made for exactly this JVM library and
// the image's jar (bin/morlan-archive): a class-data archive, or an
// ahead-of-time cache, each the form of the runtime that made it.
enum ClassArchiveKind { CLASS_ARCHIVE_NONE, CLASS_ARCHIVE_CLASS_DATA, CLASS_ARCHIVE_AOT_CACHE };
// The archive's kind, its path in archive; NONE (archive empty) when there
// is none, or when it or its directory is neither root's nor the user's,
// or is writable by others (said under the trace).
ClassArchiveKind FindClassArchive(const char *jvmpath, char *archive, size_t size);
// Adds the archive's option, with the JVM's class-data logging off, when
// there is one and no option so far chooses another class path or class
// data of its own; otherwise nothing.
void AddClassArchiveOptions(const char *jvmpath);

// Executable and runtime home. A buffer that is too small gives false.
// Sets execname once: from /proc/self/exe, else from argv[0] (argv may be
// null). The result is execname, freed only by a reset; null when neither
// says.
char *SetExecname(char **argv);
char *GetExecname(void);
// Where argv[0] names the program, searching PATH for a bare name: a new
// block (JLI_MemAlloc) for the caller to free, or null.
char *FindExecName(const char *program);
// home gets the directory above the executable's bin (and an architecture
// directory below it); false, and empty, when there is no bin; false, and
// home untouched, when the executable is unknown.
bool GetApplicationHome(char *home, int size);
// dir gets the home, or home/jre, whichever has lib/arch/libjava.so; else
// prints an error on standard error.
bool GetJREPath(char *dir, int size, const char *arch);
const char *GetArch(void);

// Reads jvm.cfg and picks the VM library; ends the process for -d64, no
// runtime, no known VM or no library. jvmpath holds it on return.
void CreateExecutionEnvironment(int *pargc, char ***pargv, char *jrepath, int so_jrepath,
                                char *jvmpath, int so_jvmpath, char **original_argv);
// jvmpath gets the library's path (cut when too long, which counts as none);
// true when it is a regular file. Traces the test.
bool GetJVMPath(const char *jrepath, const char *jvmtype, char *jvmpath, int jvmpathsize,
                const char *arch);
// The links followed from one name before it counts as a loop, as the
// system counts them.
constexpr int MAX_LINK_HOPS = 40;
// The name the link at current leads to in next (a relative target read
// from current's directory), the target as written in target; false when
// current is no link or the name does not fit.
bool NextLinkName(const char *current, char (&target)[MAXPATHLEN], char (&next)[MAXPATHLEN]);
// Fills entryPoints; the library stays open. A path is checked as an ELF
// file through a descriptor and then loaded by its canonical form, the name
// that $ORIGIN, debuggers and the JVM read; what the loader mapped must be
// the checked file, uncut. A bare name is the loader's to search for.
// Prints the reason on standard error when it fails; the one end it makes
// itself is a fault in dlopen that a file replaced or cut since the check
// explains, with status EXIT_JVM_NOT_LOADED and the same kind of line.
bool LoadJavaVM(const char *jvmpath, VMEntryPoints *entryPoints);

// Server-class machine test, through sysconf_probe and cpuid_probe; each
// step traces what it finds.
bool ServerClassMachine(void);
bool linux_i586_ServerClassMachine(void);
uint64_t physical_memory(void);
// A failed query counts as one processor.
uint32_t physical_processors(void);
// 1 without hyperthreading.
uint32_t logical_processors_per_package(void);
// 1 with hyperthreading, -1 without, -2 for neither family 15 nor an
// extended family, -3 for a vendor string other than "GenuineIntel".
int hyperthreading_support(void);
void get_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);

// Runtime search, re-execution and the environment. Each search result is
// a new block (JLI_MemAlloc) for the caller to free, or null when nothing
// meets the requirement.
char *LocateJRE(ManifestSummary *summary);
// The versions file first, then each directory of the list: systemDir alone
// for a restricted search, else JAVA_VERSION_PATH, else $HOME/java and
// systemDir.
char *LocateJREIn(ManifestSummary *summary, const char *systemDir);
// dir/name for the entry with the highest acceptable version and a bin/java.
char *ProcessDir(ManifestSummary *summary, const char *dir);
// True when dir/name/bin/java fits a path and is executable.
bool CheckSanity(const char *dir, const char *name);
// dir gets the parent of the launcher's directory; sets JavaJREDir first
// when it is unset.
bool GetApplicationJRE(char *dir, int size);
// Sets JavaJREDir (a strdup block, freeing the one BuildJREDir made before)
// when the directory is found; execPath may be null.
void BuildJREDir(const char *execPath);
// path, a MAXPATHLEN buffer, made canonical in place when it can be.
void ResolveSymbol(char *path);
// Returns only when the running launcher is already under jre; else runs
// jre/bin/java with argv (argv[0] replaced) or ends the process.
void ExecJRE(char *jre, char **argv);
// True when the environment entry defines name.
bool match_noeq(const char *entry, const char *name);
// Removes the first definition of name from environ, in place; -1 for a
// name that is null, empty or holds '='.
int borrowed_unsetenv(const char *name);
int UnsetEnv(const char *name);
// Removes every definition of name, the other entries kept in their order;
// -1 as for borrowed_unsetenv.
int UnsetAllEnv(const char *name);

// Puts /dev/null, read-only, in place of a closed standard input, output or
// error, before anything else opens a file; where /dev/null cannot be
// opened, the root directory, read-only. Where neither can, the descriptor
// stays closed, and the library's descriptor may take it while LoadJavaVM
// checks and loads the library; it is closed before the JVM starts.
void HoldClosedStandardDescriptors(void);

// Runs continuation on a new thread with that stack (0: the thread
// library's) and waits for it; on the first thread when none can be made.
// Ends the process for a stack under 128 KiB. From before the new thread
// exists the first thread blocks every signal but the fault signals, so that
// the JVM's threads take them. The new thread starts with the mask the
// process had and, held until RestoreProcessSignalMask, the signals the JVM
// unblocks on its own threads (SIGUSR2 and those of SIGHUP, SIGINT, SIGTERM
// the process does not ignore; none under -Xrs), which the threads the JVM
// makes while it is created inherit. Run on the first thread, the
// continuation starts with the same mask.
int ContinueInNewThread(int (*continuation)(void *), int64_t stackSize, void *args);
// Unblocks on the runner the signals held while JNI_CreateJavaVM made a JVM
// whose handlers can run on it, leaving what the JVM itself blocked there;
// does nothing when none are held, and the second time.
void RestoreProcessSignalMask(void);

// Messages.
// path, or null when no catalogue is found; also sets JavaJREDir.
char *GetMessageFile(char *path, int size);
// count units in the locale's encoding on stream, flushed; a unit with no
// encoding is left out.
void ShowUnicode(FILE *stream, const jchar *text, int count);
// Each prints one line on standard error when always is set. format is a
// literal with one %s for argument.
void ReportErrorMessage(const char *message, jboolean always);
void ReportErrorMessage2(const char *format, const char *argument, jboolean always)
    __attribute__((format(printf, 1, 0)));
// Prints the pending exception on standard error and clears it.
void ReportExceptionDescription(JNIEnv *env);

// A function of the splash-screen library, opened at the first call and
// never closed; null when either is missing.
void *SplashProcAddress(const char *name);

// ---- diagnose.cpp -----------------------------------------------------

// morlan --diagnose: the start-up of a run told step by step on standard
// output, the JVM created, and a verdict instead of the tool. Set once by
// DiagnoseStart on the first thread; every hook below does nothing unless
// it is set, so an ordinary run prints exactly what it always did.
extern bool &diagnosing;
void ResetDiagnoseState(void);
// True when --diagnose is the one argument that is not a -J option
// (./--diagnose is a file).
bool IsDiagnoseRun(int argc, char **argv);

// The steps of the start-up, in their order. DiagnoseDone(step) reports the
// step that has just passed; the next is then in progress, and a failure
// that ends the process now is told as that step's.
enum DiagnoseStep {
    DIAG_START,
    DIAG_SELECTION,    // the memory tracker and version selection
    DIAG_DATA_MODEL,   // -d32, -d64
    DIAG_RUNTIME_HOME, // first: the runtime home
    DIAG_JVM_CFG,
    DIAG_VM_TYPE,      // first: the type; second: the buffer GetJVMPath fills
    DIAG_JVM_PATH,     // first: the library's path
    DIAG_LOAD,
    DIAG_ARGUMENTS,    // the -J words taken apart
    DIAG_JVM_TEXT,     // AddJvmOutputOptions
    DIAG_HOME,         // AddApplicationOptions
    DIAG_OPTIONS,      // ParseArguments
    DIAG_CLASS_PATH,   // HomeFitsClassPath
    DIAG_PROPERTIES,   // the launcher's properties up to the default stack
    DIAG_THREAD,       // the runner has started
    DIAG_CREATE,
    DIAG_VERSIONS,     // -version, -Xjarversion
    DIAG_MAIN_CLASS,
    DIAG_OUTPUT,       // System.out and System.err written
    DIAG_DONE,
};
// Sets diagnosing for such a command line and reports morlan itself.
void DiagnoseStart(int argc, char **argv);
void DiagnoseDone(DiagnoseStep step, const char *first = nullptr, const char *second = nullptr);
// A candidate runtime that GetJREPath passed over: its libjava.so path
// (empty when it did not fit) and the errno of the test.
void DiagnoseCandidate(const char *path, int error);
// What CheckJvmType's options named: the entry chosen or -1, and the type
// (null when nothing named one).
void DiagnoseVMChoice(int chosen, const char *jvmType);
// A word ParseArguments has taken (without its -J) and whether it is the
// built-in table's: reports the JVM options it added.
void DiagnoseWord(const char *word, bool builtin);
// Every error or warning line the launcher writes, echoed in the report.
void DiagnoseErrorLine(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
// The JVM's name and version, once it is created.
void DiagnoseJVM(JNIEnv *env);
// From LauncherExit: the verdict of the step in progress.
void DiagnoseExit(int status);
// At the runner's end: the verdict; gives status back.
int DiagnoseVerdict(int status);

// What the report reads of an ELF file: its identification and machine.
struct ElfFacts {
    bool readable;
    bool elf;
    int bits;          // 32 or 64, 0 for another class
    bool sharedObject;
    uint16_t machine;  // e_machine
};
ElfFacts ReadElfFacts(const char *path);
// "x86-64", "AArch64", ...; null for a machine the report does not name.
const char *ElfMachineName(uint16_t machine);
// The ELF name of a release file's OS_ARCH ("amd64": "x86-64"), or null.
const char *ReleaseArchMachine(const char *arch);
// A release file's KEY="value" (quotes taken off) into value, cut to fit;
// false when text has no such line.
bool ReleaseValue(const char *text, const char *key, char *value, size_t size);
// Reports the limits one line of /proc/self/cgroup (length bytes, no
// newline) leads to.
void ReportCgroupLine(const char *line, size_t length);
