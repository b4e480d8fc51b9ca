// Classes, objects, local references and strings of the test JVM. Nothing is
// ever freed: a run is one short process, and a stale reference must stay
// readable so that its misuse can be reported instead of crashing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testvm.h"

// Models the Java side of the test VM with plain structs. ResetHeap rebuilds the class table from
// the built-in rows and the config, and DefineClass gives classes a mirror object to stand for
// them as Java values. Objects travel inside the VM as TvObject pointers; NewLocalRef wraps one in
// a handle for the outside, Deref unwraps it and DeleteRef marks it dead. Strings are held as
// UTF-16 units, with decoders on the way in and encoders into a Text on the way out. Raise leaves
// its throwable in heap.pending.
Heap heap;

namespace {

// A full table makes DefineClass report the name and return null.
constexpr int kMaxClasses = 256;
TvClass *classes[kMaxClasses];
// Entries below this count are valid, in order of definition; LookupClass returns the first match.
int classCount;

// Marks a block as one of this VM's handles, which lets Deref and DeleteRef report a foreign
// pointer.
constexpr uint32_t kRefMagic = 0x52454631;  // "REF1"

// Kept apart from the object so that two references to one object can be deleted independently.
struct TvRef {
    uint32_t magic;
    bool live;
    TvObject *object;
};

// Aborts when memory runs out, so callers do not test for null. The block is zeroed, and callers
// rely on that for unset pointers and for the unit that ends a string.
void *Allocate(size_t size)
{
    // calloc may return null for a size of 0, which would be taken for exhaustion.
    void *block = calloc(1, size == 0 ? 1 : size);
    if (block == nullptr) {
        fputs("testvm: out of memory\n", stderr);
        abort();
    }
    return block;
}

// The superclass must stand in an earlier row, because DefineClass resolves it at once and an
// unknown name leaves the class without one.
struct BuiltinClass {
    const char *name;
    const char *super;
    ClassRole role;
};

// The platform classes the launcher names, the exceptions this VM raises,
// and the tool's classes.
const BuiltinClass builtins[] = {
    {"java/lang/Object", nullptr, ROLE_NONE},
    {"java/lang/Class", "java/lang/Object", ROLE_NONE},
    {"java/lang/String", "java/lang/Object", ROLE_STRING},
    {"java/lang/System", "java/lang/Object", ROLE_SYSTEM},
    {"java/lang/Throwable", "java/lang/Object", ROLE_THROWABLE},
    {"java/lang/Exception", "java/lang/Throwable", ROLE_NONE},
    {"java/lang/RuntimeException", "java/lang/Exception", ROLE_NONE},
    {"java/lang/Error", "java/lang/Throwable", ROLE_NONE},
    {"java/lang/LinkageError", "java/lang/Error", ROLE_NONE},
    {"java/lang/NoClassDefFoundError", "java/lang/LinkageError", ROLE_NONE},
    {"java/lang/IncompatibleClassChangeError", "java/lang/LinkageError", ROLE_NONE},
    {"java/lang/NoSuchMethodError", "java/lang/IncompatibleClassChangeError", ROLE_NONE},
    {"java/lang/NoSuchFieldError", "java/lang/IncompatibleClassChangeError", ROLE_NONE},
    {"java/lang/VirtualMachineError", "java/lang/Error", ROLE_NONE},
    {"java/lang/OutOfMemoryError", "java/lang/VirtualMachineError", ROLE_NONE},
    {"java/lang/NullPointerException", "java/lang/RuntimeException", ROLE_NONE},
    {"java/lang/IllegalArgumentException", "java/lang/RuntimeException", ROLE_NONE},
    {"java/lang/IllegalStateException", "java/lang/RuntimeException", ROLE_NONE},
    {"java/lang/IndexOutOfBoundsException", "java/lang/RuntimeException", ROLE_NONE},
    {"java/lang/ArrayIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException", ROLE_NONE},
    {"java/lang/ArrayStoreException", "java/lang/RuntimeException", ROLE_NONE},
    {"java/lang/NegativeArraySizeException", "java/lang/RuntimeException", ROLE_NONE},
    {"java/io/IOException", "java/lang/Exception", ROLE_NONE},
    {"java/io/FileNotFoundException", "java/io/IOException", ROLE_NONE},
    {"java/io/UnsupportedEncodingException", "java/io/IOException", ROLE_NONE},
    {"java/util/zip/ZipException", "java/io/IOException", ROLE_NONE},
    {"java/lang/reflect/Method", "java/lang/Object", ROLE_METHOD},
    {"java/nio/charset/Charset", "java/lang/Object", ROLE_CHARSET},
    {"java/util/jar/JarFile", "java/lang/Object", ROLE_JARFILE},
    {"java/util/jar/Manifest", "java/lang/Object", ROLE_MANIFEST},
    {"java/util/jar/Attributes", "java/lang/Object", ROLE_ATTRIBUTES},
    {"java/io/PrintStream", "java/lang/Object", ROLE_PRINTSTREAM},
    {"com/zolt/jvm/k4/dump/extract/Main", "java/lang/Object", ROLE_MAIN},
    {"com/zolt/jvm/k4/dump/extract/MorlanFatalException", "java/lang/Exception", ROLE_FATAL},
    {"tev/misc/Version", "java/lang/Object", ROLE_VERSION},
    {"com/zolt/misc/JarVersion", "java/lang/Object", ROLE_JARVERSION},
};

// Names already in the table are skipped, so a listed built-in class keeps its own role and
// superclass, and a repeated name is defined once.
void DefineListed(const char *list, ClassRole role)
{
    if (list == nullptr)
        return;
    for (const char *entry = list; *entry != '\0';) {
        const char *comma = strchr(entry, ',');
        size_t length = comma != nullptr ? size_t(comma - entry) : strlen(entry);
        if (length > 0) {
            char *name = strndup(entry, length);
            if (LookupClass(name) == nullptr)
                DefineClass(name, "java/lang/Object", role);
            // DefineClass keeps its own copy of the name.
            free(name);
        }
        entry += length;
        if (*entry == ',')
            entry++;
    }
}

} // namespace

// Takes names with slashes, such as java/lang/String. It ignores findable, so the VM itself still
// gets a class that the config lists as missing.
TvClass *LookupClass(const char *name)
{
    for (int i = 0; i < classCount; i++) {
        if (strcmp(classes[i]->name, name) == 0)
            return classes[i];
    }
    return nullptr;
}

// Does not look for an existing class of that name; callers do so first, since a second definition
// would stay hidden behind the first.
TvClass *DefineClass(const char *name, const char *superName, ClassRole role)
{
    if (classCount == kMaxClasses) {
        fprintf(stderr, "testvm: more than %d classes, %s not defined\n", kMaxClasses, name);
        return nullptr;
    }
    TvClass *cls = static_cast<TvClass *>(Allocate(sizeof(TvClass)));
    cls->name = strdup(name);
    cls->super = superName != nullptr ? LookupClass(superName) : nullptr;
    cls->role = role;
    // Fixed at definition, so a change to config.missing takes effect at the next ResetHeap.
    cls->findable = !ListContains(config.missing, name, false);
    // Entered before the lookup below, so that java/lang/Class finds itself and gets its mirror at
    // once.
    classes[classCount++] = cls;
    TvClass *classClass = LookupClass("java/lang/Class");
    if (classClass != nullptr) {
        cls->mirror = NewObjectOf(classClass, KIND_CLASS);
        cls->mirror->mirrorOf = cls;
    }
    return cls;
}

// Old classes and objects are dropped from the table but not freed, so handles from an earlier run
// remain readable. The config must be loaded first.
void ResetHeap(void)
{
    classCount = 0;
    // Also clears the pending exception and the reference counters.
    heap = Heap{};
    for (const BuiltinClass &b : builtins)
        DefineClass(b.name, b.super, b.role);
    // Object and Class came before Class existed.
    for (int i = 0; i < classCount; i++) {
        // java/lang/Object is the row this applies to, being defined before java/lang/Class was in
        // the table.
        if (classes[i]->mirror == nullptr) {
            classes[i]->mirror = NewObjectOf(LookupClass("java/lang/Class"), KIND_CLASS);
            classes[i]->mirror->mirrorOf = classes[i];
        }
    }
    DefineListed(config.classes, ROLE_MAIN);
    // Comes after the built-in and listed classes, so that a known class is thrown as already
    // defined and throwSuper may name a listed one.
    if (config.throwClass != nullptr && LookupClass(config.throwClass) == nullptr) {
        const char *super = config.throwSuper;
        // An unset or unknown superclass falls back to RuntimeException, so that the new class
        // still descends from Throwable.
        if (super == nullptr || LookupClass(super) == nullptr)
            super = "java/lang/RuntimeException";
        DefineClass(config.throwClass, super, ROLE_NONE);
    }
}

// A class counts as its own subclass. Classes are compared by address, and a null cls gives false.
bool IsSubclass(const TvClass *cls, const TvClass *ancestor)
{
    for (; cls != nullptr; cls = cls->super) {
        if (cls == ancestor)
            return true;
    }
    return false;
}

// Roles are inherited: FileNotFoundException has ROLE_NONE itself, but the walk through
// IOException and Exception reaches Throwable, so it has ROLE_THROWABLE.
bool HasRole(const TvClass *cls, ClassRole role)
{
    for (; cls != nullptr; cls = cls->super) {
        if (cls->role == role)
            return true;
    }
    return false;
}

// Fields other than these two start as zero or null. The result is not a reference and is not
// counted; NewLocalRef makes the handle.
TvObject *NewObjectOf(TvClass *cls, ObjectKind kind)
{
    TvObject *object = static_cast<TvObject *>(Allocate(sizeof(TvObject)));
    object->cls = cls;
    object->kind = kind;
    return object;
}

// Makes a new handle per call, so two handles of one object differ as pointers and must be
// compared through Deref. A null object gives a null handle and is not counted.
jobject NewLocalRef(TvObject *object)
{
    if (object == nullptr)
        return nullptr;
    TvRef *ref = static_cast<TvRef *>(Allocate(sizeof(TvRef)));
    ref->magic = kRefMagic;
    ref->live = true;
    ref->object = object;
    heap.liveRefs++;
    // Keeps the peak, which deletions do not lower.
    if (heap.liveRefs > heap.maxLiveRefs)
        heap.maxLiveRefs = heap.liveRefs;
    return reinterpret_cast<jobject>(ref);
}

// A null handle gives null without a report. A foreign one is reported and also gives null.
TvObject *Deref(jobject handle, const char *function)
{
    if (handle == nullptr)
        return nullptr;
    TvRef *ref = reinterpret_cast<TvRef *>(handle);
    if (ref->magic != kRefMagic) {
        RecordMisuse("%s: not a reference of this VM", function);
        return nullptr;
    }
    // Reported, yet the object is still returned, so the run goes on past the misuse.
    if (!ref->live)
        RecordMisuse("%s: deleted local reference", function);
    return ref->object;
}

void DeleteRef(jobject handle)
{
    if (handle == nullptr)
        return;
    TvRef *ref = reinterpret_cast<TvRef *>(handle);
    if (ref->magic != kRefMagic) {
        RecordMisuse("DeleteLocalRef: not a reference of this VM");
        return;
    }
    if (!ref->live) {
        RecordMisuse("DeleteLocalRef: reference deleted twice");
        return;
    }
    // The cell stays allocated with its flag cleared, which is how a second deletion is recognised
    // and kept from lowering the count again.
    ref->live = false;
    heap.liveRefs--;
}

// ---- strings ----

TvObject *NewStringObject(const jchar *units, jsize length)
{
    TvObject *string = NewObjectOf(LookupClass("java/lang/String"), KIND_STRING);
    string->length = length;
    // Holds one zero unit beyond length. The units are copied, so the caller may free its buffer.
    string->chars = static_cast<jchar *>(Allocate((size_t(length) + 1) * sizeof(jchar)));
    // With length 0, units may be null, which memcpy must not be given.
    if (length > 0)
        memcpy(string->chars, units, size_t(length) * sizeof(jchar));
    return string;
}

// Modified UTF-8 in; a malformed byte stands for itself, as it does in the
// JVMs the launcher meets.
TvObject *NewStringModifiedUtf8(const char *bytes)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bytes);
    size_t count = strlen(bytes);
    // A byte yields at most one unit, so count units are enough.
    jchar *units = static_cast<jchar *>(Allocate((count + 1) * sizeof(jchar)));
    jsize length = 0;
    for (size_t i = 0; i < count;) {
        unsigned char b = in[i];
        // The bounds test comes before the look at the next byte. C3 A9 gives (0x03 << 6) | 0x29 =
        // 0xE9, and C0 80 gives the unit 0.
        if ((b & 0xe0) == 0xc0 && i + 1 < count && (in[i + 1] & 0xc0) == 0x80) {
            units[length++] = jchar(((b & 0x1f) << 6) | (in[i + 1] & 0x3f));
            i += 2;
        } else if ((b & 0xf0) == 0xe0 && i + 2 < count && (in[i + 1] & 0xc0) == 0x80 && (in[i + 2] & 0xc0) == 0x80) {
            // Surrogate halves pass through here one by one, as modified UTF-8 encodes them. E2 82
            // AC gives 0x20AC.
            units[length++] = jchar(((b & 0x0f) << 12) | ((in[i + 1] & 0x3f) << 6) | (in[i + 2] & 0x3f));
            i += 3;
        } else {
            units[length++] = b;
            i++;
        }
    }
    TvObject *string = NewStringObject(units, length);
    free(units);
    return string;
}

// Standard UTF-8 in; each maximal ill-formed part becomes one U+FFFD, as in
// the platform's decoder.
TvObject *NewStringUtf8(const char *bytes, size_t count)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bytes);
    // Large enough, since even a four-byte sequence yields just two units and an ill-formed part
    // yields one.
    jchar *units = static_cast<jchar *>(Allocate((count + 1) * sizeof(jchar)));
    jsize length = 0;
    for (size_t i = 0; i < count;) {
        unsigned char b = in[i];
        size_t n = Utf8SequenceLength(in + i, count - i);
        if (n == 1) {
            units[length++] = b;
        } else if (n > 1) {
            // The mask keeps the payload bits of the lead byte; each continuation byte then adds
            // six more.
            uint32_t cp = b & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
            for (size_t k = 1; k < n; k++)
                cp = (cp << 6) | (in[i + k] & 0x3f);
            if (cp >= 0x10000) {
                // Splits into a surrogate pair: for F0 9F 98 80, cp is 0x1F600, less 0x10000
                // leaves 0xF600, and the halves are 0xD83D and 0xDE00.
                cp -= 0x10000;
                units[length++] = jchar(0xd800 | (cp >> 10));
                units[length++] = jchar(0xdc00 | (cp & 0x3ff));
            } else {
                units[length++] = jchar(cp);
            }
        } else {
            units[length++] = 0xfffd;
            // Skip the longest prefix of the sequence that could still have
            // been completed.
            size_t skip = 1;
            // For E2 82 41, two bytes padded with 0x80 form a complete sequence, so skip becomes
            // 2; with the third byte 41 they do not, and the loop ends. One U+FFFD stands for E2
            // 82, and 41 is decoded next.
            for (size_t k = 2; k <= 4 && i + k - 1 < count; k++) {
                unsigned char probe[4] = {0x80, 0x80, 0x80, 0x80};
                memcpy(probe, in + i, k);
                if (Utf8SequenceLength(probe, 4) == 0)
                    break;
                skip = k;
            }
            n = skip;
        }
        i += n > 0 ? n : 1;
    }
    TvObject *string = NewStringObject(units, length);
    free(units);
    return string;
}

// A Latin-1 byte is its own code point. Without the unsigned cast, 0xE9 would become 0xFFE9 where
// char is signed.
TvObject *NewStringLatin1(const char *bytes, size_t count)
{
    jchar *units = static_cast<jchar *>(Allocate((count + 1) * sizeof(jchar)));
    for (size_t i = 0; i < count; i++)
        units[i] = static_cast<unsigned char>(bytes[i]);
    TvObject *string = NewStringObject(units, jsize(count));
    free(units);
    return string;
}

// Replaces bytes from 0x80 up one for one, so the string has as many units as there were bytes.
TvObject *NewStringAscii(const char *bytes, size_t count)
{
    jchar *units = static_cast<jchar *>(Allocate((count + 1) * sizeof(jchar)));
    for (size_t i = 0; i < count; i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        units[i] = b < 0x80 ? b : 0xfffd;
    }
    TvObject *string = NewStringObject(units, jsize(count));
    free(units);
    return string;
}

// For units from 0x800 up: 0x20AC becomes E2 82 AC. Both encoders below share it.
static void AppendUnit3(Text *text, uint32_t c)
{
    char out[3] = {char(0xe0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
    TextAppend(text, out, 3);
}

// Joins surrogate pairs into one four-byte sequence, the reverse of NewStringUtf8. A unit 0 is
// written as a zero byte.
void AppendUtf8(Text *text, const jchar *units, jsize length)
{
    for (jsize i = 0; i < length; i++) {
        uint32_t c = units[i];
        if (c < 0x80) {
            char out = char(c);
            TextAppend(text, &out, 1);
        } else if (c < 0x800) {
            char out[2] = {char(0xc0 | (c >> 6)), char(0x80 | (c & 0x3f))};
            TextAppend(text, out, 2);
        } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < length && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            uint32_t cp = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            char out[4] = {char(0xf0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3f)), char(0x80 | ((cp >> 6) & 0x3f)),
                           char(0x80 | (cp & 0x3f))};
            TextAppend(text, out, 4);
            // Steps over the low half, which has been written already.
            i++;
        } else {
            // An unpaired surrogate lands here too and keeps its value: 0xD800 becomes ED A0 80.
            AppendUnit3(text, c);
        }
    }
}

// Encodes unit by unit, so a surrogate pair takes six bytes: 0xD83D 0xDE00 becomes ED A0 BD ED B8
// 80.
void AppendModifiedUtf8(Text *text, const jchar *units, jsize length)
{
    for (jsize i = 0; i < length; i++) {
        uint32_t c = units[i];
        // Leaves 0 to the two-byte branch, which writes C0 80, so that the output has no zero byte
        // of its own.
        if (c >= 0x01 && c < 0x80) {
            char out = char(c);
            TextAppend(text, &out, 1);
        } else if (c < 0x800) {
            char out[2] = {char(0xc0 | (c >> 6)), char(0x80 | (c & 0x3f))};
            TextAppend(text, out, 2);
        } else {
            AppendUnit3(text, c);
        }
    }
}

// The buffer is handed over without TextFree, so releasing it falls to the caller. A null string
// gives null.
char *StringUtf8(const TvObject *string)
{
    if (string == nullptr)
        return nullptr;
    Text text = {};
    AppendUtf8(&text, string->chars, string->length);
    TextZ(&text);
    return text.data;
}

// ---- exceptions ----

void Raise(const char *className, const char *message)
{
    TvClass *cls = LookupClass(className);
    // A class not yet known is defined on the spot, so a caller may raise a name that has no
    // built-in row.
    if (cls == nullptr)
        cls = DefineClass(className, "java/lang/RuntimeException", ROLE_NONE);
    TvObject *throwable = NewObjectOf(cls, KIND_THROWABLE);
    // Without a message the field stays null, and AppendDescription then leaves out the colon.
    if (message != nullptr)
        throwable->message = NewStringUtf8(message, strlen(message));
    // Replaces an exception already pending. This is the object itself, not a reference, so
    // heap.liveRefs does not change.
    heap.pending = throwable;
}

// Raise decodes the text into a string object of its own, so the buffer can be freed right after.
void RaiseFormat(const char *className, const char *format, ...)
{
    Text message = {};
    va_list args;
    va_start(args, format);
    TextAppendv(&message, format, args);
    va_end(args);
    Raise(className, TextZ(&message));
    TextFree(&message);
}

// Names the failed call in the message: function F with subject x gives "injected failure of F x",
// and a null subject leaves the last part out.
void RaiseInjected(const char *function, const char *subject)
{
    Text message = {};
    TextAppendZ(&message, "injected failure of ");
    TextAppendZ(&message, function);
    if (subject != nullptr) {
        TextAppend(&message, " ", 1);
        TextAppendZ(&message, subject);
    }
    Raise("java/lang/OutOfMemoryError", TextZ(&message));
    TextFree(&message);
}

// Class java/io/IOException with message "x" gives "java.io.IOException: x". It appends to what
// text already holds and does not touch heap.pending.
void AppendDescription(Text *text, const TvObject *throwable)
{
    for (const char *c = throwable->cls->name; *c != '\0'; c++)
        TextAppend(text, *c == '/' ? "." : c, 1);
    if (throwable->message != nullptr) {
        TextAppendZ(text, ": ");
        AppendUtf8(text, throwable->message->chars, throwable->message->length);
    }
}
