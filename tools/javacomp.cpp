// javacomp: compiles Java sources with the compiler classes of a JVM library,
// called through JNI, so that the build needs no Java command-line program.
//
//   javacomp [--jvm <libjvm.so>] [-J<vm option>]... <compiler arguments>...
//   javacomp [--jvm <libjvm.so>] [-J<vm option>]... --run <class path> <class>[#<method>] [args]...
//
// The first form exits with the compiler's own result (0 when the sources
// compiled). The second, to try out a jar by hand, runs <class>.main(String[])
// with the given class path, or the static no-argument void <method> when one
// is named (tev.misc.Version#print); it exits 0 when the method returned and 1
// when it threw (after the JVM has described the exception); System.exit ends
// it at once.
// Either form exits with kJniFailure, after a line on standard error, when the
// JVM cannot be loaded, created or asked for what it needs.
#include "jni_decls.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kJniFailure = 70;
// javac recurses deeply on nested expressions; the primordial thread's stack
// is also not one the JVM likes to run Java code on.
constexpr size_t kWorkerStack = 16u << 20;

struct Request {
    std::string jvmPath;
    std::vector<std::string> vmOptions;
    bool run = false;
    std::string classPath;   // --run only
    std::string target;      // --run only: class, or class#method
    std::vector<std::string> args;
    int status = kJniFailure;
};

void fail(const char *what, const char *detail = nullptr)
{
    if (detail)
        fprintf(stderr, "javacomp: %s: %s\n", what, detail);
    else
        fprintf(stderr, "javacomp: %s\n", what);
}

// A failed JNI call leaves its exception pending; show it before giving up.
bool check(JNIEnv *env, const void *result, const char *what)
{
    if (result && !(*env)->ExceptionOccurred(env))
        return true;
    if ((*env)->ExceptionOccurred(env))
        (*env)->ExceptionDescribe(env);
    fail(what);
    return false;
}

jobjectArray newStringArray(JNIEnv *env, const std::vector<std::string> &items)
{
    jclass stringClass = (*env)->FindClass(env, "java/lang/String");
    if (!check(env, stringClass, "cannot find java.lang.String"))
        return nullptr;
    jobjectArray array = (*env)->NewObjectArray(env, static_cast<jsize>(items.size()), stringClass, nullptr);
    if (!check(env, array, "cannot allocate the argument array"))
        return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        jstring s = (*env)->NewStringUTF(env, items[i].c_str());
        if (!check(env, s, "cannot convert an argument"))
            return nullptr;
        (*env)->SetObjectArrayElement(env, array, static_cast<jsize>(i), s);
        (*env)->DeleteLocalRef(env, s);
    }
    return array;
}

int compile(JNIEnv *env, const std::vector<std::string> &args)
{
    jclass provider = (*env)->FindClass(env, "javax/tools/ToolProvider");
    if (!check(env, provider, "cannot find javax.tools.ToolProvider"))
        return kJniFailure;
    jmethodID get = (*env)->GetStaticMethodID(env, provider, "getSystemJavaCompiler", "()Ljavax/tools/JavaCompiler;");
    if (!check(env, get, "cannot find ToolProvider.getSystemJavaCompiler"))
        return kJniFailure;
    jobject compiler = (*env)->CallStaticObjectMethod(env, provider, get);
    if (!check(env, compiler, "this runtime has no Java compiler (module jdk.compiler)"))
        return kJniFailure;
    jclass tool = (*env)->FindClass(env, "javax/tools/Tool");
    if (!check(env, tool, "cannot find javax.tools.Tool"))
        return kJniFailure;
    jmethodID run = (*env)->GetMethodID(env, tool, "run",
        "(Ljava/io/InputStream;Ljava/io/OutputStream;Ljava/io/OutputStream;[Ljava/lang/String;)I");
    if (!check(env, run, "cannot find Tool.run"))
        return kJniFailure;
    jobjectArray argv = newStringArray(env, args);
    if (!argv)
        return kJniFailure;
    // Null streams: the compiler writes to the JVM's standard streams.
    jint result = (*env)->CallIntMethod(env, compiler, run, static_cast<jobject>(nullptr),
                                        static_cast<jobject>(nullptr), static_cast<jobject>(nullptr), argv);
    if ((*env)->ExceptionOccurred(env)) {
        (*env)->ExceptionDescribe(env);
        fail("the compiler threw");
        return kJniFailure;
    }
    return result;
}

int runMain(JNIEnv *env, const std::string &target, const std::vector<std::string> &args)
{
    size_t hash = target.find('#');
    std::string internal = target.substr(0, hash);
    for (char &c : internal)
        if (c == '.')
            c = '/';
    jclass cls = (*env)->FindClass(env, internal.c_str());
    if (!check(env, cls, "cannot find the class"))
        return kJniFailure;
    if (hash != std::string::npos) {
        jmethodID method = (*env)->GetStaticMethodID(env, cls, target.c_str() + hash + 1, "()V");
        if (!check(env, method, "the class has no such static void method without arguments"))
            return kJniFailure;
        (*env)->CallStaticVoidMethod(env, cls, method);
    } else {
        jmethodID main = (*env)->GetStaticMethodID(env, cls, "main", "([Ljava/lang/String;)V");
        if (!check(env, main, "the class has no static main(String[])"))
            return kJniFailure;
        jobjectArray argv = newStringArray(env, args);
        if (!argv)
            return kJniFailure;
        (*env)->CallStaticVoidMethod(env, cls, main, argv);
    }
    if ((*env)->ExceptionOccurred(env)) {
        (*env)->ExceptionDescribe(env);
        return 1;
    }
    return 0;
}

void *work(void *p)
{
    Request &req = *static_cast<Request *>(p);
    void *lib = dlopen(req.jvmPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        fail("cannot load the JVM library", dlerror());
        return nullptr;
    }
    auto create = reinterpret_cast<CreateJavaVM_t>(dlsym(lib, "JNI_CreateJavaVM"));
    if (!create) {
        fail("the JVM library has no JNI_CreateJavaVM", req.jvmPath.c_str());
        return nullptr;
    }

    // Fast start-up matters more than peak speed for a run of a second or two.
    std::vector<std::string> texts = {"-Xshare:auto", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC",
                                      "-XX:-UsePerfData"};
    if (req.run)
        texts.push_back("-Djava.class.path=" + req.classPath);
    texts.insert(texts.end(), req.vmOptions.begin(), req.vmOptions.end());
    std::vector<JavaVMOption> options;
    for (std::string &t : texts)
        options.push_back(JavaVMOption{t.data(), nullptr});

    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_2;
    initArgs.nOptions = static_cast<jint>(options.size());
    initArgs.options = options.data();
    initArgs.ignoreUnrecognized = JNI_FALSE;

    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    jint rc = create(&vm, reinterpret_cast<void **>(&env), &initArgs);
    if (rc != JNI_OK) {
        char detail[32];
        snprintf(detail, sizeof detail, "result %d", static_cast<int>(rc));
        fail("cannot create the Java virtual machine", detail);
        return nullptr;
    }

    req.status = req.run ? runMain(env, req.target, req.args) : compile(env, req.args);
    (*vm)->DetachCurrentThread(vm);
    (*vm)->DestroyJavaVM(vm);
    return nullptr;
}

int usage()
{
    fputs("usage: javacomp [--jvm <libjvm.so>] [-J<vm option>]... <compiler arguments>...\n"
          "       javacomp [--jvm <libjvm.so>] [-J<vm option>]... --run <class path> <class>[#<method>] [args]...\n",
          stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Request req;
#ifdef JAVACOMP_DEFAULT_JVM
    req.jvmPath = JAVACOMP_DEFAULT_JVM;
#endif
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--jvm") == 0 && i + 1 < argc)
            req.jvmPath = argv[++i];
        else if (strncmp(argv[i], "-J", 2) == 0 && argv[i][2] != '\0')
            req.vmOptions.push_back(argv[i] + 2);
        else
            break;
    }
    if (i < argc && strcmp(argv[i], "--run") == 0) {
        if (argc - i < 3)
            return usage();
        req.run = true;
        req.classPath = argv[i + 1];
        req.target = argv[i + 2];
        i += 3;
    }
    req.args.assign(argv + i, argv + argc);
    if (req.jvmPath.empty() || (!req.run && req.args.empty()))
        return usage();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_t worker;
    if (pthread_create(&worker, &attr, work, &req) == 0)
        pthread_join(worker, nullptr);
    else
        work(&req);
    pthread_attr_destroy(&attr);
    fflush(stdout);
    return req.status;
}
