// The Java methods this VM knows: the tool's main and fatal exception, the
// version printers, and the few platform methods the launcher calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "jli.h"
#include "testvm.h"

namespace {

enum MethodImpl {
    M_MAIN,
    M_GET_MESSAGE,
    M_GET_CODE,
    M_GET_MODIFIERS,
    M_GET_PROPERTY,
    M_IS_SUPPORTED,
    M_STRING_CHARSET,
    M_STRING_DEFAULT,
    M_JARFILE,
    M_GET_MANIFEST,
    M_GET_MAIN_ATTRIBUTES,
    M_GET_VALUE,
    M_VERSION_PRINT,
    M_JARVERSION_PRINT,
    M_CHECK_ERROR,
};

// A new row also needs a case for its impl value: in Construct when the name is <init>, otherwise
// in InvokeMethod. The two ROLE_STRING constructors differ only in signature, so the signature
// text must match exactly.
const TvMethod methods[] = {
    {ROLE_MAIN, "main", "([Ljava/lang/String;)V", true, M_MAIN},
    {ROLE_THROWABLE, "getMessage", "()Ljava/lang/String;", false, M_GET_MESSAGE},
    {ROLE_FATAL, "getCode", "()I", false, M_GET_CODE},
    {ROLE_METHOD, "getModifiers", "()I", false, M_GET_MODIFIERS},
    {ROLE_SYSTEM, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;", true, M_GET_PROPERTY},
    {ROLE_CHARSET, "isSupported", "(Ljava/lang/String;)Z", true, M_IS_SUPPORTED},
    {ROLE_STRING, "<init>", "([BLjava/lang/String;)V", false, M_STRING_CHARSET},
    {ROLE_STRING, "<init>", "([B)V", false, M_STRING_DEFAULT},
    {ROLE_JARFILE, "<init>", "(Ljava/lang/String;)V", false, M_JARFILE},
    {ROLE_JARFILE, "getManifest", "()Ljava/util/jar/Manifest;", false, M_GET_MANIFEST},
    {ROLE_MANIFEST, "getMainAttributes", "()Ljava/util/jar/Attributes;", false, M_GET_MAIN_ATTRIBUTES},
    {ROLE_ATTRIBUTES, "getValue", "(Ljava/lang/String;)Ljava/lang/String;", false, M_GET_VALUE},
    {ROLE_VERSION, "print", "()V", true, M_VERSION_PRINT},
    {ROLE_JARVERSION, "print", "()V", true, M_JARVERSION_PRINT},
    {ROLE_PRINTSTREAM, "checkError", "()Z", false, M_CHECK_ERROR},
};

enum Charset { CHARSET_NONE, CHARSET_UTF8, CHARSET_LATIN1, CHARSET_ASCII };

struct CharsetName {
    const char *name;
    Charset charset;
};

// Names and aliases the platform accepts for the three charsets, compared
// ignoring case. ANSI_X3.4-1968 is what the C locale reports.
const CharsetName charsetNames[] = {
    {"UTF-8", CHARSET_UTF8},          {"UTF8", CHARSET_UTF8},
    {"ISO-8859-1", CHARSET_LATIN1},   {"ISO8859_1", CHARSET_LATIN1}, {"ISO8859-1", CHARSET_LATIN1},
    {"ISO_8859_1", CHARSET_LATIN1},   {"ISO_8859-1", CHARSET_LATIN1}, {"8859_1", CHARSET_LATIN1},
    {"latin1", CHARSET_LATIN1},       {"l1", CHARSET_LATIN1},         {"ISO-LATIN-1", CHARSET_LATIN1},
    {"US-ASCII", CHARSET_ASCII},      {"ASCII", CHARSET_ASCII},       {"ANSI_X3.4-1968", CHARSET_ASCII},
    {"ISO646-US", CHARSET_ASCII},     {"646", CHARSET_ASCII},
};

Charset CharsetOf(const char *name)
{
    for (const CharsetName &c : charsetNames) {
        if (EqualsIgnoringCase(c.name, name))
            return c.charset;
    }
    return CHARSET_NONE;
}

bool CharsetSupported(const char *name)
{
    // A configured list replaces the built-in names instead of adding to them. Decode does not
    // consult it, so the answer here and what Decode accepts can be set apart.
    if (config.charsets != nullptr)
        return ListContains(config.charsets, name, true);
    return CharsetOf(name) != CHARSET_NONE;
}

// Returns null only together with a raised exception when the charset name is unknown to
// CharsetOf.
TvObject *Decode(const TvObject *bytes, const char *charsetName)
{
    const char *data = reinterpret_cast<const char *>(bytes->bytes);
    size_t count = size_t(bytes->length);
    switch (CharsetOf(charsetName)) {
    case CHARSET_UTF8:
        return NewStringUtf8(data, count);
    case CHARSET_LATIN1:
        return NewStringLatin1(data, count);
    case CHARSET_ASCII:
        return NewStringAscii(data, count);
    case CHARSET_NONE:
        break;
    }
    Raise("java/io/UnsupportedEncodingException", charsetName);
    return nullptr;
}

// The class and method are joined as in "Foo.main([Ljava/lang/String;)V"; a null class is written
// as "?".
void RecordCall(const TvClass *cls, const TvMethod *method)
{
    Text call = {};
    TextAppendf(&call, "%s.%s%s", cls != nullptr ? cls->name : "?", method->name, method->signature);
    RecordValue("call", TextZ(&call));
    TextFree(&call);
}

// Each argument as UTF-16 code units in hex and as UTF-8.
void RecordMainArgs(const TvClass *cls, const TvObject *args)
{
    RecordValue("main.class", cls->name);
    // RunMain executes on the thread that made the call, so gettid() names the thread main runs
    // on.
    RecordSignalMask("main.thread.sigblk", gettid());
    // A null array is recorded as "(null)", which keeps it distinct from an empty one, recorded as
    // 0.
    if (args == nullptr) {
        RecordValue("main.argc", "(null)");
        return;
    }
    RecordFormat("main.argc", "%d", args->length);
    for (jsize i = 0; i < args->length; i++) {
        const TvObject *arg = args->elements[i];
        // Both records are written for a null element too, so the two kinds stay paired, one of
        // each per argument.
        if (arg == nullptr) {
            RecordValue("main.arg", "(null)");
            RecordValue("main.arg.utf16", "(null)");
            continue;
        }
        Text utf8 = {}, utf16 = {};
        // The units are recorded as they are stored: "Aé" gives "0041 00e9", and a character
        // outside the basic plane shows as its two surrogates, such as "d83d de00" for U+1F600.
        AppendUtf8(&utf8, arg->chars, arg->length);
        for (jsize k = 0; k < arg->length; k++)
            TextAppendf(&utf16, k == 0 ? "%04x" : " %04x", arg->chars[k]);
        RecordBytes("main.arg", utf8.data != nullptr ? utf8.data : "", utf8.length);
        RecordValue("main.arg.utf16", TextZ(&utf16));
        TextFree(&utf8);
        TextFree(&utf16);
    }
}

// No Java code runs: main either returns normally after recording its arguments or ends with the
// configured throwable pending.
void RunMain(const TvClass *cls, const TvObject *args)
{
    RecordMainArgs(cls, args);
    if (config.throwClass == nullptr)
        return;
    TvClass *thrown = LookupClass(config.throwClass);
    TvObject *throwable = NewObjectOf(thrown, KIND_THROWABLE);
    if (config.throwMessage != nullptr)
        throwable->message = NewStringUtf8(config.throwMessage, strlen(config.throwMessage));
    throwable->code = config.throwCode;
    // Set directly instead of through Raise, because this object also carries the configured code,
    // which getCode reads back later.
    heap.pending = throwable;
}

// Adds no line end, so the text must bring its own.
void PrintLine(const char *line)
{
    WriteAll(2, line, strlen(line));
}

// On false the exception is already raised, and the caller must return at once without touching
// the argument.
bool NeedArgument(const TvObject *arg)
{
    if (arg != nullptr)
        return true;
    Raise("java/lang/NullPointerException", nullptr);
    return false;
}

TvObject *GetProperty(const TvObject *key)
{
    if (!NeedArgument(key))
        return nullptr;
    char *name = StringUtf8(key);
    // Recorded before the name is matched, so lookups of unknown properties show up as well; those
    // return null without an exception.
    RecordValue("property", name);
    TvObject *value = nullptr;
    // The name and version a real JVM tells, as --diagnose shows them.
    static const char vmName[] = "testvm";
    // Kept as an array so that sizeof counts the text: 13 bytes with the terminator, hence 12
    // characters passed on. The same version also appears in the line printed for M_VERSION_PRINT.
    static const char vmVersion[] = "1.6.0-testvm";
    if (strcmp(name, "tev.jnu.encoding") == 0 && config.encoding != nullptr)
        value = NewStringUtf8(config.encoding, strlen(config.encoding));
    else if (strcmp(name, "java.vm.name") == 0)
        value = NewStringUtf8(vmName, sizeof vmName - 1);
    else if (strcmp(name, "java.runtime.version") == 0)
        value = NewStringUtf8(vmVersion, sizeof vmVersion - 1);
    free(name);
    return value;
}

jint IsSupported(const TvObject *charsetName)
{
    // A null name raises a different exception here than NeedArgument would.
    if (charsetName == nullptr) {
        Raise("java/lang/IllegalArgumentException", "Null charset name");
        return JNI_FALSE;
    }
    char *name = StringUtf8(charsetName);
    bool supported = CharsetSupported(name);
    free(name);
    return supported ? JNI_TRUE : JNI_FALSE;
}

// The jar's Main-Class through our support library; whether the jar has a
// manifest at all decides between a null manifest and a null attribute.
TvObject *OpenJar(TvClass *cls, const TvObject *pathString)
{
    if (!NeedArgument(pathString))
        return nullptr;
    char *path = StringUtf8(pathString);
    RecordValue("jarfile", path);
    ManifestSummary summary = {};
    int status = JLI_ParseManifest(path, &summary);
    TvObject *jar = nullptr;
    // Only -1 is reported as a missing file; any other non-zero status becomes a zip error.
    if (status == -1) {
        RaiseFormat("java/io/FileNotFoundException", "%s (No such file or directory)", path);
    } else if (status != 0) {
        RaiseFormat("java/util/zip/ZipException", "error in opening zip file %s", path);
    } else {
        jar = NewObjectOf(cls, KIND_JAR);
        int size = 0;
        // Unpacked only to learn whether the entry exists; the content is released straight away.
        void *manifest = JLI_JarUnpackFile(path, "META-INF/MANIFEST.MF", &size);
        jar->hasManifest = manifest != nullptr;
        JLI_MemFree(manifest);
        // The jar object outlives this call, so it takes its own copy before JLI_FreeManifest runs
        // below.
        if (summary.manifestMainClass != nullptr)
            jar->mainClass = strdup(summary.manifestMainClass);
    }
    JLI_FreeManifest();
    free(path);
    return jar;
}

TvObject *NewJarPart(const char *className, ObjectKind kind, const TvObject *from)
{
    TvObject *part = NewObjectOf(LookupClass(className), kind);
    // The pointer is shared, not copied: jar, manifest and attributes all refer to the string made
    // in OpenJar, so none of them may free it while another is in use.
    part->mainClass = from->mainClass;
    return part;
}

// A Main-Class handed out becomes a known class, so that the launcher can
// load what the manifest names.
TvObject *GetValue(const TvObject *attributes, const TvObject *key)
{
    if (!NeedArgument(key))
        return nullptr;
    char *name = StringUtf8(key);
    TvObject *value = nullptr;
    const char *mainClass = attributes->mainClass;
    // Only the main class travels with the attributes, so any other key yields null even if the
    // manifest contains it.
    if (EqualsIgnoringCase(name, "Main-Class") && mainClass != nullptr) {
        value = NewStringUtf8(mainClass, strlen(mainClass));
        // Classes are looked up by their slashed names: "demo.app.Main" becomes "demo/app/Main".
        // The returned string keeps the dots.
        char *slashed = strdup(mainClass);
        for (char *c = slashed; *c != '\0'; c++) {
            if (*c == '.')
                *c = '/';
        }
        // Checked first so that asking for the value twice, or naming a class already known, does
        // not define it again.
        if (LookupClass(slashed) == nullptr)
            DefineClass(slashed, "java/lang/Object", ROLE_MAIN);
        free(slashed);
    }
    free(name);
    return value;
}

} // namespace

const TvMethod *FindMethod(const TvClass *cls, const char *name, const char *signature, bool isStatic)
{
    // Matches the bare name, so one entry hides that method in every class and with every
    // signature; "<init>" would hide all constructors.
    if (ListContains(config.missing, name, false))
        return nullptr;
    bool constructor = strcmp(name, "<init>") == 0;
    // Ordinary methods are searched up the superclass chain, which lets a subclass find getMessage
    // on its throwable ancestor. Constructors are not inherited, so their search ends after the
    // first class.
    for (; cls != nullptr; cls = constructor ? nullptr : cls->super) {
        for (const TvMethod &m : methods) {
            if (m.role == cls->role && m.isStatic == isStatic && strcmp(m.name, name) == 0 &&
                strcmp(m.signature, signature) == 0)
                return &m;
        }
    }
    return nullptr;
}

// Compares addresses only and never reads through the pointer, so it can be asked about a pointer
// that is not a table entry.
bool IsOurMethod(const TvMethod *method)
{
    const TvMethod *first = methods;
    const TvMethod *end = methods + sizeof methods / sizeof methods[0];
    return method >= first && method < end;
}

jint MethodModifiers(const TvMethod *method)
{
    // The modifiers of main come from config, whatever its table row says, so it can be presented
    // as non-public or non-static.
    if (method->impl == M_MAIN)
        return config.mainModifiers;
    // Java modifier bits: public is 1 and static is 8, so a static method gives 9.
    return method->isStatic ? 9 : 1;
}

TvValue InvokeMethod(const TvMethod *method, TvClass *cls, TvObject *receiver, const TvValue *args)
{
    // An instance call is recorded under the receiver's own class, even when the method was found
    // in a superclass.
    RecordCall(receiver != nullptr ? receiver->cls : cls, method);
    // Zeroed so that void methods, and calls that raise, return a null or zero value.
    TvValue result = {};
    switch (method->impl) {
    case M_MAIN:
        RunMain(cls, args[0].object);
        break;
    case M_GET_MESSAGE:
        result.object = receiver->message;
        break;
    case M_GET_CODE:
        result.i = receiver->code;
        break;
    case M_GET_MODIFIERS:
        result.i = receiver->method != nullptr ? MethodModifiers(receiver->method) : 1;
        break;
    case M_GET_PROPERTY:
        result.object = GetProperty(args[0].object);
        break;
    case M_IS_SUPPORTED:
        result.i = IsSupported(args[0].object);
        break;
    case M_GET_MANIFEST:
        // A jar without a manifest gives null and no exception.
        result.object = receiver->hasManifest ? NewJarPart("java/util/jar/Manifest", KIND_MANIFEST, receiver) : nullptr;
        break;
    case M_GET_MAIN_ATTRIBUTES:
        result.object = NewJarPart("java/util/jar/Attributes", KIND_ATTRIBUTES, receiver);
        break;
    case M_GET_VALUE:
        result.object = GetValue(receiver, args[0].object);
        break;
    case M_VERSION_PRINT:
        PrintLine("testvm version 1.6.0-testvm\n");
        break;
    case M_JARVERSION_PRINT:
        PrintLine("testvm jar version 1.0\n");
        break;
    case M_CHECK_ERROR:
        result.i = ListContains(config.streamErrors, receiver->streamName, false) ? JNI_TRUE : JNI_FALSE;
        RecordFormat("checkerror", "%s %d", receiver->streamName, result.i);
        break;
    // Constructor entries end up here, since they belong to Construct.
    default:
        RecordMisuse("%s%s called as a method", method->name, method->signature);
        break;
    }
    return result;
}

TvObject *Construct(const TvMethod *method, TvClass *cls, const TvValue *args)
{
    RecordCall(cls, method);
    switch (method->impl) {
    case M_STRING_CHARSET: {
        // The || stops at the first null argument, so only one exception is raised.
        if (!NeedArgument(args[0].object) || !NeedArgument(args[1].object))
            return nullptr;
        char *charsetName = StringUtf8(args[1].object);
        TvObject *string = Decode(args[0].object, charsetName);
        free(charsetName);
        return string;
    }
    case M_STRING_DEFAULT:
        if (!NeedArgument(args[0].object))
            return nullptr;
        // The configured default takes the same path as a named charset, so an unknown one raises
        // UnsupportedEncodingException too.
        return Decode(args[0].object, config.defaultCharset);
    case M_JARFILE:
        return OpenJar(cls, args[0].object);
    default:
        RecordMisuse("%s%s called as a constructor", method->name, method->signature);
        return nullptr;
    }
}
