// The JNI function table, the invocation interface and the two creation
// entry points of the test JVM. Every function checks how it is called and
// reports what the launcher got wrong as a misuse in the record.
#include <alloca.h>
#include <dlfcn.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "testvm.h"

namespace {

// Creation moves the state to VM_ATTACHED, a successful detach to VM_DETACHED, and DestroyJavaVM
// takes either of those to VM_DESTROYED. A detached VM still exists, so a second creation is
// refused until it is destroyed; after that a new one may start.
enum VmState { VM_NONE, VM_ATTACHED, VM_DETACHED, VM_DESTROYED };

// Starts as VM_NONE, because that enumerator is 0 and this is zero-initialized static storage.
VmState vmState;
// The kernel's thread id of the last successful creation. It means something only once a VM has
// been created, so Enter compares it only in state VM_ATTACHED.
pid_t creatorThread;
// Keeps the atexit handler to one registration per process, even when a VM is created again after
// a destroy.
bool exitHookSet;

// Both tables are defined below the functions they point at, but the holders need their addresses
// here.
extern const JNINativeInterface functions;
extern const JNIInvokeInterface invocation;
// The launcher receives the address of this variable, not of the table. That address is the
// identity Enter checks, and vmHolder plays the same part for the invocation functions.
JNIEnv envHolder = &functions;
JavaVM vmHolder = &invocation;

// The result completes a message of the form "GetVersion: called after DestroyJavaVM". The callers
// ask only in a state they have found to be wrong, so VM_ATTACHED needs no text.
const char *StateText(VmState state)
{
    switch (state) {
    case VM_NONE:
        return "before the VM was created";
    case VM_DETACHED:
        return "after DetachCurrentThread";
    case VM_DESTROYED:
        return "after DestroyJavaVM";
    case VM_ATTACHED:
        break;
    }
    return "";
}

// The calling thread's id, asked of the kernel once per thread: every JNI
// call checks it, and a run may make millions of calls.
static pid_t CurrentThread(void)
{
    // Zero stands for "not asked yet"; the kernel gives no thread the id 0.
    static __thread pid_t self;
    if (self == 0)
        self = gettid();
    return self;
}

// The start of every JNI function. Only the functions that JNI allows with
// an exception pending pass `pendingAllowed`.
void Enter(JNIEnv *env, const char *function, bool pendingAllowed = false)
{
    // Nothing here stops the caller: each finding is recorded and the JNI function then carries
    // on. A function must therefore still check its own handles and arguments after Enter.
    if (env != &envHolder)
        RecordMisuse("%s: not this VM's JNIEnv", function);
    if (vmState != VM_ATTACHED)
        RecordMisuse("%s: called %s", function, StateText(vmState));
    else if (CurrentThread() != creatorThread)
        RecordMisuse("%s: called from a thread the VM did not attach", function);
    // A call made with an exception pending goes under its own key, "pendingcall", with the
    // exception's description, rather than into the misuse list.
    if (!pendingAllowed && heap.pending != nullptr) {
        Text line = {};
        TextAppendf(&line, "%s with ", function);
        AppendDescription(&line, heap.pending);
        TextAppendZ(&line, " pending");
        RecordBytes("pendingcall", line.data, line.length);
        TextFree(&line);
    }
}

// Turns a jclass into the class it stands for through the mirror object's mirrorOf, the reverse of
// the mirror reference FindClass returns. Null and wrong kinds are reported here, so a caller that
// gets nullptr just gives up without a second report.
TvClass *ClassOf(jclass handle, const char *function)
{
    TvObject *object = Deref(handle, function);
    if (object == nullptr) {
        RecordMisuse("%s: null class", function);
        return nullptr;
    }
    if (object->kind != KIND_CLASS) {
        RecordMisuse("%s: not a class", function);
        return nullptr;
    }
    return object->mirrorOf;
}

// A method ID is the plain address of a TvMethod, as LookupMethodID hands it out. The pointer goes
// through IsOurMethod before this code reads any field through it.
const TvMethod *MethodOf(jmethodID id, const char *function)
{
    const TvMethod *method = reinterpret_cast<const TvMethod *>(id);
    if (!IsOurMethod(method)) {
        RecordMisuse("%s: not a method ID of this VM", function);
        return nullptr;
    }
    return method;
}

// Returns nullptr both for a null handle, which is not reported here, and for an object of another
// kind, which is. The callers treat the two alike and raise NullPointerException.
TvObject *StringOf(jstring handle, const char *function)
{
    TvObject *object = Deref(handle, function);
    if (object != nullptr && object->kind != KIND_STRING) {
        RecordMisuse("%s: not a string", function);
        return nullptr;
    }
    return object;
}

// Needs a pending exception, which both callers check first, and leaves it pending for them to
// clear afterwards. The record gets the bare description, while the descriptor gets it with the
// "Exception in thread" prefix and a newline, built as one line before it is written.
void Describe(int fd, const char *recordKey)
{
    Text description = {};
    AppendDescription(&description, heap.pending);
    RecordBytes(recordKey, description.data, description.length);
    Text line = {};
    TextAppendZ(&line, "Exception in thread \"main\" ");
    TextAppend(&line, description.data, description.length);
    TextAppend(&line, "\n", 1);
    WriteAll(fd, line.data, line.length);
    TextFree(&line);
    TextFree(&description);
}

// ---- characters handed out by Get*Chars, checked again on release ----

constexpr uint32_t kUtfCharsMagic = 0x55544638;    // "UTF8"
// Differs from the UTF mark so that characters from GetStringChars passed to
// ReleaseStringUTFChars, or the other way round, are reported.
constexpr uint32_t kUnitCharsMagic = 0x55544631;   // "UTF1"

// The header in front of the characters handed out. Its fields add up to 4 + 4 + 8 = 16 bytes, so
// the characters start 16 bytes into the allocation and stay aligned for jchar.
struct CharsBlock {
    uint32_t magic;
    uint32_t released;
    uint64_t padding;
};

// Copies `size` bytes behind a header and returns the address of the copy, not of the block. The
// extra jchar stays zero from calloc and ends the text: three UTF-16 units take 16 + 6 + 2 = 24
// bytes, the last two zero.
void *NewCharsBlock(uint32_t magic, const void *data, size_t size)
{
    CharsBlock *block = static_cast<CharsBlock *>(calloc(1, sizeof(CharsBlock) + size + sizeof(jchar)));
    if (block == nullptr) {
        fputs("testvm: out of memory\n", stderr);
        abort();
    }
    block->magic = magic;
    memcpy(block + 1, data, size);
    return block + 1;
}

// Blocks are kept after release so that a second release is reported, not a crash.
void ReleaseCharsBlock(const void *chars, uint32_t magic, const char *function)
{
    if (chars == nullptr) {
        RecordMisuse("%s: null characters", function);
        return;
    }
    // Steps back over one header, the reverse of the `block + 1` that NewCharsBlock returned.
    CharsBlock *block = const_cast<CharsBlock *>(static_cast<const CharsBlock *>(chars) - 1);
    if (block->magic != magic)
        RecordMisuse("%s: characters this function did not hand out", function);
    else if (block->released)
        RecordMisuse("%s: characters released twice", function);
    else
        block->released = 1;
}

// ---- arguments of calls ----

constexpr int kMaxArgs = 8;

// `type` points into a longer signature and is not terminated at its end, so the length is
// compared as well: "Ljava/lang/String;" must be exactly 18 characters. Null fits every reference
// type, and types other than the three named here are accepted unchecked.
bool KindFits(const TvObject *object, const char *type, size_t length)
{
    if (object == nullptr)
        return true;
    auto is = [&](const char *name) { return strlen(name) == length && memcmp(type, name, length) == 0; };
    if (is("Ljava/lang/String;"))
        return object->kind == KIND_STRING;
    if (is("[B"))
        return object->kind == KIND_BYTES;
    if (is("[Ljava/lang/String;"))
        return object->kind == KIND_ARRAY;
    return true;
}

// Reads the arguments that `signature` declares; false when one does not fit.
bool ReadArgs(const char *function, const char *signature, va_list *ap, TvValue *out)
{
    // The caller owns va_start and va_end; the list comes by pointer so that reading advances the
    // caller's own list. Arguments must be taken in signature order and with the right width, or
    // every later one would be misread.
    int n = 0;
    bool fits = true;
    // Starts behind the '(' and takes one type per round. For "(I[Ljava/lang/String;)V" the first
    // round reads "I" and the second the whole "[Ljava/lang/String;", which gives two arguments.
    for (const char *p = signature + 1; *p != '\0' && *p != ')'; n++) {
        // A ninth argument has no slot in `out`, whose size is kMaxArgs, so the read ends as a
        // mismatch instead of writing past it.
        if (n == kMaxArgs)
            return false;
        const char *type = p;
        // Passes over all array dimensions and then the element type, up to the ';' of a class
        // name. The type's first character is kept in `type`, so "[I" is read as a reference and
        // not as an int.
        while (*p == '[')
            p++;
        if (*p == 'L')
            p = strchr(p, ';');
        p++;
        if (*type == 'L' || *type == '[') {
            jobject handle = va_arg(*ap, jobject);
            out[n].object = Deref(handle, function);
            if (!KindFits(out[n].object, type, size_t(p - type))) {
                RecordMisuse("%s: argument %d is not a %.*s", function, n + 1, int(p - type), type);
                // The loop goes on after a misfit, so each unsuitable argument of the call gets
                // its own report.
                fits = false;
            }
        } else if (*type == 'J') {
            out[n].j = va_arg(*ap, jlong);
        } else if (*type == 'F' || *type == 'D') {
            // A float passed through an ellipsis arrives as a double, so both types are read the
            // same way.
            out[n].d = va_arg(*ap, double);
        } else {
            // Boolean, byte, char and short are promoted to int when passed through an ellipsis.
            out[n].i = va_arg(*ap, int);
        }
    }
    return fits;
}

// Takes the character behind ')' and folds arrays into 'L', since CallObjectMethod serves both:
// "()[Ljava/lang/String;" gives 'L' and "(I)V" gives 'V'. The signature must contain a ')', which
// is not checked.
char ReturnKind(const char *signature)
{
    char kind = strchr(signature, ')')[1];
    return kind == '[' ? 'L' : kind;
}

// The common part of the Call<Type>Method functions.
bool CallJava(JNIEnv *env, const char *function, jobject target, jmethodID id, bool isStatic, char returnKind,
              va_list *ap, TvValue *result)
{
    // The result is emptied before any early return, because the wrappers for int and boolean read
    // it without looking at the returned bool. A call refused below therefore yields 0 or false.
    Enter(env, function);
    *result = TvValue{};
    const TvMethod *method = MethodOf(id, function);
    if (method == nullptr)
        return false;
    // This mismatch and the wrong return type are recorded, but the call continues. The function
    // that was called, not the method, decides below whether `target` is read as a class or as an
    // object.
    if (method->isStatic != isStatic)
        RecordMisuse("%s: %s is %s", function, method->name, method->isStatic ? "static" : "not static");
    if (ReturnKind(method->signature) != returnKind)
        RecordMisuse("%s: %s%s returns another type", function, method->name, method->signature);
    TvClass *cls = nullptr;
    TvObject *receiver = nullptr;
    if (isStatic) {
        cls = ClassOf(target, function);
        if (cls == nullptr)
            return false;
    } else {
        receiver = Deref(target, function);
        // A null receiver raises a Java exception rather than counting as a misuse; a null class
        // in the static branch is reported by ClassOf.
        if (receiver == nullptr) {
            Raise("java/lang/NullPointerException", nullptr);
            return false;
        }
        cls = receiver->cls;
    }
    // The ID may be a real one of this VM and still belong to another class; calling it on this
    // target ends here.
    if (!HasRole(cls, method->role)) {
        RecordMisuse("%s: %s has no method %s%s", function, cls->name, method->name, method->signature);
        return false;
    }
    // Injection comes after the checks, so misuse is still recorded for a call that is made to
    // fail. The arguments are not read and the method does not run.
    if (FailInjected(function, method->name)) {
        RaiseInjected(function, method->name);
        return false;
    }
    TvValue args[kMaxArgs] = {};
    if (!ReadArgs(function, method->signature, ap, args)) {
        Raise("java/lang/IllegalArgumentException", "argument type mismatch");
        return false;
    }
    *result = InvokeMethod(method, cls, receiver, args);
    // True says that the method was run. It does not look at heap.pending, so a caller must not
    // take it as proof that no exception was raised.
    return true;
}

// ---- static fields: the two System streams ----

struct TvField {
    ClassRole role;
    const char *name;
    const char *signature;
};

// The address of an entry serves as its jfieldID, so the table must stay in place for as long as
// the launcher holds IDs.
const TvField fields[] = {
    {ROLE_SYSTEM, "out", "Ljava/io/PrintStream;"},
    {ROLE_SYSTEM, "err", "Ljava/io/PrintStream;"},
};

// An ID is accepted when its address lies inside the table, which is tested before anything is
// read through it.
const TvField *FieldOf(jfieldID id, const char *function)
{
    const TvField *field = reinterpret_cast<const TvField *>(id);
    if (field < fields || field >= fields + sizeof fields / sizeof fields[0]) {
        RecordMisuse("%s: not a field ID of this VM", function);
        return nullptr;
    }
    return field;
}

const TvField *FindField(const TvClass *cls, const char *name, const char *signature)
{
    // A name listed in config.missing is hidden even though the table has it, and GetStaticFieldID
    // then raises NoSuchFieldError.
    if (ListContains(config.missing, name, false))
        return nullptr;
    for (const TvField &f : fields) {
        if (HasRole(cls, f.role) && strcmp(f.name, name) == 0 && strcmp(f.signature, signature) == 0)
            return &f;
    }
    return nullptr;
}

// ---- the JNI functions ----

jint TvGetVersion(JNIEnv *env)
{
    Enter(env, "GetVersion", true);
    // JNI version 1.6: the major version is in the upper 16 bits and the minor in the lower.
    return 0x00010006;
}

jclass TvFindClass(JNIEnv *env, const char *name)
{
    Enter(env, "FindClass");
    if (name == nullptr) {
        RecordMisuse("FindClass: null name");
        return nullptr;
    }
    // Recorded before the injection and the lookup, so requests that fail show up as well.
    RecordValue("findclass", name);
    if (FailInjected("FindClass", name)) {
        RaiseInjected("FindClass", name);
        return nullptr;
    }
    TvClass *cls = LookupClass(name);
    // A class may exist for the VM's own use and yet be hidden from the launcher. Without
    // `findable` set it fails just like an unknown name.
    if (cls == nullptr || !cls->findable) {
        Raise("java/lang/NoClassDefFoundError", name);
        return nullptr;
    }
    return NewLocalRef(cls->mirror);
}

jobject TvToReflectedMethod(JNIEnv *env, jclass cls, jmethodID id, jboolean isStatic)
{
    Enter(env, "ToReflectedMethod");
    if (ClassOf(cls, "ToReflectedMethod") == nullptr)
        return nullptr;
    const TvMethod *method = MethodOf(id, "ToReflectedMethod");
    if (method == nullptr)
        return nullptr;
    // Any nonzero flag counts as true before the comparison. A wrong flag is recorded, and the
    // Method object is still made.
    if (method->isStatic != (isStatic != JNI_FALSE))
        RecordMisuse("ToReflectedMethod: is-static flag %d for %s", isStatic, method->name);
    if (FailInjected("ToReflectedMethod", method->name)) {
        RaiseInjected("ToReflectedMethod", method->name);
        return nullptr;
    }
    TvObject *reflected = NewObjectOf(LookupClass("java/lang/reflect/Method"), KIND_METHOD);
    reflected->method = method;
    return NewLocalRef(reflected);
}

jint TvThrow(JNIEnv *env, jthrowable handle)
{
    Enter(env, "Throw", true);
    // A null handle or an object that is no throwable is refused with JNI_ERR and leaves
    // heap.pending as it was. A valid throwable replaces whatever was pending.
    TvObject *throwable = Deref(handle, "Throw");
    if (throwable == nullptr || throwable->kind != KIND_THROWABLE) {
        RecordMisuse("Throw: not a throwable");
        return JNI_ERR;
    }
    heap.pending = throwable;
    Text description = {};
    AppendDescription(&description, throwable);
    RecordBytes("throw", description.data, description.length);
    TextFree(&description);
    return JNI_OK;
}

jthrowable TvExceptionOccurred(JNIEnv *env)
{
    Enter(env, "ExceptionOccurred", true);
    // Hands out a new local reference and leaves the exception pending; the caller must still
    // clear it before using most other functions.
    return NewLocalRef(heap.pending);
}

void TvExceptionDescribe(JNIEnv *env)
{
    Enter(env, "ExceptionDescribe", true);
    if (heap.pending == nullptr)
        return;
    // The description is made from heap.pending, so it has to be written before the exception is
    // cleared. As in JNI, describing an exception also clears it.
    Describe(2, "describe");
    heap.pending = nullptr;
}

void TvExceptionClear(JNIEnv *env)
{
    Enter(env, "ExceptionClear", true);
    heap.pending = nullptr;
}

void TvDeleteLocalRef(JNIEnv *env, jobject ref)
{
    Enter(env, "DeleteLocalRef", true);
    DeleteRef(ref);
}

jobject TvNewObject(JNIEnv *env, jclass clsHandle, jmethodID id, ...)
{
    Enter(env, "NewObject");
    TvClass *cls = ClassOf(clsHandle, "NewObject");
    // Both the class and the method ID are looked at before giving up, so one call with two bad
    // arguments gets two reports.
    const TvMethod *method = MethodOf(id, "NewObject");
    if (cls == nullptr || method == nullptr)
        return nullptr;
    // The roles must be equal here, where CallJava asks HasRole: a constructor creates objects of
    // its own class alone.
    if (strcmp(method->name, "<init>") != 0 || method->role != cls->role) {
        RecordMisuse("NewObject: %s%s is not a constructor of %s", method->name, method->signature, cls->name);
        return nullptr;
    }
    if (FailInjected("NewObject", cls->name)) {
        RaiseInjected("NewObject", cls->name);
        return nullptr;
    }
    TvValue args[kMaxArgs] = {};
    va_list ap;
    va_start(ap, id);
    // The outcome is kept in a variable so that va_end runs before either way out of the function.
    bool fits = ReadArgs("NewObject", method->signature, &ap, args);
    va_end(ap);
    if (!fits) {
        Raise("java/lang/IllegalArgumentException", "argument type mismatch");
        return nullptr;
    }
    return NewLocalRef(Construct(method, cls, args));
}

jclass TvGetObjectClass(JNIEnv *env, jobject handle)
{
    Enter(env, "GetObjectClass");
    TvObject *object = Deref(handle, "GetObjectClass");
    if (object == nullptr) {
        RecordMisuse("GetObjectClass: null object");
        return nullptr;
    }
    return NewLocalRef(object->cls->mirror);
}

jboolean TvIsInstanceOf(JNIEnv *env, jobject handle, jclass clsHandle)
{
    Enter(env, "IsInstanceOf");
    TvClass *cls = ClassOf(clsHandle, "IsInstanceOf");
    if (cls == nullptr)
        return JNI_FALSE;
    TvObject *object = Deref(handle, "IsInstanceOf");
    // A null reference is an instance of every class in JNI, so the object's class is looked at
    // only for a non-null object.
    return object == nullptr || IsSubclass(object->cls, cls) ? JNI_TRUE : JNI_FALSE;
}

// Serves both GetMethodID and GetStaticMethodID, with `isStatic` choosing the record key and the
// kind of method searched for. The launcher's request is recorded first, then an injected failure
// may end it, and last comes the real search with its NoSuchMethodError.
jmethodID LookupMethodID(JNIEnv *env, const char *function, jclass clsHandle, const char *name, const char *signature,
                         bool isStatic)
{
    Enter(env, function);
    TvClass *cls = ClassOf(clsHandle, function);
    if (cls == nullptr || name == nullptr || signature == nullptr) {
        // ClassOf has already reported a bad class, so a report is added only when the class was
        // good and a string is missing.
        if (cls != nullptr)
            RecordMisuse("%s: null name or signature", function);
        return nullptr;
    }
    Text lookup = {};
    // Class, name and signature joined, such as "java/lang/System.exit(I)V".
    TextAppendf(&lookup, "%s.%s%s", cls->name, name, signature);
    RecordValue(isStatic ? "staticmethodid" : "methodid", TextZ(&lookup));
    TextFree(&lookup);
    if (FailInjected(function, name)) {
        RaiseInjected(function, name);
        return nullptr;
    }
    const TvMethod *method = FindMethod(cls, name, signature, isStatic);
    if (method == nullptr) {
        Raise("java/lang/NoSuchMethodError", name);
        return nullptr;
    }
    // The table entry's address is the ID that MethodOf later turns back. The const is cast away
    // only to fit the type jmethodID; nothing here writes through it.
    return reinterpret_cast<jmethodID>(const_cast<TvMethod *>(method));
}

jmethodID TvGetMethodID(JNIEnv *env, jclass cls, const char *name, const char *signature)
{
    return LookupMethodID(env, "GetMethodID", cls, name, signature, false);
}

jmethodID TvGetStaticMethodID(JNIEnv *env, jclass cls, const char *name, const char *signature)
{
    return LookupMethodID(env, "GetStaticMethodID", cls, name, signature, true);
}

jobject TvCallObjectMethod(JNIEnv *env, jobject object, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    bool called = CallJava(env, "CallObjectMethod", object, id, false, 'L', &ap, &result);
    va_end(ap);
    // The returned object gets a new local reference, which counts towards the launcher's live
    // references until it is deleted.
    return called ? NewLocalRef(result.object) : nullptr;
}

jint TvCallIntMethod(JNIEnv *env, jobject object, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    CallJava(env, "CallIntMethod", object, id, false, 'I', &ap, &result);
    va_end(ap);
    return result.i;
}

void TvCallVoidMethod(JNIEnv *env, jobject object, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    CallJava(env, "CallVoidMethod", object, id, false, 'V', &ap, &result);
    va_end(ap);
}

jobject TvCallStaticObjectMethod(JNIEnv *env, jclass cls, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    bool called = CallJava(env, "CallStaticObjectMethod", cls, id, true, 'L', &ap, &result);
    va_end(ap);
    return called ? NewLocalRef(result.object) : nullptr;
}

jboolean TvCallStaticBooleanMethod(JNIEnv *env, jclass cls, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    CallJava(env, "CallStaticBooleanMethod", cls, id, true, 'Z', &ap, &result);
    va_end(ap);
    // Any nonzero value is turned into JNI_TRUE, and a refused call leaves 0 and so gives
    // JNI_FALSE.
    return result.i != 0 ? JNI_TRUE : JNI_FALSE;
}

jint TvCallStaticIntMethod(JNIEnv *env, jclass cls, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    CallJava(env, "CallStaticIntMethod", cls, id, true, 'I', &ap, &result);
    va_end(ap);
    return result.i;
}

void TvCallStaticVoidMethod(JNIEnv *env, jclass cls, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    CallJava(env, "CallStaticVoidMethod", cls, id, true, 'V', &ap, &result);
    va_end(ap);
}

jboolean TvCallBooleanMethod(JNIEnv *env, jobject object, jmethodID id, ...)
{
    TvValue result;
    va_list ap;
    va_start(ap, id);
    CallJava(env, "CallBooleanMethod", object, id, false, 'Z', &ap, &result);
    va_end(ap);
    return result.i != 0 ? JNI_TRUE : JNI_FALSE;
}

jfieldID TvGetStaticFieldID(JNIEnv *env, jclass clsHandle, const char *name, const char *signature)
{
    Enter(env, "GetStaticFieldID");
    TvClass *cls = ClassOf(clsHandle, "GetStaticFieldID");
    if (cls == nullptr || name == nullptr || signature == nullptr) {
        if (cls != nullptr)
            RecordMisuse("GetStaticFieldID: null name or signature");
        return nullptr;
    }
    Text lookup = {};
    // A colon sets the type off from the field name, as in
    // "java/lang/System.out:Ljava/io/PrintStream;"; a method's signature needs none because it
    // starts with '('.
    TextAppendf(&lookup, "%s.%s:%s", cls->name, name, signature);
    RecordValue("staticfieldid", TextZ(&lookup));
    TextFree(&lookup);
    if (FailInjected("GetStaticFieldID", name)) {
        RaiseInjected("GetStaticFieldID", name);
        return nullptr;
    }
    const TvField *field = FindField(cls, name, signature);
    if (field == nullptr) {
        Raise("java/lang/NoSuchFieldError", name);
        return nullptr;
    }
    return reinterpret_cast<jfieldID>(const_cast<TvField *>(field));
}

// A System stream is a new PrintStream object each time; checkError answers
// for the field it came from.
jobject TvGetStaticObjectField(JNIEnv *env, jclass clsHandle, jfieldID id)
{
    Enter(env, "GetStaticObjectField");
    TvClass *cls = ClassOf(clsHandle, "GetStaticObjectField");
    const TvField *field = FieldOf(id, "GetStaticObjectField");
    if (cls == nullptr || field == nullptr)
        return nullptr;
    // A valid field ID can still be used with the wrong class, so the owner is checked again here
    // and not just at the lookup.
    if (!HasRole(cls, field->role)) {
        RecordMisuse("GetStaticObjectField: %s has no field %s", cls->name, field->name);
        return nullptr;
    }
    if (FailInjected("GetStaticObjectField", field->name)) {
        RaiseInjected("GetStaticObjectField", field->name);
        return nullptr;
    }
    // Gives null with no exception raised, the case of a System stream that was set to null. It
    // differs from an injected failure, which raises one.
    if (ListContains(config.nullStreams, field->name, false))
        return nullptr;
    TvObject *stream = NewObjectOf(LookupClass("java/io/PrintStream"), KIND_STREAM);
    // The name is borrowed from the static field table, so the stream does not own it.
    stream->streamName = field->name;
    return NewLocalRef(stream);
}

jstring TvNewString(JNIEnv *env, const jchar *units, jsize length)
{
    Enter(env, "NewString");
    // Null units are accepted with length 0, which asks for an empty string.
    if (length < 0 || (units == nullptr && length > 0)) {
        RecordMisuse("NewString: %d units at %p", length, static_cast<const void *>(units));
        return nullptr;
    }
    if (FailInjected("NewString", nullptr)) {
        RaiseInjected("NewString", nullptr);
        return nullptr;
    }
    return NewLocalRef(NewStringObject(units, length));
}

jsize TvGetStringLength(JNIEnv *env, jstring handle)
{
    Enter(env, "GetStringLength");
    TvObject *string = StringOf(handle, "GetStringLength");
    if (string == nullptr) {
        Raise("java/lang/NullPointerException", nullptr);
        return 0;
    }
    // Counts UTF-16 units, not characters or bytes.
    return string->length;
}

const jchar *TvGetStringChars(JNIEnv *env, jstring handle, jboolean *isCopy)
{
    Enter(env, "GetStringChars");
    TvObject *string = StringOf(handle, "GetStringChars");
    if (string == nullptr) {
        Raise("java/lang/NullPointerException", nullptr);
        return nullptr;
    }
    if (FailInjected("GetStringChars", nullptr)) {
        RaiseInjected("GetStringChars", nullptr);
        return nullptr;
    }
    // The characters are copied out of the string, hence JNI_TRUE. The launcher may pass null when
    // it does not want to know.
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    return static_cast<const jchar *>(
        NewCharsBlock(kUnitCharsMagic, string->chars, size_t(string->length) * sizeof(jchar)));
}

void TvReleaseStringChars(JNIEnv *env, jstring, const jchar *chars)
{
    Enter(env, "ReleaseStringChars", true);
    // The string handle is not needed, because the block's own header tells which function handed
    // it out and whether it was released. Releasing is allowed with an exception pending, so
    // clean-up after a failure is not recorded as a fault.
    ReleaseCharsBlock(chars, kUnitCharsMagic, "ReleaseStringChars");
}

jstring TvNewStringUTF(JNIEnv *env, const char *bytes)
{
    Enter(env, "NewStringUTF");
    if (bytes == nullptr) {
        RecordMisuse("NewStringUTF: null bytes");
        return nullptr;
    }
    if (FailInjected("NewStringUTF", bytes)) {
        RaiseInjected("NewStringUTF", bytes);
        return nullptr;
    }
    return NewLocalRef(NewStringModifiedUtf8(bytes));
}

// A null string fails with a pending NullPointerException.
const char *TvGetStringUTFChars(JNIEnv *env, jstring handle, jboolean *isCopy)
{
    Enter(env, "GetStringUTFChars");
    TvObject *string = StringOf(handle, "GetStringUTFChars");
    if (string == nullptr) {
        Raise("java/lang/NullPointerException", nullptr);
        return nullptr;
    }
    if (FailInjected("GetStringUTFChars", nullptr)) {
        RaiseInjected("GetStringUTFChars", nullptr);
        return nullptr;
    }
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    Text utf = {};
    AppendModifiedUtf8(&utf, string->chars, string->length);
    // The length plus one takes in the terminating zero: a string of U+00E9 alone is two bytes in
    // modified UTF-8, so three are copied. The block holds its own copy, which is why the Text can
    // be freed right after.
    const char *chars = static_cast<const char *>(NewCharsBlock(kUtfCharsMagic, TextZ(&utf), utf.length + 1));
    TextFree(&utf);
    return chars;
}

void TvReleaseStringUTFChars(JNIEnv *env, jstring, const char *chars)
{
    Enter(env, "ReleaseStringUTFChars", true);
    ReleaseCharsBlock(chars, kUtfCharsMagic, "ReleaseStringUTFChars");
}

jsize TvGetArrayLength(JNIEnv *env, jarray handle)
{
    Enter(env, "GetArrayLength");
    TvObject *array = Deref(handle, "GetArrayLength");
    if (array == nullptr || (array->kind != KIND_ARRAY && array->kind != KIND_BYTES)) {
        RecordMisuse("GetArrayLength: not an array");
        return 0;
    }
    return array->length;
}

jobjectArray TvNewObjectArray(JNIEnv *env, jsize length, jclass elementHandle, jobject initialHandle)
{
    Enter(env, "NewObjectArray");
    TvClass *elementClass = ClassOf(elementHandle, "NewObjectArray");
    if (elementClass == nullptr)
        return nullptr;
    TvObject *initial = Deref(initialHandle, "NewObjectArray");
    if (length < 0) {
        RaiseFormat("java/lang/NegativeArraySizeException", "%d", length);
        return nullptr;
    }
    if (FailInjected("NewObjectArray", elementClass->name)) {
        RaiseInjected("NewObjectArray", elementClass->name);
        return nullptr;
    }
    // Checked once for all slots, since each one gets the same object, and even when the length is
    // 0.
    if (initial != nullptr && !IsSubclass(initial->cls, elementClass)) {
        Raise("java/lang/ArrayStoreException", initial->cls->name);
        return nullptr;
    }
    // The array object carries java/lang/Object as its class. What makes it an array is its kind,
    // and elementClass holds the type that later stores are checked against.
    TvObject *array = NewObjectOf(LookupClass("java/lang/Object"), KIND_ARRAY);
    array->length = length;
    array->elementClass = elementClass;
    // One slot more than the length keeps the request above zero bytes for an empty array.
    array->elements = static_cast<TvObject **>(calloc(size_t(length) + 1, sizeof(TvObject *)));
    for (jsize i = 0; i < length; i++)
        array->elements[i] = initial;
    return NewLocalRef(array);
}

void TvSetObjectArrayElement(JNIEnv *env, jobjectArray handle, jsize index, jobject valueHandle)
{
    Enter(env, "SetObjectArrayElement");
    TvObject *array = Deref(handle, "SetObjectArrayElement");
    TvObject *value = Deref(valueHandle, "SetObjectArrayElement");
    if (array == nullptr || array->kind != KIND_ARRAY) {
        RecordMisuse("SetObjectArrayElement: not an object array");
        return;
    }
    // The index is tested before the value's type, so a call wrong in both ways raises
    // ArrayIndexOutOfBoundsException.
    if (index < 0 || index >= array->length) {
        RaiseFormat("java/lang/ArrayIndexOutOfBoundsException", "Index %d out of bounds for length %d", index,
                    array->length);
        return;
    }
    // Null may be stored in any object array; other values must be of the element class or a
    // subclass.
    if (value != nullptr && !IsSubclass(value->cls, array->elementClass)) {
        Raise("java/lang/ArrayStoreException", value->cls->name);
        return;
    }
    if (FailInjected("SetObjectArrayElement", nullptr)) {
        RaiseInjected("SetObjectArrayElement", nullptr);
        return;
    }
    array->elements[index] = value;
}

jbyteArray TvNewByteArray(JNIEnv *env, jsize length)
{
    Enter(env, "NewByteArray");
    if (length < 0) {
        RaiseFormat("java/lang/NegativeArraySizeException", "%d", length);
        return nullptr;
    }
    if (FailInjected("NewByteArray", nullptr)) {
        RaiseInjected("NewByteArray", nullptr);
        return nullptr;
    }
    TvObject *array = NewObjectOf(LookupClass("java/lang/Object"), KIND_BYTES);
    array->length = length;
    array->bytes = static_cast<jbyte *>(calloc(size_t(length) + 1, 1));
    return NewLocalRef(array);
}

void TvSetByteArrayRegion(JNIEnv *env, jbyteArray handle, jsize start, jsize length, const jbyte *bytes)
{
    Enter(env, "SetByteArrayRegion");
    TvObject *array = Deref(handle, "SetByteArrayRegion");
    if (array == nullptr || array->kind != KIND_BYTES) {
        RecordMisuse("SetByteArrayRegion: not a byte array");
        return;
    }
    // Subtracting avoids the overflow that start + length could have. For 10 bytes, start 4 and
    // length 7, the limit is 10 - 7 = 3 and 4 is beyond it. A length larger than the array makes
    // the limit negative, so every start fails.
    if (start < 0 || length < 0 || start > array->length - length) {
        // The end of the region is computed in 64 bits, because this branch is also reached with
        // values whose sum does not fit a jint.
        RaiseFormat("java/lang/ArrayIndexOutOfBoundsException", "Array region %d..%lld out of bounds for length %d",
                    start, static_cast<long long>(start) + length, array->length);
        return;
    }
    if (FailInjected("SetByteArrayRegion", nullptr)) {
        RaiseInjected("SetByteArrayRegion", nullptr);
        return;
    }
    // memcpy may not be given a null pointer even for zero bytes, and an empty region may come
    // with one.
    if (length > 0)
        memcpy(array->bytes + start, bytes, size_t(length));
}

// Every slot the launcher does not use stays null.
constexpr JNINativeInterface FunctionTable()
{
    // A new JNI function has to be entered here as well as written above; until then a call
    // through its slot goes to a null pointer.
    JNINativeInterface table = {};
    table.GetVersion = TvGetVersion;
    table.FindClass = TvFindClass;
    table.ToReflectedMethod = TvToReflectedMethod;
    table.Throw = TvThrow;
    table.ExceptionOccurred = TvExceptionOccurred;
    table.ExceptionDescribe = TvExceptionDescribe;
    table.ExceptionClear = TvExceptionClear;
    table.DeleteLocalRef = TvDeleteLocalRef;
    table.NewObject = TvNewObject;
    table.GetObjectClass = TvGetObjectClass;
    table.IsInstanceOf = TvIsInstanceOf;
    table.GetMethodID = TvGetMethodID;
    table.CallObjectMethod = TvCallObjectMethod;
    table.CallBooleanMethod = TvCallBooleanMethod;
    table.CallIntMethod = TvCallIntMethod;
    table.CallVoidMethod = TvCallVoidMethod;
    table.GetStaticMethodID = TvGetStaticMethodID;
    table.CallStaticObjectMethod = TvCallStaticObjectMethod;
    table.CallStaticBooleanMethod = TvCallStaticBooleanMethod;
    table.CallStaticIntMethod = TvCallStaticIntMethod;
    table.CallStaticVoidMethod = TvCallStaticVoidMethod;
    table.GetStaticFieldID = TvGetStaticFieldID;
    table.GetStaticObjectField = TvGetStaticObjectField;
    table.NewString = TvNewString;
    table.GetStringLength = TvGetStringLength;
    table.GetStringChars = TvGetStringChars;
    table.ReleaseStringChars = TvReleaseStringChars;
    table.NewStringUTF = TvNewStringUTF;
    table.GetStringUTFChars = TvGetStringUTFChars;
    table.ReleaseStringUTFChars = TvReleaseStringUTFChars;
    table.GetArrayLength = TvGetArrayLength;
    table.NewObjectArray = TvNewObjectArray;
    table.SetObjectArrayElement = TvSetObjectArrayElement;
    table.NewByteArray = TvNewByteArray;
    table.SetByteArrayRegion = TvSetByteArrayRegion;
    return table;
}

// With constinit the compiler rejects a table that would need code to run at load time, so the
// pointer in envHolder leads to a complete table from the start.
constinit const JNINativeInterface functions = FunctionTable();

// ---- the invocation interface ----

void RecordLocalRefs(void)
{
    RecordFormat("localrefs.max", "%ld", heap.maxLiveRefs);
    RecordFormat("localrefs.live", "%ld", heap.liveRefs);
}

// The launcher may end the process before DestroyJavaVM.
void RecordAtExit(void)
{
    // DestroyJavaVM has already recorded the counts for a destroyed VM, so the handler adds
    // nothing then. A detached VM still counts as unfinished.
    if (vmState == VM_ATTACHED || vmState == VM_DETACHED)
        RecordLocalRefs();
}

jint TvDestroyJavaVM(JavaVM *vm)
{
    if (vm != &vmHolder)
        RecordMisuse("DestroyJavaVM: not this VM");
    RecordValue("vm", "destroy");
    // A detached VM may be destroyed, so only the states without a VM are refused.
    if (vmState == VM_NONE || vmState == VM_DESTROYED) {
        RecordMisuse("DestroyJavaVM: called %s", StateText(vmState));
        return JNI_ERR;
    }
    RecordLocalRefs();
    // From here on a new creation is accepted, and RecordAtExit stays silent.
    vmState = VM_DESTROYED;
    return JNI_OK;
}

// Like the platform's JVMs, a detach reports the exception still pending as
// the thread's uncaught exception, on standard error.
jint TvDetachCurrentThread(JavaVM *vm)
{
    if (vm != &vmHolder)
        RecordMisuse("DetachCurrentThread: not this VM");
    RecordValue("vm", "detach");
    // Detaching when no thread is attached is recorded as a misuse but answers JNI_OK. It leaves
    // the state alone and writes no detach.result.
    if (vmState != VM_ATTACHED) {
        RecordMisuse("DetachCurrentThread: called %s", StateText(vmState));
        return JNI_OK;
    }
    if (gettid() != creatorThread)
        RecordMisuse("DetachCurrentThread: called from a thread the VM did not attach");
    // Recorded before the injection, so the record shows what was pending even when the detach is
    // made to fail.
    if (heap.pending == nullptr) {
        RecordValue("detach.exception", "none");
    } else {
        Text description = {};
        AppendDescription(&description, heap.pending);
        RecordBytes("detach.exception", description.data, description.length);
        TextFree(&description);
    }
    // An injected failure leaves the state and the pending exception untouched, so the VM stays
    // attached and a later detach can still report the exception.
    if (FailInjected("DetachCurrentThread", nullptr)) {
        RecordFormat("detach.result", "%d", JNI_ERR);
        return JNI_ERR;
    }
    if (heap.pending != nullptr) {
        // Describe reads heap.pending, so the exception is cleared only after it has been written.
        Describe(2, "uncaught");
        heap.pending = nullptr;
    }
    vmState = VM_DETACHED;
    RecordFormat("detach.result", "%d", JNI_OK);
    return JNI_OK;
}

constexpr JNIInvokeInterface InvocationTable()
{
    JNIInvokeInterface table = {};
    table.DestroyJavaVM = TvDestroyJavaVM;
    table.DetachCurrentThread = TvDetachCurrentThread;
    return table;
}

constinit const JNIInvokeInterface invocation = InvocationTable();

bool IsFirstThread(void)
{
    // On Linux the thread that started the process has the process id as its thread id.
    return gettid() == getpid();
}

// The first thread's state letter in its stat file ('R', 'S', ...); '?' when
// it cannot be read.
static char FirstThreadState(void)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(getpid()));
    // The buffer is zeroed and the read leaves its last byte alone, so strrchr below finds an end
    // whatever was read.
    char stat[512] = {};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return '?';
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    // The name in parentheses may hold anything; the state follows the last ')'.
    const char *close_paren = got > 0 ? strrchr(stat, ')') : nullptr;
    // For "1234 (a) b) S 1" the last ')' is followed by a space and then 'S', which is returned.
    // Any other shape gives '?'.
    return close_paren != nullptr && close_paren[1] == ' ' ? close_paren[2] : '?';
}

// Until the first thread sleeps in its join it may still be inside the
// thread library's creation of this one, which blocks every signal for a
// moment: its mask is read once it sleeps (or after two seconds).
static void AwaitFirstThreadAsleep(void)
{
    // 2000 tries of 1000 microseconds make the two seconds. An unreadable state, '?', keeps the
    // wait going like any state other than 'S'.
    for (int tries = 0; tries < 2000 && FirstThreadState() != 'S'; tries++)
        usleep(1000);
}

// What each standard descriptor is open on: a file the launcher keeps open
// must not stand in for one of them.
void RecordStandardDescriptors(void)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        char link[32];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096];
        ssize_t length = readlink(link, target, sizeof target - 1);
        // A closed descriptor has no link in /proc/self/fd, so a failed readlink is recorded as
        // closed and the loop moves on to the next.
        if (length < 0) {
            RecordFormat("create.fd", "%d closed", fd);
            continue;
        }
        // readlink does not terminate its result; the byte kept free by `sizeof target - 1` takes
        // the zero.
        target[length] = '\0';
        // The access mode is a small field and not separate bits, so it is masked out and compared
        // as a whole. A line reads, for example, "1 /dev/null w".
        int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
        RecordFormat("create.fd", "%d %s %s", fd, target, mode == O_RDONLY ? "r" : mode == O_WRONLY ? "w" : "rw");
    }
}

void RecordCreationThread(void)
{
    size_t stackSize = 0;
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, which shows the stack it really got. If that
    // fails, 0 is recorded. The attribute object holds memory of its own and must be destroyed.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stackSize);
        pthread_attr_destroy(&attr);
    }
    RecordFormat("create.thread.stack", "%zu", stackSize);
    RecordFormat("create.thread.first", "%d", IsFirstThread() ? 1 : 0);
    // Without a record the masks have no use, and leaving here also saves the wait of up to two
    // seconds.
    if (!Recording())
        return;
    RecordSignalMask("create.thread.sigblk", gettid());
    // The first thread must not wait for itself: it is running while it looks, so it would never
    // see 'S' and would use up the full two seconds.
    if (!IsFirstThread())
        AwaitFirstThreadAsleep();
    RecordSignalMask("create.first.sigblk", getpid());
}

// The name the dynamic loader gives this library, as debuggers and error
// reports read it.
void RecordLibraryName(void)
{
    Dl_info info = {};
    // dladdr finds the loaded object that contains the given address, so the address of any
    // function of this library would do. It returns 0 on failure.
    if (dladdr(reinterpret_cast<void *>(&CreateJavaVM), &info) == 0 || info.dli_fname == nullptr)
        RecordValue("create.library", "?");
    else
        RecordValue("create.library", info.dli_fname);
}

// Some JVMs set a fault handler of their own as they are loaded: with
// TESTVM_LOAD_HANDLER set when the library is loaded, its constructor sets
// one for SIGSEGV, and creation records whether it is still in place. With
// TESTVM_LOAD_FAULT set the constructor faults instead, as a broken library
// would while it is loaded.
static void LoadTimeHandler(int)
{
    // _exit may be called from a signal handler and runs no atexit handlers, which exit would.
    _exit(99);
}

// Runs while the dynamic loader is loading the library, before CreateJavaVM can have called
// LoadConfig. The settings are therefore read straight from the environment.
__attribute__((constructor)) static void SetLoadTimeHandler(void)
{
    if (const char *faultFile = getenv("TESTVM_LOAD_FAULT")) {
        // A page that may not be touched, rather than null, which the
        // sanitizers would report before the fault; its address goes to
        // the file first.
        void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return;
        // The file is closed before the write that faults, because text still in the stdio buffer
        // would be lost with the process.
        if (FILE *file = fopen(faultFile, "w")) {
            fprintf(file, "%p\n", page);
            fclose(file);
        }
        *static_cast<volatile int *>(page) = 0;
    }
    if (getenv("TESTVM_LOAD_HANDLER") == nullptr)
        return;
    struct sigaction own = {};
    own.sa_handler = LoadTimeHandler;
    sigaction(SIGSEGV, &own, nullptr);
}

static void RecordLoadTimeHandler(void)
{
    // The variable is read again at creation, so nothing is recorded if it was removed from the
    // environment after loading.
    if (getenv("TESTVM_LOAD_HANDLER") == nullptr)
        return;
    struct sigaction current = {};
    // A null new action only asks for the current one and changes nothing.
    sigaction(SIGSEGV, nullptr, &current);
    RecordValue("create.loadhandler", current.sa_handler == LoadTimeHandler ? "own" : "replaced");
}

// Every descriptor above the standard ones, as "N target".
static void RecordOtherDescriptors(void)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    // Listing the directory opens a descriptor that appears in the listing itself, so it is left
    // out below.
    int own = dirfd(dir);
    for (struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        int fd = atoi(entry->d_name);
        // The digit test drops "." and "..", and the comparison drops descriptors 0 to 2.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd <= 2 || fd == own)
            continue;
        char link[64];
        char target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, target, sizeof target - 1);
        // If the link cannot be read, the target is recorded as empty; a longer one is cut at 255
        // bytes.
        target[length < 0 ? 0 : length] = '\0';
        RecordFormat("create.openfd", "%d %s", fd, target);
    }
    closedir(dir);
}

// A JVM's start-up needs stack of its own: the writes run from the caller's
// frame downwards, so a stack too small ends at its guard page, not in
// whatever lies below it.
__attribute__((noinline)) void UseStack(jint bytes)
{
    if (bytes <= 0)
        return;
    // The area belongs to this function's frame and is given back on return, which is why the
    // function must not be inlined. The volatile stores cannot be dropped as unused.
    volatile char *area = static_cast<volatile char *>(alloca(size_t(bytes)));
    // Steps of 256 bytes touch every page on the way down. For 1000 bytes the writes go to 999,
    // 743, 487 and 231, and the line after the loop covers the lowest byte.
    for (jint at = bytes - 1; at >= 0; at -= 256)
        area[at] = 1;
    area[0] = 1;
}

// Starts `program` with the environment the launcher left, as a JVM starts
// its hooks and the tool its processes. Records "exit <status>",
// "signal <n>" or "errno <n>" (exec or fork failed); true on exit 0.
bool ExecAtCreation(const char *program)
{
    int fds[2];
    // The pipe tells a failed exec from a program that ran. With O_CLOEXEC a successful exec
    // closes the child's write end, so the parent reads end of file; a failed one sends its errno
    // first.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        RecordFormat("create.exec", "errno %d", errno);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        char *const argv[] = {const_cast<char *>(program), nullptr};
        execve(program, argv, environ);
        int error = errno;
        ssize_t ignored = write(fds[1], &error, sizeof error);
        (void)ignored;
        // Ends the child without running the exit handlers and flushing the stdio buffers it
        // copied from the parent.
        _exit(127);
    }
    // The errno of a failed fork is saved before the close calls can change it.
    int error = pid < 0 ? errno : 0;
    // The parent must close its own write end before it reads, or the read would never see end of
    // file after a successful exec.
    close(fds[1]);
    if (pid > 0 && read(fds[0], &error, sizeof error) != sizeof error)
        error = 0;
    close(fds[0]);
    int status = 0;
    // The child is waited for even when its exec failed, so it does not stay behind as a zombie. A
    // wait interrupted by a signal is repeated.
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (error != 0) {
        RecordFormat("create.exec", "errno %d", error);
        return false;
    }
    if (WIFSIGNALED(status)) {
        RecordFormat("create.exec", "signal %d", WTERMSIG(status));
        return false;
    }
    RecordFormat("create.exec", "exit %d", WEXITSTATUS(status));
    return WEXITSTATUS(status) == 0;
}

} // namespace

jint CreateJavaVM(JavaVM **pvm, void **penv, void *argsBlock)
{
    // Must come first, since the stack use, the planned result and the program to run are all
    // taken from the configuration.
    LoadConfig();
    RecordValue("vm", "create");
    UseStack(config.createStackUse);
    const JavaVMInitArgs *args = static_cast<const JavaVMInitArgs *>(argsBlock);
    // Starts from the configured result, which the checks below may replace. Null arguments and an
    // old version override it, a failed program does so only if it was still JNI_OK, and an
    // existing VM overrides them all.
    jint result = config.createResult;
    if (args == nullptr) {
        RecordMisuse("JNI_CreateJavaVM: null arguments");
        result = JNI_EINVAL;
    } else {
        RecordFormat("create.version", "0x%08x", unsigned(args->version));
        RecordFormat("create.ignoreUnrecognized", "%d", args->ignoreUnrecognized);
        RecordFormat("create.nOptions", "%d", args->nOptions);
        for (jint i = 0; i < args->nOptions; i++) {
            const char *option = args->options[i].optionString;
            RecordValue("create.option", option != nullptr ? option : "(null)");
        }
        // JNI_VERSION_1_1 is 0x00010001 and JNI_VERSION_1_2 is 0x00010002, so a plain comparison
        // orders them.
        if (args->version < JNI_VERSION_1_2)
            result = JNI_EVERSION;
    }
    RecordCreationThread();
    RecordStandardDescriptors();
    RecordLibraryName();
    RecordLoadTimeHandler();
    RecordOtherDescriptors();
    for (char **e = environ; *e != nullptr; e++)
        RecordValue("create.env", *e);
    // The program is started only while creation would still succeed, and anything but exit status
    // 0 turns the result into JNI_ERR.
    if (result == JNI_OK && config.execProgram != nullptr && !ExecAtCreation(config.execProgram))
        result = JNI_ERR;
    if (vmState == VM_ATTACHED || vmState == VM_DETACHED) {
        RecordMisuse("JNI_CreateJavaVM: a VM exists already");
        result = JNI_EEXIST;
    }
    RecordFormat("create.result", "%d", result);
    // Both outputs are cleared before any return below, so after a failure the launcher finds null
    // and not its old values.
    if (pvm != nullptr)
        *pvm = nullptr;
    if (penv != nullptr)
        *penv = nullptr;
    // With createNoVm set, this can return JNI_OK while both pointers stay null, and the VM state
    // does not change.
    if (result != JNI_OK || config.createNoVm)
        return result;
    // A VM created after an earlier one was destroyed starts with a reset heap, before any JNI
    // call can be made on it.
    ResetHeap();
    vmState = VM_ATTACHED;
    creatorThread = gettid();
    if (!exitHookSet) {
        atexit(RecordAtExit);
        exitHookSet = true;
    }
    *pvm = &vmHolder;
    *penv = &envHolder;
    return JNI_OK;
}

// Fills javaStackSize of a 1.1 record; later versions get nothing filled.
jint GetDefaultJavaVMInitArgs(void *argsBlock)
{
    LoadConfig();
    RecordValue("vm", "defaults");
    if (argsBlock == nullptr) {
        RecordMisuse("JNI_GetDefaultJavaVMInitArgs: null record");
        return JNI_ERR;
    }
    JDK1_1InitArgs *args = static_cast<JDK1_1InitArgs *>(argsBlock);
    RecordFormat("defaults.version", "0x%08x", unsigned(args->version));
    RecordFormat("defaults.thread.first", "%d", IsFirstThread() ? 1 : 0);
    jint result = JNI_OK;
    if (args->version == JNI_VERSION_1_1) {
        // Must be evaluated before javaStackSize is filled in, since that field is among those
        // tested. It records whether the launcher passed a record with these fields cleared.
        bool zeroed = args->properties == nullptr && args->checkSource == 0 && args->nativeStackSize == 0 &&
                      args->javaStackSize == 0 && args->minJavaStackSize == 0 && args->maxHeapSize == 0 &&
                      args->verifyMode == 0 &&
                      args->classpath == nullptr && args->vfprintf == nullptr && args->exit == nullptr &&
                      args->abort == nullptr && args->enableClassGC == 0 && args->enableVerboseGC == 0 &&
                      args->disableAsyncGC == 0 && args->verbose == 0 && args->debugging == 0 &&
                      args->debugPort == 0;
        RecordFormat("defaults.zeroed", "%d", zeroed ? 1 : 0);
        args->javaStackSize = config.javaStackSize;
    } else if (args->version < JNI_VERSION_1_2) {
        // Reached by versions below 1.2 other than 1.1, which are refused. From 1.2 on the result
        // stays JNI_OK.
        result = JNI_EVERSION;
    }
    RecordFormat("defaults.result", "%d", result);
    return result;
}

// The signals a thread of this process blocks, as the kernel shows them
// (SigBlk of the thread's status file: 16 hex digits, bit n-1 for signal n).
void RecordSignalMask(const char *key, pid_t thread)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/status", int(thread));
    char status[8192];
    size_t length = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got;
        // One read may return only part of the file, so reading goes on until the end, an error or
        // a full buffer. One byte is kept for the terminating zero.
        while (length < sizeof status - 1 && (got = read(fd, status + length, sizeof status - 1 - length)) > 0)
            length += size_t(got);
        close(fd);
    }
    status[length] = '\0';
    // The newline in front ties the match to the start of a line. Also when the file could not be
    // opened, the empty text has no match and "?" is recorded.
    const char *line = strstr(status, "\nSigBlk:\t");
    if (line == nullptr) {
        RecordValue(key, "?");
        return;
    }
    line += strlen("\nSigBlk:\t");
    // Records just the digits up to the end of the line. A thread that blocks only signal 2 gives
    // 0000000000000002.
    RecordBytes(key, line, strcspn(line, "\n"));
}

void RecordXUsageCall(const char *name)
{
    // Uses the same key as create, detach, destroy and defaults, so this call is listed along with
    // them.
    RecordValue("vm", name);
}
