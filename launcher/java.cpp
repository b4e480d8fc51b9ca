// The platform-independent half of the launcher: start-up, the runner, the
// JVM option list, argument translation and parsing, jvm.cfg, version
// selection, platform strings, the message catalogue and formatting. What
// it needs of the system beyond C and C++ is java_md.cpp's to ask, but for
// dlopen (the memory tracker) and putenv.
#include "java.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "splashscreen.h"

// ---- process-wide state -------------------------------------------------
// Declared, with who writes each and when, in java.h.

// Exported under these names to the libraries loaded at run time, so plain
// objects of their own; each starts as zero, and is reset to zero.
extern "C" {
char _launcher_debug;
void *handle;
void (*initNativeTracker)(void);
}

// Every other variable of this unit, with its start value: the one place
// that value is written. ResetLauncherState puts a fresh one in place; the
// code uses the members by the names below.
struct CoreState {
    char **original_argv = nullptr;
    VMEntryPoints ifn = {};
    jclass morlanFatalExceptionClass = nullptr;
    JavaVMOption *options = nullptr;
    int32_t numOptions = 0;
    int32_t maxOptions = 0;
    int64_t threadStackSize = 0;
    jboolean printVersion = JNI_FALSE;
    jboolean jarVersion = JNI_FALSE;
    int32_t noExitErrorMessage = 0;
    KnownVMEntry *knownVMs = nullptr;
    int knownVMsCount = 0;
    int knownVMsLimit = 0;
    // Open-addressing index over the names of knownVMs: each slot holds an
    // entry's index or -1.
    int *vmNameSlots = nullptr;
    size_t vmNameSlotCount = 0;
    int32_t ArgEncoding = ARGENC_PLATFORM;
    jstring platformEncoding = nullptr;
    jmethodID newStringBE = nullptr;
    uint64_t (*microClock)(void) = MonotonicMicroseconds;
};
static CoreState core;

static char **&original_argv = core.original_argv;
static VMEntryPoints &ifn = core.ifn;
static jclass &morlanFatalExceptionClass = core.morlanFatalExceptionClass;

JavaVMOption *&options = core.options;
int32_t &numOptions = core.numOptions;
int32_t &maxOptions = core.maxOptions;
int64_t &threadStackSize = core.threadStackSize;

jboolean &printVersion = core.printVersion;
jboolean &jarVersion = core.jarVersion;
int32_t &noExitErrorMessage = core.noExitErrorMessage;

KnownVMEntry *&knownVMs = core.knownVMs;
int &knownVMsCount = core.knownVMsCount;
int &knownVMsLimit = core.knownVMsLimit;
static int *&vmNameSlots = core.vmNameSlots;
static size_t &vmNameSlotCount = core.vmNameSlotCount;

int32_t &ArgEncoding = core.ArgEncoding;
jstring &platformEncoding = core.platformEncoding;
jmethodID &newStringBE = core.newStringBE;
uint64_t (*&microClock)(void) = core.microClock;

// The program name of the built-in texts.
static const char *const progname = "java";
static const char *const java_args[] = {"-J-ms8m", "com.zolt.jvm.k4.dump.extract.Main", "-e"};
static const char *const app_classpath[] = {"/lib/zoltorbtools.jar", "/lib/tools.jar", "/classes"};
static const char *const whiteSpace = " \t";

// The flags that the runner reads, each set by its option: a new flag is
// its member of CoreState and one row here.
struct FlagOption {
    const char *option;
    jboolean *flag;
};

static const FlagOption flagOptions[] = {
    {"-version", &printVersion},
    {"-Xjarversion", &jarVersion},
};

void ResetLauncherState(void)
{
    _launcher_debug = 0;
    handle = nullptr;
    initNativeTracker = nullptr;
    JLI_MemFree(options);
    FreeKnownVMs();
    core = CoreState();
    JLI_FreeManifest();
    ResetMachineDependentState();
    ResetDiagnoseState();
}

// The release this launcher is, for requirements that no installed runtime meets.
static const char *const OWN_RELEASE = "1.6.0-internal-6u111-b12";
static const char *const FULL_VERSION = "JRE 1.6.0 ZOLT linux build lnx32b0417-20150311_02(B0417)";
static const char *const MORLAN_FATAL_EXCEPTION = "com/zolt/jvm/k4/dump/extract/MorlanFatalException";

// Option texts are stored as given and never written to.
static char *Literal(const char *text)
{
    return const_cast<char *>(text);
}

// A VM name less its first character, without stepping past an empty name.
static char *SkipFirst(char *name)
{
    return name[0] != '\0' ? name + 1 : name;
}

bool SkipPrefix(const char *text, const char *prefix, const char **rest)
{
    size_t length = strlen(prefix);
    if (strncmp(text, prefix, length) != 0)
        return false;
    if (rest != nullptr)
        *rest = text + length;
    return true;
}

bool SkipPrefix(char *text, const char *prefix, char **rest)
{
    const char *after;
    if (!SkipPrefix(static_cast<const char *>(text), prefix, &after))
        return false;
    if (rest != nullptr)
        *rest = text + (after - text);
    return true;
}

static bool StartsWith(const char *text, const char *prefix)
{
    return SkipPrefix(text, prefix, static_cast<const char **>(nullptr));
}

// Copies text to out and returns the position after it; callers have sized out.
static char *Append(char *out, const char *text)
{
    size_t length = strlen(text);
    memcpy(out, text, length);
    return out + length;
}

// A text is built from the pieces that a walk hands to its emit function:
// one walk measures, a second one fills, so size and text cannot disagree.
// The size counts the terminator.
template <typename Walk>
static size_t WalkedSize(Walk walk)
{
    size_t size = 1;
    walk([&size](const char *piece) { size += strlen(piece); });
    return size;
}

template <typename Walk>
static void FillWalked(char *text, Walk walk)
{
    char *out = text;
    walk([&out](const char *piece) { out = Append(out, piece); });
    *out = '\0';
}

// A new block (JLI_MemAlloc) holding the walk's pieces.
template <typename Walk>
static char *NewWalkedText(Walk walk)
{
    char *text = static_cast<char *>(JLI_MemAlloc(WalkedSize(walk)));
    FillWalked(text, walk);
    return text;
}

// A new block (JLI_MemAlloc) holding the pieces one after another.
static char *NewText(std::initializer_list<const char *> pieces)
{
    return NewWalkedText([pieces](auto emit) {
        for (const char *piece : pieces)
            emit(piece);
    });
}

// ---- shared helpers -----------------------------------------------------

void TraceLauncher(const char *format, ...)
{
    if (_launcher_debug != 1)
        return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}

bool FormatPath(char *buffer, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int written = vsnprintf(buffer, size, format, ap);
    va_end(ap);
    if (written < 0 || static_cast<size_t>(written) >= size) {
        if (size > 0)
            buffer[0] = '\0';
        return false;
    }
    return true;
}

// Every exit that may end with 0 passes through here: a text the launcher
// printed but could not write turns that success into a failure. A status
// already chosen stays.
int CheckedExitStatus(int status)
{
    bool failed = fflush(stdout) != 0 || ferror(stdout) != 0;
    failed = fflush(stderr) != 0 || ferror(stderr) != 0 || failed;
    return status == EXIT_OK && failed ? EXIT_LAUNCHER_ERROR : status;
}

void LauncherExit(ExitStatus status)
{
    DiagnoseExit(status);
    exit(CheckedExitStatus(status));
}

static void VReportErrorLine(FILE *stream, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));
static void VReportErrorLine(FILE *stream, const char *format, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    vfprintf(stream, format, ap);
    fputc('\n', stream);
    fflush(stream);
    DiagnoseErrorLine(format, again);
    va_end(again);
}

void ReportErrorLine(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    VReportErrorLine(stream, format, ap);
    va_end(ap);
}

void LauncherFatal(ExitStatus status, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    VReportErrorLine(stderr, format, ap);
    va_end(ap);
    LauncherExit(status);
}

// The clock is read only while tracing. A step's figure is the time since
// its TimingStart.
static uint64_t TimingStart(void)
{
    return _launcher_debug ? microClock() : 0;
}

static void TraceTiming(const char *step, uint64_t start)
{
    if (!_launcher_debug)
        return;
    uint64_t now = microClock();
    TraceLauncher("%llu micro seconds to %s\n", static_cast<unsigned long long>(now >= start ? now - start : 0), step);
}

// ---- start-up -------------------------------------------------------------

static void LoadMemoryTracker(void)
{
    handle = dlopen("libnative_tracker.so", RTLD_LAZY);
    if (handle == nullptr) {
        const char *error = dlerror();
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Could not open libnative_tracker - %s", error != nullptr ? error : "");
    }
    initNativeTracker = reinterpret_cast<void (*)(void)>(dlsym(handle, "initNativeTracker"));
    if (initNativeTracker == nullptr) {
        const char *error = dlerror();
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Could not find initNativeTracker - %s", error != nullptr ? error : "");
    }
    initNativeTracker();
}

// The real-time options reach the launcher only in their -J form.
static void RewriteRealtimeOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-Xrealtime") == 0)
            argv[i] = Literal("-J-Xrealtime");
        else if (strcmp(argv[i], "-Xgcpolicy:quillomar") == 0)
            argv[i] = Literal("-J-Xgcpolicy:quillomar");
    }
}

// Linux refuses an exec whose environment holds a longer NAME=value string,
// terminator included.
static const size_t MAX_EXEC_STRING = 131072;

// False, with a trace line, for an entry of entrySize bytes that exec would
// refuse: in the environment it would make every process started from here
// fail, the re-executed launcher and the JVM's children alike. Its callers
// have removed every inherited copy of the name already, so that no process
// takes a stale value for this one's.
static bool PassesExec(const char *name, size_t entrySize)
{
    if (entrySize <= MAX_EXEC_STRING)
        return true;
    TraceLauncher("%s not set: %zu bytes, more than exec passes on\n", name, entrySize);
    return false;
}

// Puts ZOLT_JAVA_COMMAND_LINE, the one copy of the name; built in one pass,
// since the command line can run to megabytes. A line too long for exec
// leaves the variable unset, and so does a failed allocation: an inherited
// copy would name another command line.
static void SetCommandLineVariable(int argc, char **argv)
{
    static const char name[] = "ZOLT_JAVA_COMMAND_LINE";
    auto walk = [argc, argv](auto emit) {
        emit(name);
        emit("=");
        for (int i = 0; i < argc; i++) {
            if (i > 0)
                emit(" ");
            emit(argv[i]);
        }
    };
    UnsetAllEnv(name);
    size_t entrySize = WalkedSize(walk);
    if (!PassesExec(name, entrySize))
        return;
    char *entry = static_cast<char *>(calloc(entrySize, 1));
    if (entry == nullptr)
        return;
    FillWalked(entry, walk);
    putenv(entry);
}

// The escape mode stays on only when some argument could hold an escape.
static void NarrowEscapeMode(int argc, char **argv)
{
    if (ArgEncoding != ARGENC_ESCAPES)
        return;
    ArgEncoding = ARGENC_PLATFORM;
    for (int i = 1; i < argc; i++) {
        if (strstr(argv[i], "\\u") != nullptr) {
            ArgEncoding = ARGENC_ESCAPES;
            return;
        }
    }
}

// Without -Xmso or -Xoss the runner gets the JVM's own default stack.
static void TakeDefaultStackSize(void)
{
    if (threadStackSize != 0)
        return;
    JDK1_1InitArgs args1_1;
    memset(&args1_1, 0, sizeof(args1_1));
    args1_1.version = JNI_VERSION_1_1;
    ifn.getDefaultJavaVMInitArgs(&args1_1);
    if (args1_1.javaStackSize > 0)
        threadStackSize = args1_1.javaStackSize;
}

// What version selection handed over is for this process alone: the tool's
// own children must not see it, not even a second copy of a name.
static void RemoveHandOverVariables(void)
{
    UnsetAllEnv("_JAVA_VERSION_SET");
    UnsetAllEnv("_JAVA_SPLASH_FILE");
    UnsetAllEnv("_JAVA_SPLASH_JAR");
}

// The vector as version selection left it: CreateExecutionEnvironment reads
// the data-model options from this copy while it rewrites the vector.
static char **CopyVector(int argc, char **argv)
{
    char **copy = static_cast<char **>(JLI_MemAlloc((argc + 1) * sizeof(char *)));
    memcpy(copy, argv, (argc + 1) * sizeof(char *));
    return copy;
}

static int RunInNewThread(int argc, char **argv, char *jarPath, char *mainClassName)
{
    MainThreadArgs args;
    args.argCount = argc;
    args.argValues = argv;
    args.jarPath = jarPath;
    args.mainClassName = mainClassName;
    args.entryPoints = ifn;
    return ContinueInNewThread(JavaMain, threadStackSize, &args);
}

int MORLAN_ENTRY(int argc, char **argv)
{
    // Without even a program name, run as if it were the empty string.
    static char emptyName[] = "";
    static char *emptyVector[] = {emptyName, nullptr};
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
        argc = 1;
        argv = emptyVector;
    }
    HoldClosedStandardDescriptors();
    DiagnoseStart(argc, argv);

    if (getenv("ZOLT_MEMORYTRACKER") != nullptr)
        LoadMemoryTracker();
    original_argv = argv;
    RewriteRealtimeOptions(argc, argv);
    const int receivedArgc = argc;
    char **const receivedArgv = argv;
    if (getenv("_JAVA_LAUNCHER_DEBUG") != nullptr) {
        _launcher_debug = 1;
        TraceLauncher("----_JAVA_LAUNCHER_DEBUG----\n");
    }

    SelectVersion(&argc, &argv);
    DiagnoseDone(DIAG_SELECTION);
    original_argv = CopyVector(argc, argv);

    char jrepath[MAXPATHLEN];
    char jvmpath[MAXPATHLEN];
    CreateExecutionEnvironment(&argc, &argv, jrepath, sizeof(jrepath), jvmpath, sizeof(jvmpath), original_argv);
    SetCommandLineVariable(argc, argv);
    uint64_t loadStart = TimingStart();
    if (!LoadJavaVM(jvmpath, &ifn))
        LauncherExit(EXIT_JVM_NOT_LOADED);
    TraceTiming("LoadJavaVM", loadStart);
    DiagnoseDone(DIAG_LOAD);

    ++argv;
    --argc;
    TranslateApplicationArgs(&argc, &argv);
    DiagnoseDone(DIAG_ARGUMENTS);
    AddJvmOutputOptions();
    DiagnoseDone(DIAG_JVM_TEXT);
    if (!AddApplicationOptions())
        LauncherExit(EXIT_LAUNCHER_ERROR);
    DiagnoseDone(DIAG_HOME);
    DefaultArguments(getenv("ZOLT_JAVA_OPTIONS"));
    char *jarPath = nullptr;
    char *mainClassName = nullptr;
    ExitStatus status = EXIT_LAUNCHER_ERROR;
    if (!ParseArguments(&argc, &argv, &jarPath, &mainClassName, &status))
        LauncherExit(status);
    DiagnoseDone(DIAG_OPTIONS);
    if (!HomeFitsClassPath())
        LauncherExit(EXIT_LAUNCHER_ERROR);
    DiagnoseDone(DIAG_CLASS_PATH);

    if (jarPath != nullptr)
        SetClassPath(jarPath);
    AddClassArchiveOptions(jvmpath);
    SetJavaCommandLineProp(mainClassName, jarPath, argc, argv);
    SetJavaLauncherProp();
    SetJavaLauncherPlatformProps();
    SetTerminalProp();
    ShowSplashScreen();
    NarrowEscapeMode(receivedArgc, receivedArgv);
    RemoveHandOverVariables();
    TakeDefaultStackSize();
    DiagnoseDone(DIAG_PROPERTIES);
    return CheckedExitStatus(RunInNewThread(argc, argv, jarPath, mainClassName));
}

// ---- the runner -------------------------------------------------------------

// A final message in a block that lives until the process ends; format has
// one %s.
static char *FinalMessage(const char *format, const char *argument) __attribute__((format(printf, 1, 0)));
static char *FinalMessage(const char *format, const char *argument)
{
    // The two bytes of the %s make room for the terminator.
    size_t size = strlen(format) + strlen(argument);
    char *message = static_cast<char *>(JLI_MemAlloc(size));
    snprintf(message, size, format, argument);
    return message;
}

// The creation result that the launcher passes over in silence, leaving any
// message to the JVM library.
static const jint CREATE_FAILURE_REPORTED = -72;

bool InitializeJVM(JavaVM **pvm, JNIEnv **penv, VMEntryPoints *entryPoints)
{
    JavaVMInitArgs args;
    memset(&args, 0, sizeof(args));
    args.version = JNI_VERSION_1_2;
    args.nOptions = numOptions;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;

    if (_launcher_debug) {
        TraceLauncher("JavaVM args:\n    ");
        TraceLauncher("version 0x%08lx, ", static_cast<long>(args.version));
        TraceLauncher("ignoreUnrecognized is %s, ", args.ignoreUnrecognized ? "JNI_TRUE" : "JNI_FALSE");
        TraceLauncher("nOptions is %ld\n", static_cast<long>(args.nOptions));
        for (int i = 0; i < numOptions; i++)
            TraceLauncher("    option[%2d] = '%s'\n", i, args.options[i].optionString);
    }

    // The JVM writes to the same descriptors: what is buffered here goes first.
    fflush(stdout);
    jint result = entryPoints->createJavaVM(pvm, reinterpret_cast<void **>(penv), &args);
    // Success without a JVM to talk to is a failure the runner cannot go past.
    if (result == 0 && (*pvm == nullptr || *penv == nullptr))
        result = JNI_ERR;
    // A JVM that failed may have left its handlers behind: the process ends
    // with its status before any signal reaches them.
    if (result == 0)
        RestoreProcessSignalMask();

    // The JVM has copied what it keeps; nothing may reach the old array.
    JLI_MemFree(options);
    options = nullptr;
    numOptions = 0;
    maxOptions = 0;

    if (result != 0 && result != CREATE_FAILURE_REPORTED)
        ReportErrorMessage("Could not create the Java virtual machine.", JNI_TRUE);
    if (result == JNI_EINVAL)
        PrintUsage();
    return result == 0;
}

// What the runner ends with: its status, and a message for standard error
// once the JVM is gone (a literal or a FinalMessage block), or null.
struct RunnerOutcome {
    int status;
    const char *message;
};

// java.lang.reflect.Modifier.PUBLIC: the bit getModifiers sets for a public method.
static const jint MODIFIER_PUBLIC = 0x0001;

// Prints one version; one that could not be printed fails the run.
static bool PrintedVersion(JNIEnv *env, void (*print)(JNIEnv *env), RunnerOutcome *outcome)
{
    print(env);
    if (!(*env)->ExceptionOccurred(env))
        return true;
    ReportExceptionDescription(env);
    outcome->status = EXIT_LAUNCHER_ERROR;
    return false;
}

// -Xjarversion prints both versions and goes on to the tool; -version prints
// one and ends the run. False when the run ends here.
static bool PrintRequestedVersions(JNIEnv *env, RunnerOutcome *outcome)
{
    if (jarVersion) {
        if (!PrintedVersion(env, PrintJavaVersion, outcome) || !PrintedVersion(env, PrintJarVersion, outcome))
            return false;
    }
    if (printVersion) {
        PrintedVersion(env, PrintJavaVersion, outcome);
        return false;
    }
    return true;
}

static void TraceMainClass(const MainThreadArgs *args, uint64_t createStart)
{
    if (!_launcher_debug)
        return;
    TraceTiming("InitializeJVM", createStart);
    TraceLauncher("Main-Class is '%s'\n", args->mainClassName != nullptr ? args->mainClassName : "");
    TraceLauncher("Apps' argc is %d\n", args->argCount);
    for (int i = 0; i < args->argCount; i++)
        TraceLauncher("    argv[%2d] = '%s'\n", i, args->argValues[i]);
}

// The class that the jar's Main-Class names.
static jclass LoadJarMainClass(JNIEnv *env, const char *jarPath, RunnerOutcome *outcome)
{
    jstring name = GetMainClassName(env, jarPath);
    if ((*env)->ExceptionOccurred(env)) {
        ReportExceptionDescription(env);
        return nullptr;
    }
    if (name == nullptr) {
        outcome->message = FinalMessage("Failed to load Main-Class manifest attribute from\n%s", jarPath);
        return nullptr;
    }
    const char *chars = (*env)->GetStringUTFChars(env, name, nullptr);
    if (chars == nullptr) {
        ReportExceptionDescription(env);
        return nullptr;
    }
    jclass mainClass = LoadClass(env, chars, false);
    if (mainClass == nullptr) {
        ReportExceptionDescription(env);
        outcome->message = FinalMessage("Could not find the main class: %s. Program will exit.", chars);
    }
    (*env)->ReleaseStringUTFChars(env, name, chars);
    return mainClass;
}

static jclass LoadMainClass(JNIEnv *env, const MainThreadArgs *args, RunnerOutcome *outcome)
{
    if (args->jarPath != nullptr)
        return LoadJarMainClass(env, args->jarPath, outcome);
    jclass mainClass = LoadClass(env, args->mainClassName, ArgEncoding != ARGENC_UTF8);
    if (mainClass == nullptr) {
        ReportExceptionDescription(env);
        outcome->message =
            FinalMessage("Could not find the main class: %s.  Program will exit.", args->mainClassName);
    }
    return mainClass;
}

static jmethodID GetMainMethod(JNIEnv *env, jclass mainClass, RunnerOutcome *outcome)
{
    jmethodID mainID = (*env)->GetStaticMethodID(env, mainClass, "main", "([Ljava/lang/String;)V");
    if (mainID == nullptr) {
        if ((*env)->ExceptionOccurred(env))
            ReportExceptionDescription(env);
        else
            outcome->message = "No main method found in specified class.";
    }
    return mainID;
}

// Through reflection: JNI finds a static main whatever its access.
static bool CheckMainIsPublic(JNIEnv *env, jclass mainClass, jmethodID mainID, RunnerOutcome *outcome)
{
    jobject reflected = (*env)->ToReflectedMethod(env, mainClass, mainID, JNI_TRUE);
    if (reflected == nullptr) {
        ReportExceptionDescription(env);
        return false;
    }
    jclass methodClass = (*env)->GetObjectClass(env, reflected);
    jmethodID getModifiers = (*env)->GetMethodID(env, methodClass, "getModifiers", "()I");
    if ((*env)->ExceptionOccurred(env) || getModifiers == nullptr) {
        ReportExceptionDescription(env);
        return false;
    }
    jint modifiers = (*env)->CallIntMethod(env, reflected, getModifiers);
    (*env)->ExceptionClear(env);
    if ((modifiers & MODIFIER_PUBLIC) == 0) {
        outcome->message = "Main method not public.";
        return false;
    }
    return true;
}

// The status for how main ended. Any exception but the tool's fatal one is
// left pending, for the JVM to report when the thread detaches.
static int MainMethodStatus(JNIEnv *env)
{
    jthrowable thrown = (*env)->ExceptionOccurred(env);
    if (thrown == nullptr)
        return EXIT_OK;
    (*env)->ExceptionClear(env);
    if (isMorlanFatalException(env, thrown))
        return FatalExceptionStatus(handleMorlanFatalException(env, thrown));
    (*env)->Throw(env, thrown);
    return EXIT_UNCAUGHT_EXCEPTION;
}

// The tool's main class, and its public static main in *mainID; null when
// a step fails, with outcome's status 1.
static jclass FindMainMethod(JNIEnv *env, const MainThreadArgs *args, RunnerOutcome *outcome, jmethodID *mainID)
{
    outcome->status = EXIT_LAUNCHER_ERROR;
    jclass mainClass = LoadMainClass(env, args, outcome);
    if (mainClass == nullptr)
        return nullptr;
    *mainID = GetMainMethod(env, mainClass, outcome);
    if (*mainID == nullptr || !CheckMainIsPublic(env, mainClass, *mainID, outcome))
        return nullptr;
    return mainClass;
}

// Every step before main that fails ends the run with status 1. True when
// main was called.
static bool RunMainClass(JNIEnv *env, const MainThreadArgs *args, RunnerOutcome *outcome)
{
    jmethodID mainID = nullptr;
    jclass mainClass = FindMainMethod(env, args, outcome, &mainID);
    if (mainClass == nullptr)
        return false;
    jobjectArray mainArgs = NewPlatformStringArray(env, args->argValues, args->argCount);
    if (mainArgs == nullptr) {
        ReportExceptionDescription(env);
        return false;
    }

    // The tool writes to the same descriptors: the trace lines above go first.
    fflush(stdout);
    (*env)->CallStaticVoidMethod(env, mainClass, mainID, mainArgs);
    outcome->status = MainMethodStatus(env);
    return true;
}

// What RunMainClass checks before it calls main, for a diagnosis: the tool
// is not run.
static void CheckMainClass(JNIEnv *env, const MainThreadArgs *args, RunnerOutcome *outcome)
{
    jmethodID mainID = nullptr;
    if (FindMainMethod(env, args, outcome, &mainID) == nullptr)
        return;
    outcome->status = EXIT_OK;
    DiagnoseDone(DIAG_MAIN_CLASS);
}

// Java's print streams keep a failed write to themselves; checkError tells,
// and flushes what is still buffered. A stream whose state cannot be learned
// counts as failed: success is claimed only for output known to be written.
// A stream the tool set to null has written nothing.
static bool JavaStreamFailed(JNIEnv *env, jclass system, jmethodID checkError, const char *name)
{
    if ((*env)->ExceptionOccurred(env))
        return true;
    jfieldID field = (*env)->GetStaticFieldID(env, system, name, "Ljava/io/PrintStream;");
    if (field == nullptr)
        return true;
    jobject stream = (*env)->GetStaticObjectField(env, system, field);
    if (stream == nullptr)
        return (*env)->ExceptionOccurred(env) != nullptr;
    bool failed = (*env)->CallBooleanMethod(env, stream, checkError) != JNI_FALSE;
    (*env)->DeleteLocalRef(env, stream);
    return failed || (*env)->ExceptionOccurred(env) != nullptr;
}

// A run that would end with 0 fails when System.out or System.err could not
// be written; any other status stands. Asked while the thread is attached,
// before the JVM goes.
static int JavaOutputStatus(JNIEnv *env, int status)
{
    if (status != EXIT_OK)
        return status;
    jclass system = (*env)->FindClass(env, "java/lang/System");
    jclass printStream = system != nullptr ? (*env)->FindClass(env, "java/io/PrintStream") : nullptr;
    jmethodID checkError =
        printStream != nullptr ? (*env)->GetMethodID(env, printStream, "checkError", "()Z") : nullptr;
    bool failed = true;
    if (checkError != nullptr) {
        // Both are asked, so that both are flushed.
        bool outFailed = JavaStreamFailed(env, system, checkError, "out");
        failed = JavaStreamFailed(env, system, checkError, "err") || outFailed;
    }
    if ((*env)->ExceptionOccurred(env))
        ReportExceptionDescription(env);
    for (jclass cls : {system, printStream}) {
        if (cls != nullptr)
            (*env)->DeleteLocalRef(env, cls);
    }
    return failed ? EXIT_LAUNCHER_ERROR : EXIT_OK;
}

extern "C" int JavaMain(void *argument)
{
    const MainThreadArgs *args = static_cast<const MainThreadArgs *>(argument);
    VMEntryPoints entryPoints = args->entryPoints;
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    uint64_t createStart = TimingStart();
    DiagnoseDone(DIAG_THREAD);
    if (!InitializeJVM(&vm, &env, &entryPoints))
        LauncherExit(EXIT_LAUNCHER_ERROR);

    RunnerOutcome outcome = {EXIT_OK, nullptr};
    bool mainCalled = false;
    DiagnoseJVM(env);
    if (PrintRequestedVersions(env, &outcome)) {
        if (diagnosing) {
            DiagnoseDone(DIAG_VERSIONS);
            CheckMainClass(env, args, &outcome);
        } else if (args->jarPath == nullptr && args->mainClassName == nullptr) {
            PrintUsage();
        } else {
            FreeKnownVMs();
            TraceMainClass(args, createStart);
            mainCalled = RunMainClass(env, args, &outcome);
        }
    }
    outcome.status = JavaOutputStatus(env, outcome.status);

    if (mainCalled && (*vm)->DetachCurrentThread(vm) != 0) {
        outcome.message = "Could not detach main thread.";
        outcome.status = EXIT_LAUNCHER_ERROR;
    }
    (*vm)->DestroyJavaVM(vm);
    if (outcome.message != nullptr && noExitErrorMessage == 0)
        ReportErrorMessage(outcome.message, JNI_TRUE);
    return DiagnoseVerdict(outcome.status);
}

// ---- the tool's fatal exception -------------------------------------------

// After a failed step: say so, let the JVM describe what that step raised.
static void RecoverFromStep(JNIEnv *env, const char *text)
{
    ReportErrorMessage(text, JNI_TRUE);
    (*env)->ExceptionDescribe(env);
    (*env)->ExceptionClear(env);
}

// As above, and the tool's exception is made pending again to be reported at detach.
static int RecoverAndRethrow(JNIEnv *env, jthrowable throwable, const char *text, int code)
{
    RecoverFromStep(env, text);
    (*env)->Throw(env, throwable);
    return code;
}

bool isMorlanFatalException(JNIEnv *env, jthrowable throwable)
{
    morlanFatalExceptionClass = (*env)->FindClass(env, MORLAN_FATAL_EXCEPTION);
    if (morlanFatalExceptionClass == nullptr) {
        RecoverFromStep(env,
                        "Internal error: Could not load MorlanFatalException. The next exception printed will "
                        "be the one generated trying to load the MorlanFatalException class. The exception "
                        "following that is the one originally thrown by the morlan process.");
        return false;
    }
    return (*env)->IsInstanceOf(env, throwable, morlanFatalExceptionClass) != JNI_FALSE;
}

// The process reports only the low 8 bits of a status: a code that is not
// 0 but would be seen as 0 ends the run as a plain failure. A code of 0 is
// the tool's own choice and stays.
int FatalExceptionStatus(int code)
{
    return code != EXIT_OK && (code & 0xff) == 0 ? EXIT_LAUNCHER_ERROR : code;
}

// A code that cannot be obtained is a failure, not the tool's success.
int getMorlanErrorCode(JNIEnv *env, jthrowable throwable)
{
    jmethodID getCode = (*env)->GetMethodID(env, morlanFatalExceptionClass, "getCode", "()I");
    if (getCode == nullptr) {
        RecoverFromStep(env,
                        "Internal error: Could not find MorlanFatalException.getCode(). The next exception "
                        "printed will be the one generated trying to find the getCode() method. After that "
                        "we will print the message from the morlan process.");
        return EXIT_LAUNCHER_ERROR;
    }
    jint code = (*env)->CallIntMethod(env, throwable, getCode);
    if ((*env)->ExceptionOccurred(env)) {
        RecoverFromStep(env,
                        "Internal error: throwable thrown running MorlanFatalException.getCode() The next "
                        "exception printed will be the one generated running getCode() method. After that "
                        "we will print the message from the morlan process.");
        return EXIT_LAUNCHER_ERROR;
    }
    return code;
}

int reportMorlanFatalException(JNIEnv *env, jthrowable throwable, int code)
{
    if ((*env)->FindClass(env, "java/lang/Throwable") == nullptr)
        return RecoverAndRethrow(env, throwable,
                                 "Internal error: Could not load Throwable. The next exception printed will be "
                                 "the one generated trying to load the Throwable class. The exception following "
                                 "that is the one originally thrown by the morlan process.",
                                 EXIT_NO_THROWABLE_CLASS);

    jmethodID getMessageID =
        (*env)->GetMethodID(env, morlanFatalExceptionClass, "getMessage", "()Ljava/lang/String;");
    if (getMessageID == nullptr)
        return RecoverAndRethrow(env, throwable,
                                 "Internal error: Could not find Throwable.getMessage(). The next exception "
                                 "printed will be the one generated trying to find Throwable.getMessage(). The "
                                 "exception following that is the one originally thrown by the morlan process.",
                                 EXIT_NO_GET_MESSAGE);

    jstring text = static_cast<jstring>((*env)->CallObjectMethod(env, throwable, getMessageID));
    if ((*env)->ExceptionOccurred(env))
        return RecoverAndRethrow(env, throwable,
                                 "Internal error: throwable thrown running Throwable.getMessage(). The next "
                                 "exception printed will be the one generated calling getMessage(). The "
                                 "exception following that is the one originally thrown by the morlan process.",
                                 EXIT_GET_MESSAGE_THREW);

    // GetStringUTFChars must not see a null string.
    if (text == nullptr) {
        ReportErrorMessage("MorlanFatalException thrown without a message", JNI_TRUE);
        return code;
    }

    const char *chars = (*env)->GetStringUTFChars(env, text, nullptr);
    if (chars == nullptr)
        return RecoverAndRethrow(env, throwable,
                                 "Internal error: Could not extract message from morlan Throwable. The next "
                                 "exception printed will be the one generated trying to extract the message. "
                                 "The exception following that is the one originally thrown by the morlan "
                                 "process.",
                                 EXIT_NO_MESSAGE_TEXT);

    ReportErrorMessage(chars, JNI_TRUE);
    (*env)->ReleaseStringUTFChars(env, text, chars);
    return code;
}

int handleMorlanFatalException(JNIEnv *env, jthrowable throwable)
{
    int code = getMorlanErrorCode(env, throwable);
    return reportMorlanFatalException(env, throwable, code);
}

// ---- the JVM option list --------------------------------------------------

// Room for the options every run adds at the first growth; doubled after that.
static const int32_t FIRST_OPTIONS_LIMIT = 4;

void AddOption(char *text, void *extraInfo)
{
    if (numOptions >= maxOptions) {
        if (options == nullptr) {
            maxOptions = FIRST_OPTIONS_LIMIT;
            options = static_cast<JavaVMOption *>(JLI_MemAlloc(maxOptions * sizeof(JavaVMOption)));
        } else {
            int32_t newMax = maxOptions * 2;
            JavaVMOption *grown = static_cast<JavaVMOption *>(JLI_MemAlloc(newMax * sizeof(JavaVMOption)));
            memcpy(grown, options, numOptions * sizeof(JavaVMOption));
            JLI_MemFree(options);
            options = grown;
            maxOptions = newMax;
        }
    }
    options[numOptions].optionString = text;
    options[numOptions].extraInfo = extraInfo;
    numOptions++;

    const char *sizeText;
    if (SkipPrefix(text, "-Xmso", &sizeText) || SkipPrefix(text, "-Xoss", &sizeText)) {
        int64_t size;
        if (parse_stack_size(sizeText, &size))
            threadStackSize = size;
    }
}

bool parse_stack_size(const char *text, int64_t *result)
{
    long long value = 0;
    if (sscanf(text, jlong_format_specifier(), &value) != 1)
        return false;

    const char *unit = text;
    while (*unit >= '0' && *unit <= '9')
        unit++;
    if (unit[0] != '\0' && unit[1] != '\0')
        return false;

    int shift;
    switch (*unit) {
    case '\0': shift = 0; break;
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    case 't': case 'T': shift = 40; break;
    default: return false;
    }
    // A size too large to hold is the largest one: never a wrapped, smaller stack.
    if (static_cast<uint64_t>(value) > (static_cast<uint64_t>(INT64_MAX) >> shift))
        *result = INT64_MAX;
    else
        *result = static_cast<int64_t>(static_cast<uint64_t>(value) << shift);
    return true;
}

void SetClassPath(const char *path)
{
    AddOption(NewText({"-Djava.class.path=", path}), nullptr);
}

void SetJavaCommandLineProp(const char *mainClassName, const char *jarPath, int argc, char **argv)
{
    const char *name = mainClassName != nullptr ? mainClassName : jarPath;
    if (name == nullptr)
        return;
    AddOption(NewWalkedText([name, argc, argv](auto emit) {
                  emit("-Dtev.java.command=");
                  emit(name);
                  for (int i = 0; i < argc; i++) {
                      emit(" ");
                      emit(argv[i]);
                  }
              }),
              nullptr);
}

void SetJavaLauncherProp(void)
{
    AddOption(Literal("-Dtev.java.launcher=TEV_STANDARD"), nullptr);
}

// The tool shows its progress only to someone watching a terminal; the
// option list of any other run stays as it was. The width keeps its line
// from wrapping, which would leave a row behind when it is erased.
void SetTerminalProp(void)
{
    int columns = StderrTerminalColumns();
    if (columns < 0)
        return;
    AddOption(Literal("-Dmorlan.stderr.terminal=true"), nullptr);
    if (columns == 0)
        return;
    char text[sizeof "2147483647"];
    snprintf(text, sizeof text, "%d", columns);
    AddOption(NewText({"-Dmorlan.stderr.columns=", text}), nullptr);
}

// ---- the tool launcher's arguments ------------------------------------------

// A -J word is the launcher's: *rest gets what follows the -J.
static bool IsLauncherArg(const char *arg, const char **rest)
{
    return SkipPrefix(arg, "-J", rest);
}

void TranslateApplicationArgs(int *pargc, char ***pargv)
{
    const int builtinCount = sizeof(java_args) / sizeof(java_args[0]);
    int argc = *pargc;
    char **argv = *pargv;
    int newArgc = argc + builtinCount;
    char **newArgv = static_cast<char **>(JLI_MemAlloc((newArgc + 1) * sizeof(char *)));
    int next = 0;
    const char *rest;

    for (int i = 0; i < builtinCount; i++)
        if (IsLauncherArg(java_args[i], &rest))
            newArgv[next++] = Literal(rest);
    for (int i = 0; i < argc; i++) {
        if (!IsLauncherArg(argv[i], &rest))
            continue;
        if (*rest == '\0')
            LauncherFatal(EXIT_LAUNCHER_ERROR, "Error: the -J option should not be followed by a space.");
        newArgv[next++] = Literal(rest);
    }
    for (int i = 0; i < builtinCount; i++)
        if (!IsLauncherArg(java_args[i], nullptr))
            newArgv[next++] = Literal(java_args[i]);
    for (int i = 0; i < argc; i++)
        if (!IsLauncherArg(argv[i], nullptr))
            newArgv[next++] = argv[i];

    newArgv[next] = nullptr;
    *pargc = newArgc;
    *pargv = newArgv;
}

// A path with each byte that is no character of the locale's set written
// \xNN: four bytes for one at most.
static constexpr size_t ESCAPED_PATH_SIZE = MAXPATHLEN * 4 + 1;

// False when some bytes of path are no character of the locale's set: the
// JVM decodes its options in that set, and such a name reaches Java
// mangled. escaped gets the path with those bytes written \xNN.
static bool DecodesInLocale(const char *path, char (&escaped)[ESCAPED_PATH_SIZE])
{
    bool valid = true;
    size_t used = 0;
    size_t left = strlen(path);
    mbstate_t state = {};
    for (const char *p = path; left > 0;) {
        wchar_t wide;
        size_t length = mbrtowc(&wide, p, left, &state);
        if (length == 0 || length > left) {
            valid = false;
            state = mbstate_t{};
            if (used + 4 < sizeof escaped)
                used += static_cast<size_t>(snprintf(escaped + used, 5, "\\x%02x", static_cast<unsigned char>(*p)));
            length = 1;
        } else if (used + length < sizeof escaped) {
            memcpy(escaped + used, p, length);
            used += length;
        }
        p += length;
        left -= length;
    }
    escaped[used] = '\0';
    return valid;
}

// A ':' would split the tool's class-path entries, and a name that is not
// valid in the locale's character set reaches the JVM mangled: either way
// the JVM would not find the tool's class. Checked once the options are
// parsed, so that the help and the full version, which need no class path,
// still answer.
bool HomeFitsClassPath(void)
{
    char home[MAXPATHLEN];
    if (!GetApplicationHome(home, sizeof(home)))
        return true;
    // The JVM takes its character set from the environment's locale.
    const char *codeset = TakeEnvironmentCodeset();
    char escaped[ESCAPED_PATH_SIZE];
    bool decodes = DecodesInLocale(home, escaped);
    if (strchr(home, ':') != nullptr) {
        ReportErrorMessage2("Error: the runtime directory %s cannot be on a class path: its path holds ':'", escaped,
                            JNI_TRUE);
        return false;
    }
    if (decodes)
        return true;
    ReportErrorLine(stderr,
                    "Error: the runtime directory %s cannot be on a class path: its path is not valid in the "
                    "locale's character set (%s)",
                    escaped, codeset);
    return false;
}

// The start of a word of JAVA_TOOL_OPTIONS: longer than every prefix that
// NoteToolOption compares.
static const size_t TOOL_OPTION_HEAD_SIZE = 32;

// What JAVA_TOOL_OPTIONS sets of the JVM's output places.
struct ToolOptionsOutput {
    bool outputStream;  // -XX:+DisplayVMOutputTo... or -XX:-DisplayVMOutputTo...
    bool log;           // -Xlog..., or -verbose..., which the JVM makes a log setting
};

static bool IsToolOptionsBlank(char c) { return c != '\0' && strchr(" \t\n\v\f\r", c) != nullptr; }

static void NoteToolOption(const char *head, ToolOptionsOutput *output)
{
    if (StartsWith(head, "-XX:+DisplayVMOutputTo") || StartsWith(head, "-XX:-DisplayVMOutputTo"))
        output->outputStream = true;
    if (StartsWith(head, "-Xlog") || StartsWith(head, "-verbose"))
        output->log = true;
}

// Reads the variable's words as the JVM splits them: at blanks, a part in
// single or double quotes taken whole without its quotes (-X'log:gc' is
// -Xlog:gc). Only an option counts, not a text that holds its name
// (-Dnote=-Xlog). A quote without its pair makes the JVM refuse the
// variable, so what follows it cannot matter.
static ToolOptionsOutput ReadToolOptionsOutput(const char *text)
{
    ToolOptionsOutput output = {false, false};
    char head[TOOL_OPTION_HEAD_SIZE];
    size_t length = 0;
    char quote = '\0';
    for (const char *p = text;; p++) {
        if (*p == '\0' || (quote == '\0' && IsToolOptionsBlank(*p))) {
            head[length] = '\0';
            if (length > 0)
                NoteToolOption(head, &output);
            length = 0;
            if (*p == '\0')
                return output;
        } else if (quote == '\0' && (*p == '\'' || *p == '"')) {
            quote = *p;
        } else if (*p == quote) {
            quote = '\0';
        } else if (length + 1 < sizeof(head)) {
            head[length++] = *p;
        }
    }
}

// Standard output is the tool's report, which scripts read: the JVM's own
// text (its errors at creation, warnings, thread dumps) goes to standard
// error. Both options are the JVM's output stream and its log's default
// output, which would be standard output. The JVM applies its options in
// order, so a later one of the user's (-J-XX:+DisplayVMOutputToStdout,
// -J-Xlog:..., _JAVA_OPTIONS, read after the list) still wins;
// JAVA_TOOL_OPTIONS, which it reads before the list, would not, so the
// launcher's option is left out where that variable sets the same place.
void AddJvmOutputOptions(void)
{
    const char *toolOptions = getenv("JAVA_TOOL_OPTIONS");
    const ToolOptionsOutput set = ReadToolOptionsOutput(toolOptions == nullptr ? "" : toolOptions);
    if (!set.outputStream)
        AddOption(Literal("-XX:+DisplayVMOutputToStderr"), nullptr);
    if (!set.log) {
        AddOption(Literal("-Xlog:disable"), nullptr);
        AddOption(Literal("-Xlog:all=warning:stderr"), nullptr);
    }
}

bool AddApplicationOptions(void)
{
    const char *classpath = getenv("CLASSPATH");
    if (classpath != nullptr)
        AddOption(NewText({"-Denv.class.path=", classpath}), nullptr);

    char home[MAXPATHLEN];
    if (!GetApplicationHome(home, sizeof(home))) {
        ReportErrorMessage("Can't determine application home", JNI_TRUE);
        return false;
    }
    AddOption(NewText({"-Dapplication.home=", home}), nullptr);
    AddOption(NewWalkedText([&home](auto emit) {
                  const char *separator = "-Djava.class.path=";
                  for (const char *entry : app_classpath) {
                      emit(separator);
                      emit(home);
                      emit(entry);
                      separator = ":";
                  }
              }),
              nullptr);
    return true;
}

// ---- launcher options ---------------------------------------------------------

struct OptionTranslation {
    const char *option;
    const char *jvmOption;
};

// The old option names and the JVM options that they stand for.
static const OptionTranslation oldOptions[] = {
    {"-verbosegc", "-verbose:gc"},       {"-t", "-Xt"},
    {"-tm", "-Xtm"},                     {"-debug", "-Xdebug"},
    {"-noclassgc", "-Xnoclassgc"},       {"-verify", "-Xverify:all"},
    {"-verifyremote", "-Xverify:remote"}, {"-noverify", "-Xverify:none"},
};

static const char *TranslatedOption(const char *arg)
{
    for (const OptionTranslation &row : oldOptions)
        if (strcmp(arg, row.option) == 0)
            return row.jvmOption;
    return nullptr;
}

// -prof alone writes java.prof; -prof:<file> (any one character before the
// name) writes that file.
static char *ProfilerOption(const char *arg)
{
    static const char option[] = "-Xrunhprof:cpu=old,file=";
    const char *rest;
    SkipPrefix(arg, "-prof", &rest);
    return NewText({option, *rest == '\0' ? "java.prof" : rest + 1});
}

static void ChooseArgEncoding(const char *arg)
{
    const char *mode;
    if (!SkipPrefix(arg, "-Xargencoding:", &mode)) {
        ArgEncoding = ARGENC_ESCAPES;
        return;
    }
    if (strcmp(mode, "utf8") == 0)
        ArgEncoding = ARGENC_UTF8;
    else if (strcmp(mode, "file") == 0)
        ArgEncoding = ARGENC_PLATFORM;
    else if (strcmp(mode, "latin") == 0)
        ArgEncoding = ARGENC_LATIN;
}

// The old sizes -ss, -oss, -ms and -mx are the JVM's -X ones.
static bool IsOldSizeOption(const char *arg)
{
    return StartsWith(arg, "-ss") || StartsWith(arg, "-oss") || StartsWith(arg, "-ms") || StartsWith(arg, "-mx");
}

// Acted on before parsing, from the command line as typed.
static bool IsActedOnBeforeParsing(const char *arg)
{
    return RemovableMachineDependentOption(arg) || strcmp(arg, "-Xk4") == 0;
}

// Version selection reads its options before the -J words are taken apart,
// and only as typed: behind -J they would do nothing. True, after a line
// that gives the form that works, for such an option.
static bool RefusedSelectionOption(const char *arg)
{
    if (!StartsWith(arg, "-version:") && strcmp(arg, "-jre-restrict-search") != 0 &&
        strcmp(arg, "-no-jre-restrict-search") != 0 && !StartsWith(arg, "-splash:"))
        return false;
    ReportErrorLine(stderr, "Error: -J%s is not read behind -J: write %s, without -J, before the dump file", arg, arg);
    return true;
}

// Every option that is not the launcher's own: a JVM option, under its new
// name where it has one, or dropped.
static void ParseJVMOption(char *arg)
{
    const char *translated = TranslatedOption(arg);
    const char *dashless;
    if (translated != nullptr) {
        AddOption(Literal(translated), nullptr);
    } else if (strcmp(arg, "-XXsuppressExitMessage") == 0) {
        noExitErrorMessage = 1;
    } else if (StartsWith(arg, "-prof")) {
        AddOption(ProfilerOption(arg), nullptr);
    } else if (IsOldSizeOption(arg) && SkipPrefix(arg, "-", &dashless)) {
        AddOption(NewText({"-X", dashless}), nullptr);
    } else if (strcmp(arg, "-checksource") == 0 || strcmp(arg, "-cs") == 0 || strcmp(arg, "-noasyncgc") == 0) {
        ReportErrorLine(stderr, "Warning: %s option is no longer supported.", arg);
    } else if (IsActedOnBeforeParsing(arg)) {
        // Nothing more to do.
    } else if (strcmp(arg, "-Xnoargsconversion") == 0) {
        ArgEncoding = ARGENC_LATIN;
        AddOption(arg, nullptr);
    } else if (StartsWith(arg, "-Xargencoding")) {
        ChooseArgEncoding(arg);
        AddOption(arg, nullptr);
    } else {
        AddOption(arg, nullptr);
    }
}

static bool ParseFlagOption(const char *arg)
{
    for (const FlagOption &row : flagOptions) {
        if (strcmp(arg, row.option) == 0) {
            *row.flag = JNI_TRUE;
            return true;
        }
    }
    return false;
}

enum ParseStep { PARSE_NEXT, PARSE_STOP_OK, PARSE_STOP_ERROR };

// True for an argument of the built-in table: the user's -J words come
// before its main class, so an option's operand must never be taken from it.
static bool IsBuiltinArgument(const char *arg)
{
    const char *rest;
    for (const char *builtin : java_args)
        if (arg == builtin || (IsLauncherArg(builtin, &rest) && arg == rest))
            return true;
    return false;
}

// what names the operand, in the line and in the form that gives it.
static void ReportOperandFromTable(const char *arg, const char *what)
{
    ReportErrorLine(stderr, "-J%s needs its %s as the next -J argument (-J%s -J<%s>)", arg, what, arg, what);
}

// One option, with the value that -cp and -classpath take from the vector.
static ParseStep ParseOption(char *arg, int *pargc, char ***pargv, bool *jarFlag)
{
    if (strcmp(arg, "-classpath") == 0 || strcmp(arg, "-cp") == 0) {
        if (*pargc < 1 || **pargv == nullptr) {
            ReportErrorMessage2("%s requires class path specification", arg, JNI_TRUE);
            PrintUsage();
            return PARSE_STOP_ERROR;
        }
        if (IsBuiltinArgument(**pargv)) {
            ReportOperandFromTable(arg, "class path");
            return PARSE_STOP_ERROR;
        }
        SetClassPath(**pargv);
        (*pargv)++;
        (*pargc)--;
    } else if (strcmp(arg, "-jar") == 0) {
        *jarFlag = true;
    } else if (strcmp(arg, "-help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "-?") == 0) {
        PrintUsage();
        return PARSE_STOP_OK;
    } else if (ParseFlagOption(arg)) {
        // Read by the runner.
    } else if (strcmp(arg, "-X") == 0) {
        // Dropped: the JVM's own help on -X options is not offered here.
    } else if (strcmp(arg, "-fullversion") == 0) {
        showMessage(stderr, "full.version", c2jc(FULL_VERSION), c2jc(progname), false);
        return PARSE_STOP_OK;
    } else if (RefusedSelectionOption(arg)) {
        return PARSE_STOP_ERROR;
    } else {
        ParseJVMOption(arg);
    }
    return PARSE_NEXT;
}

bool ParseArguments(int *pargc, char ***pargv, char **pjarPath, char **pmainClassName, ExitStatus *pstatus)
{
    int argc = *pargc;
    char **argv = *pargv;
    bool jarFlag = false;

    *pstatus = EXIT_LAUNCHER_ERROR;
    while (argc > 0 && *argv != nullptr && (*argv)[0] == '-') {
        char *arg = *argv++;
        argc--;
        ParseStep step = ParseOption(arg, &argc, &argv, &jarFlag);
        if (step != PARSE_NEXT) {
            *pstatus = step == PARSE_STOP_OK ? EXIT_OK : EXIT_LAUNCHER_ERROR;
            return false;
        }
        if (diagnosing)
            DiagnoseWord(arg, IsBuiltinArgument(arg));
    }

    if (argc > 0 && *argv != nullptr) {
        char *operand = *argv++;
        argc--;
        if (jarFlag && IsBuiltinArgument(operand)) {
            ReportOperandFromTable("-jar", "jar file");
            return false;
        }
        *pjarPath = jarFlag ? operand : nullptr;
        *pmainClassName = jarFlag ? nullptr : operand;
        *pargc = argc;
        *pargv = argv;
    }
    return true;
}

void DefaultArguments(const char *text)
{
    if (text == nullptr || *text == '\0')
        return;
    if (strstr(text, "-Xnoargsconversion") != nullptr)
        ArgEncoding = ARGENC_LATIN;
    if (strstr(text, "-Xargencoding") != nullptr)
        ArgEncoding = ARGENC_ESCAPES;
    if (strstr(text, "-Xargencoding:latin") != nullptr)
        ArgEncoding = ARGENC_LATIN;
    if (strstr(text, "-Xargencoding:utf8") != nullptr)
        ArgEncoding = ARGENC_UTF8;
}

// ---- usage and versions ---------------------------------------------------------

static void PrintVMRows(void)
{
    static const char selectRow[] = "    %s\t  to select the \"%s\" VM\n";
    if (knownVMsCount < 1)
        return;
    if (knownVMs[0].vmType == VM_KNOWN || knownVMs[0].vmType == VM_IF_SERVER_CLASS)
        printf(selectRow, knownVMs[0].name, SkipFirst(knownVMs[0].name));
    for (int i = 1; i < knownVMsCount; i++)
        if (knownVMs[i].vmType == VM_KNOWN)
            printf(selectRow, knownVMs[i].name, SkipFirst(knownVMs[i].name));
    for (int i = 1; i < knownVMsCount; i++)
        if (knownVMs[i].vmType == VM_ALIASED_TO)
            printf("    %s\t  is a synonym for the \"%s\" VM  [deprecated]\n", knownVMs[i].name,
                   SkipFirst(knownVMs[i].alias));

    const char *name = SkipFirst(knownVMs[0].name);
    const char *punctuation = ".";
    const char *reason = "";
    if (knownVMs[0].vmType == VM_IF_SERVER_CLASS && ServerClassMachine()) {
        name = SkipFirst(knownVMs[0].server_class);
        punctuation = ", ";
        reason = "because you are running on a server-class machine.\n";
    }
    printf("                  The default VM is %s%s\n", name, punctuation);
    printf("                  %s\n", reason);
}

void PrintUsage(void)
{
    jchar *separator = static_cast<jchar *>(MemAlloc(2 * sizeof(jchar)));
    separator[0] = ':';
    separator[1] = 0;
    if (showMessage(stdout, "usage", c2jc("java"), separator, true))
        return;

    printf("Usage: %s [-options] class [args...]\n"
           "           (to execute a class)\n"
           "   or  %s [-options] -jar jarfile [args...]\n"
           "           (to execute a jar file)\n"
           "\n"
           "where options include:\n",
           progname, progname);
    PrintMachineDependentOptions();
    PrintVMRows();
    printf("    -cp <class search path of directories and zip/jar files>\n"
           "    -classpath <class search path of directories and zip/jar files>\n"
           "                  A %c separated list of directories, JAR archives,\n"
           "                  and ZIP archives to search for class files.\n"
           "    -D<name>=<value>\n"
           "                  set a system property\n"
           "    -verbose[:class|gc|jni]\n"
           "                  enable verbose output\n"
           "    -version      print product version and exit\n"
           "    -version:<value>\n"
           "                  require the specified version to run\n"
           "    -showversion  print product version and continue\n"
           "    -jre-restrict-search | -jre-no-restrict-search\n"
           "                  include/exclude user private JREs in the version search\n"
           "    -? -help      print this help message\n"
           "    -X            print help on non-standard options\n"
           "    -ea[:<packagename>...|:<classname>]\n"
           "    -enableassertions[:<packagename>...|:<classname>]\n"
           "                  enable assertions\n"
           "    -da[:<packagename>...|:<classname>]\n"
           "    -disableassertions[:<packagename>...|:<classname>]\n"
           "                  disable assertions\n"
           "    -esa | -enablesystemassertions\n"
           "                  enable system assertions\n"
           "    -dsa | -disablesystemassertions\n"
           "                  disable system assertions\n"
           "    -agentlib:<libname>[=<options>]\n"
           "                  load native agent library <libname>, e.g. -agentlib:hprof\n"
           "                    see also, -agentlib:jdwp=help and -agentlib:hprof=help\n"
           "    -agentpath:<pathname>[=<options>]\n"
           "                  load native agent library by full pathname\n"
           "    -javaagent:<jarpath>[=<options>]\n"
           "                  load Java programming language agent, see java.lang.instrument\n"
           "    -splash:<imagepath>\n"
           "                  show splash screen with specified image\n",
           ':');
}

// Calls a runtime class's static print method; a failed lookup stays pending.
static void CallStaticPrint(JNIEnv *env, const char *className)
{
    jclass cls = (*env)->FindClass(env, className);
    if (cls == nullptr)
        return;
    jmethodID print = (*env)->GetStaticMethodID(env, cls, "print", "()V");
    if (print == nullptr)
        return;
    (*env)->CallStaticVoidMethod(env, cls, print);
}

void PrintJavaVersion(JNIEnv *env)
{
    CallStaticPrint(env, "tev/misc/Version");
}

void PrintJarVersion(JNIEnv *env)
{
    CallStaticPrint(env, "com/zolt/misc/JarVersion");
}

// ---- jvm.cfg ------------------------------------------------------------------

struct VMTypeKeyword {
    const char *word;
    VMType vmType;
};

// Recognised by their beginning, in this order.
static const VMTypeKeyword vmTypeKeywords[] = {
    {"KNOWN", VM_KNOWN}, {"ALIASED_TO", VM_ALIASED_TO}, {"WARN", VM_WARN},
    {"IGNORE", VM_IGNORE}, {"ERROR", VM_ERROR}, {"IF_SERVER_CLASS", VM_IF_SERVER_CLASS},
};
static_assert(sizeof(vmTypeKeywords) / sizeof(vmTypeKeywords[0]) == VM_TYPE_COUNT,
              "every VM type has its word in jvm.cfg");

// The word after the type word, or null when there is none.
static char *WordAfterType(char *typeWord)
{
    char *p = typeWord + strcspn(typeWord, whiteSpace);
    if (*p == '\0')
        return nullptr;
    p += strspn(p, whiteSpace);
    if (*p == '\0')
        return nullptr;
    p[strcspn(p, whiteSpace)] = '\0';
    return p;
}

static size_t HashVMName(const char *name)
{
    uint32_t hash = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++)
        hash = (hash ^ *p) * 16777619u;
    return hash;
}

// The slot that holds the entry of that name, or the empty slot where it would go.
static size_t VMNameSlot(const char *name)
{
    size_t mask = vmNameSlotCount - 1;
    size_t slot = HashVMName(name) & mask;
    while (vmNameSlots[slot] >= 0 && strcmp(knownVMs[vmNameSlots[slot]].name, name) != 0)
        slot = (slot + 1) & mask;
    return slot;
}

// A name written twice keeps its first entry, which is the one a search in
// table order finds.
void IndexKnownVMs(void)
{
    size_t wanted = 16;
    while (wanted < 2 * static_cast<size_t>(knownVMsCount))
        wanted *= 2;
    JLI_MemFree(vmNameSlots);
    vmNameSlots = static_cast<int *>(JLI_MemAlloc(wanted * sizeof(int)));
    vmNameSlotCount = wanted;
    for (size_t i = 0; i < wanted; i++)
        vmNameSlots[i] = -1;
    for (int i = 0; i < knownVMsCount; i++) {
        size_t slot = VMNameSlot(knownVMs[i].name);
        if (vmNameSlots[slot] < 0)
            vmNameSlots[slot] = i;
    }
}

// A path in the runtime's directory followed by lib/<arch>/jvm.cfg; a longer
// one is not opened.
static const size_t JVM_CFG_PATH_SIZE = MAXPATHLEN + 64;
// A path-long name and 20 bytes for its type and the word after it, the
// terminator included; a longer line is read as several.
static const int JVM_CFG_LINE_SIZE = MAXPATHLEN + 20;

// VM_TYPE_COUNT for a word that names no type.
static VMType VMTypeOfWord(const char *typeWord)
{
    for (const VMTypeKeyword &k : vmTypeKeywords)
        if (StartsWith(typeWord, k.word))
            return k.vmType;
    return VM_TYPE_COUNT;
}

// One line of jvm.cfg, cut in place into its words.
struct VMLine {
    char *name;
    VMType vmType;   // VM_TYPE_COUNT: the line gives no entry
    char *alias;
    char *serverClass;
};

// Warns, with the line's number, about a word that is missing; false when
// the line gives no entry. An unknown type is taken as KNOWN.
static bool ParseVMLine(char *line, int lineNumber, const char *path, VMLine *parsed)
{
    *parsed = {line, VM_TYPE_COUNT, nullptr, nullptr};
    char *typeWord = line + strcspn(line, whiteSpace);
    if (*typeWord != '\0') {
        *typeWord++ = '\0';
        typeWord += strspn(typeWord, whiteSpace);
    }
    if (*typeWord == '\0') {
        ReportErrorLine(stderr, "Warning: missing VM type on line %d of `%s'", lineNumber, path);
        return false;
    }
    VMType keyword = VMTypeOfWord(typeWord);
    if (keyword == VM_ALIASED_TO) {
        parsed->alias = WordAfterType(typeWord);
        if (parsed->alias == nullptr)
            ReportErrorLine(stderr, "Warning: missing VM alias on line %d of `%s'", lineNumber, path);
        else
            parsed->vmType = VM_ALIASED_TO;
    } else if (keyword == VM_IF_SERVER_CLASS) {
        parsed->serverClass = WordAfterType(typeWord);
        if (parsed->serverClass == nullptr)
            ReportErrorLine(stderr, "Warning: missing server class VM on line %d of `%s'", lineNumber, path);
        else
            parsed->vmType = VM_IF_SERVER_CLASS;
    } else if (keyword == VM_TYPE_COUNT) {
        ReportErrorLine(stderr, "Warning: unknown VM type on line %d of `%s'", lineNumber, path);
        parsed->vmType = VM_KNOWN;
    } else {
        parsed->vmType = keyword;
    }
    return parsed->vmType != VM_TYPE_COUNT;
}

static void StoreVMEntry(KnownVMEntry *entry, const VMLine *parsed)
{
    entry->name = JLI_StringDup(parsed->name);
    entry->vmType = parsed->vmType;
    entry->alias = nullptr;
    entry->server_class = nullptr;
    if (parsed->vmType == VM_ALIASED_TO) {
        entry->alias = JLI_StringDup(parsed->alias);
        TraceLauncher("    name: %s  vmType: %s  alias: %s\n", entry->name, "VM_ALIASED_TO", entry->alias);
    } else if (parsed->vmType == VM_IF_SERVER_CLASS) {
        entry->server_class = JLI_StringDup(parsed->serverClass);
        TraceLauncher("    name: %s  vmType: %s  server_class: %s\n", entry->name, "VM_IF_SERVER_CLASS",
                      entry->server_class);
    }
}

int ReadKnownVMs(const char *dir, const char *arch)
{
    uint64_t start = TimingStart();
    char path[JVM_CFG_PATH_SIZE];
    FormatPath(path, sizeof(path), "%s/lib/%s/jvm.cfg", dir, arch);
    FILE *file = path[0] != '\0' ? OpenRegularFile(path) : nullptr;
    if (file == nullptr)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Error: could not open `%s'", path);

    char line[JVM_CFG_LINE_SIZE];
    int lineNumber = 0;
    int count = 0;
    while (fgets(line, sizeof(line), file) != nullptr) {
        lineNumber++;
        if (line[0] == '#')
            continue;
        if (line[0] != '-')
            ReportErrorLine(stderr, "Warning: no leading - on line %d of `%s'", lineNumber, path);
        if (count >= knownVMsLimit)
            GrowKnownVMs(count);
        line[strcspn(line, "\n")] = '\0';

        VMLine parsed;
        bool entered = ParseVMLine(line, lineNumber, path, &parsed);
        TraceLauncher("jvm.cfg[%d] = ->%s<-\n", count, line);
        if (entered)
            StoreVMEntry(&knownVMs[count++], &parsed);
    }

    fclose(file);
    knownVMsCount = count;
    IndexKnownVMs();
    TraceTiming("parse jvm.cfg", start);
    return count;
}

// Room for a usual jvm.cfg at the first growth; doubled after that.
static const int FIRST_KNOWN_VMS_LIMIT = 10;

void GrowKnownVMs(int minimum)
{
    int newLimit = knownVMsLimit == 0 ? FIRST_KNOWN_VMS_LIMIT : 2 * knownVMsLimit;
    if (newLimit <= minimum)
        newLimit = minimum;
    KnownVMEntry *grown = static_cast<KnownVMEntry *>(JLI_MemAlloc(newLimit * sizeof(KnownVMEntry)));
    memset(grown, 0, newLimit * sizeof(KnownVMEntry));
    if (knownVMs != nullptr)
        memcpy(grown, knownVMs, knownVMsLimit * sizeof(KnownVMEntry));
    JLI_MemFree(knownVMs);
    knownVMs = grown;
    knownVMsLimit = newLimit;
}

int KnownVMIndex(const char *arg)
{
    SkipPrefix(arg, "-J", &arg);
    if (knownVMsCount <= 0)
        return -1;
    return vmNameSlots[VMNameSlot(arg)];
}

void FreeKnownVMs(void)
{
    for (int i = 0; i < knownVMsCount; i++) {
        JLI_MemFree(knownVMs[i].name);
        JLI_MemFree(knownVMs[i].alias);
        JLI_MemFree(knownVMs[i].server_class);
    }
    JLI_MemFree(knownVMs);
    knownVMs = nullptr;
    knownVMsCount = 0;
    knownVMsLimit = 0;
    JLI_MemFree(vmNameSlots);
    vmNameSlots = nullptr;
    vmNameSlotCount = 0;
}

// ---- the VM type ------------------------------------------------------------------

static char *DefaultVMType(void)
{
    KnownVMEntry &first = knownVMs[0];
    if (first.vmType == VM_IF_SERVER_CLASS && ServerClassMachine())
        return SkipFirst(first.server_class);
    return SkipFirst(first.name);
}

// Takes the VM options out of the vector, into a new one. The last one
// decides: *chosen is its entry, or -1 for -XXaltjvm= (whose value *jvmType
// becomes) or when there is none.
static void TakeVMOptions(int *pargc, char ***pargv, int *chosen, char **jvmType)
{
    int argc = *pargc;
    char **argv = *pargv;
    char **newArgv = static_cast<char **>(JLI_MemAlloc((argc + 1) * sizeof(char *)));
    int newArgc = 0;
    if (argc > 0)
        newArgv[newArgc++] = argv[0];

    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        char *altjvm;
        int index = arg[0] == '-' ? KnownVMIndex(arg) : -1;
        if (index >= 0) {
            *chosen = index;
            *jvmType = SkipFirst(knownVMs[index].name);
        } else if (SkipPrefix(arg, "-XXaltjvm=", &altjvm) || SkipPrefix(arg, "-J-XXaltjvm=", &altjvm)) {
            *chosen = -1;
            *jvmType = altjvm;
        } else {
            newArgv[newArgc++] = arg;
        }
    }
    newArgv[newArgc] = nullptr;
    *pargc = newArgc;
    *pargv = newArgv;
}

// The entry at the end of chosen's alias chain. A chain longer than the
// table has a cycle.
static int ResolveVMAlias(int chosen)
{
    int hops = 0;
    while (knownVMs[chosen].vmType == VM_ALIASED_TO) {
        int next = KnownVMIndex(knownVMs[chosen].alias);
        if (hops > knownVMsCount)
            LauncherFatal(EXIT_LAUNCHER_ERROR, "Error: Corrupt jvm.cfg file; cycle in alias list.");
        if (next < 0)
            LauncherFatal(EXIT_LAUNCHER_ERROR, "Error: Unable to resolve VM alias %s", knownVMs[chosen].alias);
        chosen = next;
        hops++;
    }
    return chosen;
}

// What the chosen entry's type makes of it: the name to load, a warning and
// the default, or the end of the process.
static char *ApplyVMType(int chosen)
{
    char *jvmType = SkipFirst(knownVMs[chosen].name);
    char *defaultType = SkipFirst(knownVMs[0].name);
    switch (knownVMs[chosen].vmType) {
    case VM_WARN:
        ReportErrorLine(stderr, "Warning: %s VM not supported; %s VM will be used", jvmType, defaultType);
        return defaultType;
    case VM_IGNORE:
        return defaultType;
    case VM_ERROR:
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Error: %s VM not supported", jvmType);
    case VM_KNOWN:
    case VM_ALIASED_TO:
    case VM_IF_SERVER_CLASS:
    case VM_TYPE_COUNT:
        break;
    }
    return jvmType;
}

char *CheckJvmType(int *pargc, char ***pargv)
{
    char *jvmType = getenv("JDK_ALTERNATE_VM");
    int chosen = -1;
    TakeVMOptions(pargc, pargv, &chosen, &jvmType);
    DiagnoseVMChoice(chosen, jvmType);
    if (jvmType == nullptr) {
        jvmType = DefaultVMType();
        TraceLauncher("Default VM: %s\n", jvmType);
        return jvmType;
    }
    if (chosen < 0)
        return jvmType;
    return ApplyVMType(ResolveVMAlias(chosen));
}

// ---- version selection -----------------------------------------------------------

// Puts NAME=value for the next process; the entry stays in the environment.
// Every inherited copy goes first: putenv replaces only the first, and a
// program that reads the last (a shell) would take a stale one for this
// run's. A value that exec could not pass leaves the name unset; false then.
static bool PutHandOver(const char *name, const char *value)
{
    UnsetAllEnv(name);
    // sizeof "=" holds the '=' and the terminator.
    if (!PassesExec(name, strlen(name) + sizeof "=" + strlen(value)))
        return false;
    putenv(NewText({name, "=", value}));
    return true;
}

// What the options before the operand say about the runtime to run.
struct VersionOptions {
    char *version;      // the value of -version:, or null
    int restrictSearch; // 1 or 0 from -[no-]jre-restrict-search, else -1
    bool jarFlag;
    bool headless;      // -Djava.awt.headless=true: no splash screen
    char *splashName;   // from -splash:, else from the jar's manifest
    char *splashJar;    // the jar that holds splashName, or null
    char *operand;      // the first word after the options, or null
};

// True for -splash:, whose image goes on in _JAVA_SPLASH_FILE.
static bool ScanSplashOption(char *arg, VersionOptions *found)
{
    if (strcmp(arg, "-Djava.awt.headless=true") == 0)
        found->headless = true;
    else if (StartsWith(arg, "-Djava.awt.headless="))
        found->headless = false;
    else
        return SkipPrefix(arg, "-splash:", &found->splashName);
    return false;
}

// Reads the options as typed. The result, a new vector of *newArgc words,
// is the command line less the options selection takes: the vector of a
// re-execution, and of this process when it goes on.
static char **ScanVersionOptions(int argc, char **argv, VersionOptions *found, int *newArgc)
{
    *found = {nullptr, -1, false, false, nullptr, nullptr, nullptr};
    char **newArgv = static_cast<char **>(JLI_MemAlloc((argc + 1) * sizeof(char *)));
    char **out = newArgv;
    if (argc > 0) {
        *out++ = argv[0];
        argc--;
        argv++;
    }
    for (; argc > 0 && *argv != nullptr && (*argv)[0] == '-'; argc--, argv++) {
        char *arg = *argv;
        if (SkipPrefix(arg, "-version:", &found->version))
            continue;
        if (strcmp(arg, "-jre-restrict-search") == 0) {
            found->restrictSearch = 1;
            continue;
        }
        if (strcmp(arg, "-no-jre-restrict-search") == 0) {
            found->restrictSearch = 0;
            continue;
        }
        if (strcmp(arg, "-jar") == 0)
            found->jarFlag = true;
        // A class path is a value, never an option.
        bool value = false;
        if ((strcmp(arg, "-classpath") == 0 || strcmp(arg, "-cp") == 0) && argc > 1) {
            *out++ = arg;
            argc--;
            argv++;
            arg = *argv;
            value = true;
        }
        if (ScanSplashOption(arg, found) && !value)
            continue;
        *out++ = arg;
    }
    if (argc > 0) {
        found->operand = *argv;
        *out++ = *argv++;
        argc--;
    }
    while (argc-- > 0)
        *out++ = *argv++;
    *out = nullptr;
    *newArgc = static_cast<int>(out - newArgv);
    return newArgv;
}

// Under -jar, the manifest: its version, main class and splash image.
static void ReadJarManifest(VersionOptions *found, ManifestSummary *summary)
{
    memset(summary, 0, sizeof(*summary));
    if (!found->jarFlag || found->operand == nullptr)
        return;
    int result = JLI_ParseManifest(found->operand, summary);
    if (result == -1)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Unable to access jarfile %s", found->operand);
    if (result != 0)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Invalid or corrupt jarfile %s", found->operand);
    if (!found->headless && found->splashName == nullptr && summary->splashImage != nullptr) {
        found->splashName = summary->splashImage;
        found->splashJar = found->operand;
    }
}

// The splash image, for ShowSplashScreen in this process or the next. A jar
// goes only with the name of its image entry, and an image that is a file
// goes without one: an inherited jar would be searched for it.
static void HandOverSplash(const VersionOptions *found)
{
    if (found->headless || found->splashName == nullptr)
        return;
    if (PutHandOver("_JAVA_SPLASH_FILE", found->splashName) && found->splashJar != nullptr)
        PutHandOver("_JAVA_SPLASH_JAR", found->splashJar);
    else
        UnsetAllEnv("_JAVA_SPLASH_JAR");
}

// Runs the runtime that meets the requirement, or goes on here when this
// launcher's own release meets it; ends the process when none does.
static void SearchAndReexec(ManifestSummary *summary, char **newArgv)
{
    if (!JLI_ValidVersionString(summary->versionSpec))
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Syntax error in version specification \"%s\"", summary->versionSpec);

    SetExecname(newArgv);
    char *jre = LocateJRE(summary);
    TraceLauncher("JRE-Version = %s, JRE-Restrict-Search = %s Selected = %s\n", summary->versionSpec,
                  summary->restrictSearch ? "true" : "false", jre != nullptr ? jre : "null");
    if (jre != nullptr) {
        const char *mainClass = summary->manifestMainClass != nullptr ? summary->manifestMainClass : "";
        if (strlen(mainClass) > MAXPATHLEN)
            LauncherFatal(EXIT_LAUNCHER_ERROR, "Error: main-class: attribute exceeds system limits\n");
        // Without it the next launcher would select, and execute, again.
        static_assert(sizeof "_JAVA_VERSION_SET=" + MAXPATHLEN <= MAX_EXEC_STRING);
        PutHandOver("_JAVA_VERSION_SET", mainClass);
        ExecJRE(jre, newArgv);
    } else if (!JLI_AcceptableRelease(OWN_RELEASE, summary->versionSpec)) {
        LauncherFatal(EXIT_LAUNCHER_ERROR, "Unable to locate JRE meeting specification \"%s\"",
                      summary->versionSpec);
    }
}

void SelectVersion(int *pargc, char ***pargv)
{
    // A launcher that this one ran has already chosen.
    if (getenv("_JAVA_VERSION_SET") != nullptr)
        return;

    VersionOptions found;
    int newArgc;
    char **newArgv = ScanVersionOptions(*pargc, *pargv, &found, &newArgc);
    ManifestSummary summary;
    ReadJarManifest(&found, &summary);
    HandOverSplash(&found);

    if (found.version != nullptr)
        summary.versionSpec = found.version;
    if (found.restrictSearch != -1)
        summary.restrictSearch = static_cast<char>(found.restrictSearch);
    if (summary.versionSpec != nullptr)
        SearchAndReexec(&summary, newArgv);

    JLI_FreeManifest();
    *pargc = newArgc;
    *pargv = newArgv;
}

// ---- platform strings ---------------------------------------------------------------

jstring getPlatformEncoding(JNIEnv *env)
{
    if (platformEncoding != nullptr)
        return platformEncoding;
    jstring property = (*env)->NewStringUTF(env, "tev.jnu.encoding");
    if (property == nullptr) {
        (*env)->ExceptionClear(env);
        return nullptr;
    }
    jclass system = (*env)->FindClass(env, "java/lang/System");
    if (system != nullptr) {
        jmethodID getProperty =
            (*env)->GetStaticMethodID(env, system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
        if (getProperty != nullptr)
            platformEncoding = static_cast<jstring>((*env)->CallStaticObjectMethod(env, system, getProperty, property));
        (*env)->DeleteLocalRef(env, system);
    }
    (*env)->ExceptionClear(env);
    (*env)->DeleteLocalRef(env, property);
    return platformEncoding;
}

jboolean isEncodingSupported(JNIEnv *env, jstring name)
{
    jboolean supported = JNI_FALSE;
    jclass charset = (*env)->FindClass(env, "java/nio/charset/Charset");
    if (charset != nullptr) {
        jmethodID isSupported = (*env)->GetStaticMethodID(env, charset, "isSupported", "(Ljava/lang/String;)Z");
        if (isSupported != nullptr)
            supported = (*env)->CallStaticBooleanMethod(env, charset, isSupported, name);
        (*env)->DeleteLocalRef(env, charset);
    }
    (*env)->ExceptionClear(env);
    return supported;
}

jstring NewEncodedString(JNIEnv *env, const char *s, const char *charsetName)
{
    jclass stringClass = (*env)->FindClass(env, "java/lang/String");
    if (stringClass == nullptr)
        return nullptr;
    if (newStringBE == nullptr) {
        newStringBE = (*env)->GetMethodID(env, stringClass, "<init>", "([BLjava/lang/String;)V");
        if (newStringBE == nullptr)
            return nullptr;
    }
    jstring name = (*env)->NewStringUTF(env, charsetName);
    jsize length = static_cast<jsize>(strlen(s));
    jbyteArray bytes = (*env)->NewByteArray(env, length);
    if (bytes == nullptr) {
        (*env)->DeleteLocalRef(env, name);
        (*env)->DeleteLocalRef(env, stringClass);
        return nullptr;
    }
    (*env)->SetByteArrayRegion(env, bytes, 0, length, reinterpret_cast<const jbyte *>(s));
    jstring result = nullptr;
    if (!(*env)->ExceptionOccurred(env))
        result = static_cast<jstring>((*env)->NewObject(env, stringClass, newStringBE, bytes, name));
    (*env)->DeleteLocalRef(env, bytes);
    (*env)->DeleteLocalRef(env, name);
    (*env)->DeleteLocalRef(env, stringClass);
    return result;
}

int doEscape(jchar *out, const jchar *in, int length)
{
    auto hexValue = [](jchar c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };

    int written = 0;
    for (int i = 0; i < length; i++) {
        jchar c = in[i];
        if (c == '\\' && i + 5 < length && in[i + 1] == 'u') {
            int value = 0;
            bool complete = true;
            for (int k = 2; k <= 5; k++) {
                int digit = hexValue(in[i + k]);
                if (digit < 0) {
                    complete = false;
                    break;
                }
                value = value * 16 + digit;
            }
            if (complete) {
                c = static_cast<jchar>(value);
                i += 5;
            }
        }
        out[written++] = c;
    }
    return written;
}

jstring NewEscapeString(JNIEnv *env, jstring text)
{
    if (text == nullptr)
        return nullptr;
    jsize length = (*env)->GetStringLength(env, text);
    const jchar *chars = (*env)->GetStringChars(env, text, nullptr);
    if (chars == nullptr)
        return nullptr;
    jchar *decoded = static_cast<jchar *>(MemAlloc((length > 0 ? length : 1) * sizeof(jchar)));
    int count = doEscape(decoded, chars, length);
    (*env)->ReleaseStringChars(env, text, chars);
    (*env)->DeleteLocalRef(env, text);
    jstring result = (*env)->NewString(env, decoded, count);
    MemFree(decoded);
    return result;
}

// What a conversion looks up before it decodes. One array's conversion keeps
// it from element to element: no Java code runs between them, so none of it
// can change there. A single string looks everything up afresh.
struct PlatformDecoding {
    bool perArray;
    bool encodingKnown;
    jstring encoding;
    bool supportKnown;
    bool supported;
    jclass stringClass;
    jmethodID constructor;
};

static bool PlatformEncodingSupported(JNIEnv *env, const PlatformDecoding *decoding)
{
    // Asked about a null name the JVM only builds an exception that is cleared.
    if (decoding->perArray && decoding->encoding == nullptr)
        return false;
    return isEncodingSupported(env, decoding->encoding) != JNI_FALSE;
}

// The bytes of s in a Java array, or null with nothing pending.
static jbyteArray PlatformBytes(JNIEnv *env, const char *s)
{
    jsize length = static_cast<jsize>(strlen(s));
    jbyteArray bytes = (*env)->NewByteArray(env, length);
    (*env)->ExceptionClear(env);
    if (bytes == nullptr)
        return nullptr;
    (*env)->SetByteArrayRegion(env, bytes, 0, length, reinterpret_cast<const jbyte *>(s));
    if ((*env)->ExceptionOccurred(env)) {
        (*env)->DeleteLocalRef(env, bytes);
        return nullptr;
    }
    return bytes;
}

// The String constructor from bytes, with the charset's name when named.
static bool FindStringConstructor(JNIEnv *env, PlatformDecoding *decoding, bool named)
{
    if (decoding->constructor != nullptr)
        return true;
    jclass stringClass = (*env)->FindClass(env, "java/lang/String");
    if (stringClass == nullptr)
        return false;
    (*env)->ExceptionClear(env);
    jmethodID constructor =
        (*env)->GetMethodID(env, stringClass, "<init>", named ? "([BLjava/lang/String;)V" : "([B)V");
    if (constructor == nullptr)
        return false;
    (*env)->ExceptionClear(env);
    decoding->stringClass = stringClass;
    decoding->constructor = constructor;
    return true;
}

static jstring DecodePlatformString(JNIEnv *env, const char *s, int mode, PlatformDecoding *decoding)
{
    if (s == nullptr)
        return nullptr;
    if (mode == ARGENC_UTF8)
        return (*env)->NewStringUTF(env, s);
    if (mode == ARGENC_LATIN)
        return NewEncodedString(env, s, "ISO8859_1");

    if (!decoding->encodingKnown) {
        decoding->encoding = getPlatformEncoding(env);
        decoding->encodingKnown = decoding->perArray;
    }
    jbyteArray bytes = PlatformBytes(env, s);
    if (bytes == nullptr)
        return nullptr;

    // Without a supported platform encoding the JVM's default charset decodes.
    if (!decoding->supportKnown) {
        decoding->supported = PlatformEncodingSupported(env, decoding);
        decoding->supportKnown = decoding->perArray;
    }
    bool named = decoding->supported;
    if (!FindStringConstructor(env, decoding, named))
        return nullptr;
    jclass stringClass = decoding->stringClass;
    jmethodID constructor = decoding->constructor;
    jstring result = named ? static_cast<jstring>(
                                 (*env)->NewObject(env, stringClass, constructor, bytes, decoding->encoding))
                           : static_cast<jstring>((*env)->NewObject(env, stringClass, constructor, bytes));
    (*env)->DeleteLocalRef(env, bytes);
    if (!decoding->perArray) {
        (*env)->DeleteLocalRef(env, stringClass);
        decoding->stringClass = nullptr;
        decoding->constructor = nullptr;
    }

    if (mode == ARGENC_ESCAPES)
        return NewEscapeString(env, result);
    return result;
}

jstring NewPlatformString(JNIEnv *env, const char *s, int mode)
{
    PlatformDecoding single = {};
    return DecodePlatformString(env, s, mode, &single);
}

jobjectArray NewPlatformStringArray(JNIEnv *env, char **strings, int count)
{
    jclass stringClass = (*env)->FindClass(env, "java/lang/String");
    if (stringClass == nullptr)
        return nullptr;
    jobjectArray array = (*env)->NewObjectArray(env, count, stringClass, nullptr);
    if (array == nullptr)
        return nullptr;
    PlatformDecoding decoding = {};
    decoding.perArray = true;
    for (int i = 0; i < count; i++) {
        jstring element = DecodePlatformString(env, strings[i], ArgEncoding, &decoding);
        if (element == nullptr)
            return nullptr;
        (*env)->SetObjectArrayElement(env, array, i, element);
        // Many arguments must not fill the JVM's local-reference table.
        (*env)->DeleteLocalRef(env, element);
        // A slot left empty would reach main as a null argument.
        if ((*env)->ExceptionOccurred(env))
            return nullptr;
    }
    if (decoding.stringClass != nullptr)
        (*env)->DeleteLocalRef(env, decoding.stringClass);
    return array;
}

// ---- the main class ----------------------------------------------------------------

jclass LoadClass(JNIEnv *env, const char *name, bool convert)
{
    uint64_t start = TimingStart();
    size_t length = strlen(name);
    // One 16-bit unit per byte at most, three bytes of modified UTF-8 per unit.
    size_t size = length * 3 + 1;
    char *buffer = static_cast<char *>(MemAlloc(size));
    memcpy(buffer, name, length + 1);

    if (convert) {
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++) {
            if (*p < 0x80 && *p != '\\')
                continue;
            jstring converted = NewPlatformString(env, name, ArgEncoding);
            if (converted != nullptr) {
                const char *utf = (*env)->GetStringUTFChars(env, converted, nullptr);
                if (utf != nullptr) {
                    size_t utfLength = strlen(utf);
                    if (utfLength >= size)
                        utfLength = size - 1;
                    memcpy(buffer, utf, utfLength);
                    buffer[utfLength] = '\0';
                    (*env)->ReleaseStringUTFChars(env, converted, utf);
                }
                (*env)->DeleteLocalRef(env, converted);
            }
            break;
        }
    }

    for (char *p = buffer; *p != '\0'; p++)
        if (*p == '.')
            *p = '/';

    jclass cls = (*env)->FindClass(env, buffer);
    MemFree(buffer);
    if ((*env)->ExceptionOccurred(env)) {
        ReportExceptionDescription(env);
        return nullptr;
    }
    TraceTiming("load main class", start);
    TraceLauncher("----_JAVA_LAUNCHER_DEBUG----\n");
    return cls;
}

jstring GetMainClassName(JNIEnv *env, const char *jarPath)
{
    jclass jarFileClass = (*env)->FindClass(env, "java/util/jar/JarFile");
    if (jarFileClass == nullptr)
        return nullptr;
    jmethodID constructor = (*env)->GetMethodID(env, jarFileClass, "<init>", "(Ljava/lang/String;)V");
    if (constructor == nullptr)
        return nullptr;
    jstring path = NewPlatformString(env, jarPath, ArgEncoding);
    if (path == nullptr)
        return nullptr;
    jobject jarFile = (*env)->NewObject(env, jarFileClass, constructor, path);
    if (jarFile == nullptr)
        return nullptr;

    jmethodID getManifest = (*env)->GetMethodID(env, jarFileClass, "getManifest", "()Ljava/util/jar/Manifest;");
    if (getManifest == nullptr)
        return nullptr;
    jobject manifest = (*env)->CallObjectMethod(env, jarFile, getManifest);
    if (manifest == nullptr)
        return nullptr;

    jclass manifestClass = (*env)->GetObjectClass(env, manifest);
    if (manifestClass == nullptr)
        return nullptr;
    jmethodID getMainAttributes =
        (*env)->GetMethodID(env, manifestClass, "getMainAttributes", "()Ljava/util/jar/Attributes;");
    if (getMainAttributes == nullptr)
        return nullptr;
    jobject attributes = (*env)->CallObjectMethod(env, manifest, getMainAttributes);
    if (attributes == nullptr)
        return nullptr;

    jclass attributesClass = (*env)->GetObjectClass(env, attributes);
    if (attributesClass == nullptr)
        return nullptr;
    jmethodID getValue =
        (*env)->GetMethodID(env, attributesClass, "getValue", "(Ljava/lang/String;)Ljava/lang/String;");
    if (getValue == nullptr)
        return nullptr;
    jstring key = NewPlatformString(env, "Main-Class", ArgEncoding);
    if (key == nullptr)
        return nullptr;
    return static_cast<jstring>((*env)->CallObjectMethod(env, attributes, getValue, key));
}

// ---- the message catalogue ----------------------------------------------------------

// Reads one catalogue value, resolving \n, "\ " and continuations; with a null
// out it only counts the units. The catalogue text ends in three terminators,
// so a continuation at its very end stops there.
static int UnescapeValue(const char *text, jchar *out)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    int count = 0;
    auto emit = [&](jchar unit) {
        if (out != nullptr)
            out[count] = unit;
        count++;
    };
    while (*p != 0) {
        if (p[0] == '\\' && p[1] == 'n') {
            emit('\n');
            p += 2;
        } else if (p[0] == '\\' && p[1] == ' ') {
            emit(' ');
            p += 2;
        } else if (p[0] == '\\' && p[1] == 0) {
            p += 2;
            if (*p == 0)
                p++; // the LF of a CR LF ending
        } else {
            emit(*p);
            p++;
        }
    }
    return count;
}

jchar *strEscape(const char *text)
{
    int count = UnescapeValue(text, nullptr);
    jchar *result = static_cast<jchar *>(MemAlloc((count + 1) * sizeof(jchar)));
    UnescapeValue(text, result);
    result[count] = 0;
    doEscape(result, result, count + 1);
    return result;
}

// Behind the catalogue's text: a value that ends in a backslash, then the
// NUL of its line and the LF of a CR LF, still stops at the third.
static const size_t CATALOGUE_TERMINATORS = 3;

jchar *getMessage(const char *key)
{
    char path[MAXPATHLEN];
    if (GetMessageFile(path, sizeof(path)) == nullptr)
        return nullptr;
    FILE *file = OpenRegularFile(path);
    if (file == nullptr)
        return nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size <= 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return nullptr;
    }

    char *text = static_cast<char *>(MemAlloc(static_cast<size_t>(size) + CATALOGUE_TERMINATORS));
    size_t length = fread(text, 1, static_cast<size_t>(size), file);
    memset(text + length, 0, CATALOGUE_TERMINATORS);
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\t')
            text[i] = ' ';
        else if (text[i] == '\r' || text[i] == '\n')
            text[i] = '\0';
    }

    size_t keyLength = strlen(key);
    jchar *result = nullptr;
    const char *end = text + length;
    for (const char *line = text; line < end; line += strlen(line) + 1) {
        const char *p = line;
        while (*p == ' ')
            p++;
        if (strncmp(p, key, keyLength) != 0 || (p[keyLength] != ' ' && p[keyLength] != '='))
            continue;
        p += keyLength;
        while (*p == ' ')
            p++;
        if (*p == '=')
            p++;
        while (*p == ' ')
            p++;
        result = strEscape(p);
        break;
    }

    fclose(file);
    MemFree(text);
    return result;
}

// ---- message formatting ----------------------------------------------------------------

void *MemAlloc(size_t size)
{
    void *block = malloc(size);
    if (block == nullptr)
        LauncherFatal(EXIT_LAUNCHER_ERROR, "malloc: %s", strerror(errno));
    return block;
}

void MemFree(void *block)
{
    free(block);
}

int jcharlen(const jchar *text)
{
    if (text == nullptr)
        return 0;
    int length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

jchar *c2jc(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = strlen(text);
    jchar *result = static_cast<jchar *>(MemAlloc((length + 1) * sizeof(jchar)));
    for (size_t i = 0; i <= length; i++)
        result[i] = static_cast<unsigned char>(text[i]);
    return result;
}

jchar *subMessage(const jchar *format, const jchar *arg1, const jchar *arg2, int *length)
{
    int percents = 0;
    int formatLength = jcharlen(format);
    for (int i = 0; i < formatLength; i++)
        if (format[i] == '%')
            percents++;
    int length1 = jcharlen(arg1);
    int length2 = jcharlen(arg2);
    size_t units = static_cast<size_t>(percents) * (length1 + length2) + formatLength + 1;
    jchar *result = static_cast<jchar *>(MemAlloc(units * sizeof(jchar)));

    int out = 0;
    auto copy = [&](const jchar *arg, int argLength) {
        for (int k = 0; k < argLength; k++)
            result[out++] = arg[k];
    };
    const jchar *p = format;
    while (*p != 0) {
        if (*p != '%') {
            result[out++] = *p++;
            continue;
        }
        jchar next = p[1];
        if (next == '1') {
            copy(arg1, length1);
            p += 2;
        } else if (next == '2') {
            copy(arg2, length2);
            p += 2;
        } else if (next == '%') {
            result[out++] = '%';
            p += 2;
        } else if (next == 0) {
            result[out++] = '%';
            p += 1;
        } else {
            result[out++] = p[0];
            result[out++] = p[1];
            p += 2;
        }
    }
    result[out] = 0;
    if (length != nullptr)
        *length = out;
    return result;
}

// The text shown for a key that the catalogue lacks.
static jchar *FallbackPattern(const char *key, bool withArguments)
{
    static const char argumentsAfterKey[] = ": %1 %2";
    static const char argumentsAtEnd[] = " - %1 %2";
    size_t size = strlen(key) + strlen(argumentsAfterKey) + sizeof(argumentsAtEnd);
    char *pattern = static_cast<char *>(MemAlloc(size));
    snprintf(pattern, size, "%s%s", key, withArguments ? argumentsAfterKey : "");
    for (char *p = pattern; *p != '\0'; p++)
        if (*p == '.')
            *p = ' ';
    size_t used = strlen(pattern);
    snprintf(pattern + used, size - used, "%s", withArguments ? argumentsAtEnd : ".");
    jchar *result = c2jc(pattern);
    MemFree(pattern);
    return result;
}

bool showMessage(FILE *stream, const char *key, jchar *arg1, jchar *arg2, bool quiet)
{
    jchar *pattern = getMessage(key);
    if (pattern == nullptr) {
        if (quiet) {
            MemFree(arg1);
            MemFree(arg2);
            return false;
        }
        pattern = FallbackPattern(key, arg1 != nullptr);
    }
    int count = 0;
    jchar *message = subMessage(pattern, arg1, arg2, &count);
    MemFree(pattern);
    ShowUnicode(stream, message, count);
    fputc('\n', stream);
    fflush(stream);
    MemFree(message);
    MemFree(arg1);
    MemFree(arg2);
    return true;
}

// ---- splash screen --------------------------------------------------------------------

void ShowSplashScreen(void)
{
    const char *jar = getenv("_JAVA_SPLASH_JAR");
    const char *file = getenv("_JAVA_SPLASH_FILE");

    if (jar != nullptr) {
        // Without an entry name there is nothing to extract.
        int size = 0;
        void *image = file != nullptr ? JLI_JarUnpackFile(jar, file, &size) : nullptr;
        if (image != nullptr) {
            DoSplashInit();
            DoSplashLoadMemory(image, size);
            JLI_MemFree(image);
        }
    } else if (file != nullptr) {
        DoSplashInit();
        DoSplashLoadFile(file);
    } else {
        return;
    }
    DoSplashSetFileJarName(file, jar);
}
