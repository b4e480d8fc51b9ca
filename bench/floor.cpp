// The least that any host of the tool must do, to measure the launcher
// against: load the JVM library, create the JVM with the launcher's options
// on a thread of the launcher's stack size, find the main class, call its
// main with the tool's arguments, destroy the JVM. Nothing is looked up,
// converted or checked beyond that.
//
//   floor LIBJVM STACK CLASS [OPTION...] -- [ARG...]
//       STACK: the runner thread's stack size in bytes, 0 for the default;
//       CLASS: slashed name. The option @command stands for the launcher's
//       command-line property (the class, dotted, and the arguments), @pid
//       for its process-id property: the first can outgrow what one exec
//       argument may hold, the second is known only here.
//   floor --bytes LIBJVM STACK CLASS [OPTION...] -- [ARG...]
//       the same, but each argument becomes a String made from its bytes by
//       String(byte[]): the strings the launcher hands over when the JVM
//       names no platform encoding, built the cheapest way JNI allows.
//   floor --default-stack LIBJVM
//       prints the stack size that the library suggests (a 1.1 record),
//       which is the one the launcher would choose.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jni_decls.h"

namespace {

constexpr int kMaxOptions = 64;

struct Host {
    CreateJavaVM_t create;
    const char *className;
    JavaVMOption options[kMaxOptions];
    int optionCount;
    char **args;
    int argCount;
    bool fromBytes;
    int status;
};

void *LoadLibrary(const char *path)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr)
        fprintf(stderr, "floor: %s\n", dlerror());
    return library;
}

// "-Dtev.java.command=" with the dotted class name and the arguments.
char *CommandOption(const char *className, char **args, int count)
{
    static const char prefix[] = "-Dtev.java.command=";
    size_t size = sizeof prefix + strlen(className);
    for (int i = 0; i < count; i++)
        size += strlen(args[i]) + 1;
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr)
        return nullptr;
    char *out = text;
    memcpy(out, prefix, sizeof prefix - 1);
    out += sizeof prefix - 1;
    for (const char *p = className; *p != '\0'; p++)
        *out++ = *p == '/' ? '.' : *p;
    for (int i = 0; i < count; i++) {
        *out++ = ' ';
        size_t length = strlen(args[i]);
        memcpy(out, args[i], length);
        out += length;
    }
    *out = '\0';
    return text;
}

jstring StringFromBytes(JNIEnv *env, jclass stringClass, jmethodID constructor, const char *text)
{
    jsize length = static_cast<jsize>(strlen(text));
    jbyteArray bytes = (*env)->NewByteArray(env, length);
    if (bytes == nullptr)
        return nullptr;
    (*env)->SetByteArrayRegion(env, bytes, 0, length, reinterpret_cast<const jbyte *>(text));
    jstring result = static_cast<jstring>((*env)->NewObject(env, stringClass, constructor, bytes));
    (*env)->DeleteLocalRef(env, bytes);
    return result;
}

// The String[] for main, from the bytes or as modified UTF-8; null on the
// first failure.
jobjectArray MainArguments(JNIEnv *env, const Host *host)
{
    jclass stringClass = (*env)->FindClass(env, "java/lang/String");
    if (stringClass == nullptr)
        return nullptr;
    jobjectArray array = (*env)->NewObjectArray(env, host->argCount, stringClass, nullptr);
    if (array == nullptr)
        return nullptr;
    jmethodID fromBytes = host->fromBytes ? (*env)->GetMethodID(env, stringClass, "<init>", "([B)V") : nullptr;
    if (host->fromBytes && fromBytes == nullptr)
        return nullptr;
    for (int i = 0; i < host->argCount; i++) {
        jstring element = host->fromBytes ? StringFromBytes(env, stringClass, fromBytes, host->args[i])
                                          : (*env)->NewStringUTF(env, host->args[i]);
        if (element == nullptr)
            return nullptr;
        (*env)->SetObjectArrayElement(env, array, i, element);
        (*env)->DeleteLocalRef(env, element);
    }
    return array;
}

void *Run(void *argument)
{
    Host *host = static_cast<Host *>(argument);
    JavaVMInitArgs initArgs;
    memset(&initArgs, 0, sizeof initArgs);
    initArgs.version = JNI_VERSION_1_2;
    initArgs.nOptions = host->optionCount;
    initArgs.options = host->options;
    initArgs.ignoreUnrecognized = JNI_FALSE;

    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    if (host->create(&vm, reinterpret_cast<void **>(&env), &initArgs) != JNI_OK) {
        fputs("floor: no JVM\n", stderr);
        return nullptr;
    }
    jclass mainClass = (*env)->FindClass(env, host->className);
    jmethodID mainID = mainClass != nullptr
                           ? (*env)->GetStaticMethodID(env, mainClass, "main", "([Ljava/lang/String;)V")
                           : nullptr;
    jobjectArray array = mainID != nullptr ? MainArguments(env, host) : nullptr;
    if (array != nullptr) {
        (*env)->CallStaticVoidMethod(env, mainClass, mainID, array);
        host->status = (*env)->ExceptionOccurred(env) != nullptr ? 10 : 0;
    }
    if ((*env)->ExceptionOccurred(env) != nullptr)
        (*env)->ExceptionDescribe(env);
    (*vm)->DestroyJavaVM(vm);
    return nullptr;
}

int PrintDefaultStack(const char *path)
{
    void *library = LoadLibrary(path);
    if (library == nullptr)
        return 1;
    auto defaults =
        reinterpret_cast<GetDefaultJavaVMInitArgs_t>(dlsym(library, "JNI_GetDefaultJavaVMInitArgs"));
    if (defaults == nullptr)
        return 1;
    JDK1_1InitArgs args;
    memset(&args, 0, sizeof args);
    args.version = JNI_VERSION_1_1;
    defaults(&args);
    printf("%d\n", args.javaStackSize > 0 ? args.javaStackSize : 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--default-stack") == 0)
        return PrintDefaultStack(argv[2]);
    static Host host;
    if (argc > 1 && strcmp(argv[1], "--bytes") == 0) {
        host.fromBytes = true;
        argv[1] = argv[0];
        argv++;
        argc--;
    }
    if (argc < 5) {
        fputs("usage: floor [--bytes] LIBJVM STACK CLASS [OPTION...] -- [ARG...]\n", stderr);
        return 2;
    }

    host.className = argv[3];
    host.status = 1;
    int end = 4;
    while (end < argc && strcmp(argv[end], "--") != 0)
        end++;
    host.args = argv + (end < argc ? end + 1 : end);
    host.argCount = argc - (end < argc ? end + 1 : end);
    if (end - 4 > kMaxOptions) {
        fputs("floor: too many options\n", stderr);
        return 2;
    }

    char pidOption[64];
    snprintf(pidOption, sizeof pidOption, "-Dtev.java.launcher.pid=%d", static_cast<int>(getpid()));
    for (int i = 4; i < end; i++) {
        char *option = argv[i];
        if (strcmp(option, "@command") == 0)
            option = CommandOption(host.className, host.args, host.argCount);
        else if (strcmp(option, "@pid") == 0)
            option = pidOption;
        if (option == nullptr)
            return 1;
        host.options[host.optionCount++].optionString = option;
    }

    void *library = LoadLibrary(argv[1]);
    if (library == nullptr)
        return 6;
    host.create = reinterpret_cast<CreateJavaVM_t>(dlsym(library, "JNI_CreateJavaVM"));
    if (host.create == nullptr)
        return 6;

    long long stack = atoll(argv[2]);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack > 0)
        pthread_attr_setstacksize(&attr, static_cast<size_t>(stack));
    pthread_t thread;
    if (pthread_create(&thread, &attr, Run, &host) != 0)
        Run(&host);
    else
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return host.status;
}
