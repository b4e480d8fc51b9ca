// Internal interfaces of our test JVM library. It is plain C-style C++ on
// purpose: the library must load into the launcher without libstdc++.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "jni_decls.h"

#define TESTVM_EXPORT extern "C" __attribute__((visibility("default")))

// ---- text.cpp: growable text and the record's escaping ----

struct Text {
    char *data;
    size_t length;
    size_t capacity;
};

void TextAppend(Text *text, const char *bytes, size_t count);
void TextAppendZ(Text *text, const char *s);
void TextAppendf(Text *text, const char *format, ...) __attribute__((format(printf, 2, 3)));
void TextAppendv(Text *text, const char *format, va_list args);
// Printable ASCII and well-formed UTF-8 stay; a backslash becomes "\\",
// every other byte "\xHH" (lower-case hex), so one value stays one line.
void TextAppendEscaped(Text *text, const char *bytes, size_t count);
// Always NUL-terminated, also when empty.
const char *TextZ(Text *text);
void TextFree(Text *text);
// Length of the well-formed UTF-8 sequence at `bytes` (surrogates and
// overlong forms rejected), 0 when there is none.
size_t Utf8SequenceLength(const unsigned char *bytes, size_t available);
void WriteAll(int fd, const char *bytes, size_t count);
bool EqualsIgnoringCase(const char *a, const char *b);

// ---- record.cpp: the record file of TESTVM_RECORD ----

void RecordOpen(const char *path);
bool Recording(void);  // a record is being written
void RecordValue(const char *key, const char *value);                 // escaped
void RecordBytes(const char *key, const char *bytes, size_t count);   // escaped
void RecordFormat(const char *key, const char *format, ...) __attribute__((format(printf, 2, 3)));
void RecordMisuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The signals the thread blocks, as SigBlk of its /proc status.
void RecordSignalMask(const char *key, pid_t thread);

// ---- config.cpp: what the environment asks of this run ----

struct Config {
    jint createResult;
    jint javaStackSize;
    jint createStackUse;     // bytes of stack JNI_CreateJavaVM writes to
    jint mainModifiers;
    char *encoding;          // tev.jnu.encoding, null when unset
    char *charsets;          // names Charset.isSupported accepts; null: the built-in set
    char *defaultCharset;
    char *throwClass;        // what main throws, null: nothing
    char *throwMessage;      // null: a null message
    char *throwSuper;
    jint throwCode;
    char *missing;           // comma-separated classes (with '/') and methods
    char *classes;           // extra main classes
    bool createNoVm;         // creation says JNI_OK but hands back no VM or env
    char *execProgram;       // run at creation, as the JVM runs its hooks; null: nothing
    char *streamErrors;      // "out", "err": the System streams whose checkError is true
    char *nullStreams;       // "out", "err": the System fields that hold null
    bool strict;
};

extern Config config;

void LoadConfig(void);
// True when TESTVM_FAIL asks `function` to fail for this call; `subject` is
// the class or method the call is about, or null.
bool FailInjected(const char *function, const char *subject);
// Whether the comma-separated `list` holds `item` (exactly, or ignoring
// ASCII case).
bool ListContains(const char *list, const char *item, bool ignoreCase);

// ---- heap.cpp: classes, objects, local references, strings ----

enum ObjectKind {
    KIND_PLAIN,
    KIND_CLASS,
    KIND_STRING,
    KIND_BYTES,
    KIND_ARRAY,
    KIND_THROWABLE,
    KIND_METHOD,
    KIND_JAR,
    KIND_MANIFEST,
    KIND_ATTRIBUTES,
    KIND_STREAM,
};

// The part a class plays decides which methods it declares.
enum ClassRole {
    ROLE_NONE,
    ROLE_STRING,
    ROLE_SYSTEM,
    ROLE_THROWABLE,
    ROLE_FATAL,
    ROLE_METHOD,
    ROLE_CHARSET,
    ROLE_JARFILE,
    ROLE_MANIFEST,
    ROLE_ATTRIBUTES,
    ROLE_VERSION,
    ROLE_JARVERSION,
    ROLE_MAIN,
    ROLE_PRINTSTREAM,
};

struct TvObject;

struct TvClass {
    char *name;
    TvClass *super;
    ClassRole role;
    bool findable;
    TvObject *mirror;
};

struct TvMethod;

struct TvObject {
    TvClass *cls;
    ObjectKind kind;
    jsize length;             // string units, bytes or elements
    jchar *chars;             // strings
    jbyte *bytes;             // byte arrays
    TvObject **elements;      // object arrays
    TvClass *elementClass;
    TvClass *mirrorOf;        // class objects
    TvObject *message;        // throwables: a string or null
    jint code;
    const TvMethod *method;   // reflected methods
    char *mainClass;          // jar files, manifests, attributes: Main-Class or null
    bool hasManifest;         // jar files
    const char *streamName;   // print streams: the System field, "out" or "err"
};

struct Heap {
    TvObject *pending;
    long liveRefs;
    long maxLiveRefs;
};

extern Heap heap;

void ResetHeap(void);
TvClass *LookupClass(const char *name);
TvClass *DefineClass(const char *name, const char *superName, ClassRole role);
bool IsSubclass(const TvClass *cls, const TvClass *ancestor);
bool HasRole(const TvClass *cls, ClassRole role);
TvObject *NewObjectOf(TvClass *cls, ObjectKind kind);

jobject NewLocalRef(TvObject *object);
// The object of a reference, or null for null. A reference that is not
// ours or was deleted is a misuse by the caller of `function`.
TvObject *Deref(jobject ref, const char *function);
void DeleteRef(jobject ref);

TvObject *NewStringObject(const jchar *units, jsize length);
TvObject *NewStringModifiedUtf8(const char *bytes);
TvObject *NewStringUtf8(const char *bytes, size_t count);
TvObject *NewStringLatin1(const char *bytes, size_t count);
TvObject *NewStringAscii(const char *bytes, size_t count);
// Standard UTF-8; a lone surrogate takes the three bytes of its unit.
void AppendUtf8(Text *text, const jchar *units, jsize length);
void AppendModifiedUtf8(Text *text, const jchar *units, jsize length);
// The string as standard UTF-8 in a new block, or null for null.
char *StringUtf8(const TvObject *string);

// Makes a new throwable of the named class pending.
void Raise(const char *className, const char *message);
void RaiseFormat(const char *className, const char *format, ...) __attribute__((format(printf, 2, 3)));
void RaiseInjected(const char *function, const char *subject);
// "<dotted class>: <message>", or the dotted class alone for a null message.
void AppendDescription(Text *text, const TvObject *throwable);

// ---- methods.cpp: the Java methods this VM knows ----

struct TvMethod {
    ClassRole role;
    const char *name;
    const char *signature;
    bool isStatic;
    int impl;
};

const TvMethod *FindMethod(const TvClass *cls, const char *name, const char *signature, bool isStatic);
bool IsOurMethod(const TvMethod *method);
jint MethodModifiers(const TvMethod *method);

union TvValue {
    TvObject *object;
    jint i;
    jlong j;
    double d;
};

// Runs `method` on `receiver` (null for static methods) in class `cls`;
// returns its result, with an exception pending on failure.
TvValue InvokeMethod(const TvMethod *method, TvClass *cls, TvObject *receiver, const TvValue *args);
// Runs a constructor: the new object, or null with an exception pending.
TvObject *Construct(const TvMethod *method, TvClass *cls, const TvValue *args);

// ---- jni.cpp: the function table and the invocation interface ----

jint CreateJavaVM(JavaVM **pvm, void **penv, void *args);
jint GetDefaultJavaVMInitArgs(void *args);
void RecordXUsageCall(const char *name);
