// Our declarations of the JNI types, records and function tables that the
// launcher, the test JVM library and our tools use. Slot numbers follow the
// JNI function table; every named slot is pinned by a static assertion.
#pragma once

#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern "C" {

// Fixes the binary interface between this code and a JVM library: integer widths, argument records
// and the two tables of function pointers through which calls go. CreateJavaVM_t hands back a
// JavaVM and, through its void ** argument, a JNIEnv; each points to its table, and a call picks a
// slot and passes that same pointer as first argument. The compiler cannot compare these layouts
// with the library's, so the order and size of members must not change. The assertions at the end
// catch a table entry that has moved.
typedef int32_t jint;
typedef int64_t jlong;
typedef uint8_t jboolean;
typedef int8_t jbyte;
typedef uint16_t jchar;
typedef int16_t jshort;
typedef float jfloat;
typedef double jdouble;
// Lengths are signed 32-bit values, so a size_t must be known to fit before it is narrowed to one.
typedef jint jsize;

// Never defined here: a reference is an opaque handle to pass back to the JVM, not memory to look
// into.
struct JniObjectTag;
typedef JniObjectTag *jobject;
// These are all plain aliases of jobject, so the compiler accepts a jstring where a jclass is
// wanted; keeping them apart is up to the caller.
typedef jobject jclass;
typedef jobject jstring;
typedef jobject jarray;
typedef jobject jthrowable;
typedef jobject jobjectArray;
typedef jobject jbyteArray;

// Methods and fields have tags of their own, so mixing up their ids, or passing one as an object,
// does not compile.
struct JniMethodTag;
typedef JniMethodTag *jmethodID;
struct JniFieldTag;
typedef JniFieldTag *jfieldID;

// The fixed underlying type gives the constants the width of the jint results they are compared
// with. Failures are negative.
enum : jint {
    JNI_OK = 0,
    JNI_ERR = -1,
    JNI_EDETACHED = -2,
    JNI_EVERSION = -3,
    JNI_ENOMEM = -4,
    JNI_EEXIST = -5,
    JNI_EINVAL = -6,
};

// The major number is in the upper 16 bits and the minor in the lower, so 0x00010002 is 1.2 and
// versions can be compared as integers.
enum : jint {
    JNI_VERSION_1_1 = 0x00010001,
    JNI_VERSION_1_2 = 0x00010002,
};

enum : jboolean { JNI_FALSE = 0, JNI_TRUE = 1 };

struct JavaVMOption {
    char *optionString;
    void *extraInfo;
};

// The caller owns the options array, which must hold nOptions elements.
struct JavaVMInitArgs {
    jint version;
    jint nOptions;
    JavaVMOption *options;
    jboolean ignoreUnrecognized;
};

// The 1.1 record is asked for only its default Java stack size.
struct JDK1_1InitArgs {
    // First in this record as in JavaVMInitArgs, so a library given a void * can read the version
    // before it knows which record it has.
    jint version;
    char **properties;
    jint checkSource;
    jint nativeStackSize;
    jint javaStackSize;
    jint minJavaStackSize;
    jint maxHeapSize;       // unused, but a library may write all 72 bytes of the i386 record
    jint verifyMode;
    char *classpath;
    jint (*vfprintf)(FILE *, const char *, va_list);
    void (*exit)(jint);
    void (*abort)(void);
    jint enableClassGC;
    jint enableVerboseGC;
    jint disableAsyncGC;
    jint verbose;
    // One byte, then three of padding, so that debugPort is aligned again; on i386 the field thus
    // takes 4 bytes like the others.
    jboolean debugging;
    jint debugPort;
};

#if UINTPTR_MAX == 0xffffffffu
// Eighteen fields of 4 bytes each, padding included: 18 * 4 = 72. A shorter record would let the
// library write past its end.
static_assert(sizeof(JDK1_1InitArgs) == 72, "JDK1_1InitArgs is 72 bytes on i386");
static_assert(offsetof(JDK1_1InitArgs, javaStackSize) == 16, "javaStackSize at 16 on i386");
#else
// The pointer moves the field here: version 4, padding 4, properties 8, checkSource 4 and
// nativeStackSize 4 make 24.
static_assert(offsetof(JDK1_1InitArgs, javaStackSize) == 24, "javaStackSize at 24 on x86-64");
#endif

struct JNINativeInterface;
struct JNIInvokeInterface;
// JNIEnv is itself a pointer to the table, so a JNIEnv * is dereferenced once to reach a function:
// (*env)->FindClass(env, name).
typedef const JNINativeInterface *JNIEnv;
typedef const JNIInvokeInterface *JavaVM;

// Slots without a declaration are held open by void * runs named after their first and last slot;
// unused62_112 has 112 - 62 + 1 = 51 elements. To declare another function, split its run so that
// the total stays the same, and add its JNI_SLOT_AT line.
struct JNINativeInterface {
    void *reserved[4];
    jint (*GetVersion)(JNIEnv *);                                            // 4
    void *unused5;
    jclass (*FindClass)(JNIEnv *, const char *);                             // 6
    void *unused7_8[2];
    jobject (*ToReflectedMethod)(JNIEnv *, jclass, jmethodID, jboolean);     // 9
    void *unused10_12[3];
    jint (*Throw)(JNIEnv *, jthrowable);                                     // 13
    void *unused14;
    jthrowable (*ExceptionOccurred)(JNIEnv *);                               // 15
    void (*ExceptionDescribe)(JNIEnv *);                                     // 16
    void (*ExceptionClear)(JNIEnv *);                                        // 17
    void *unused18_22[5];
    void (*DeleteLocalRef)(JNIEnv *, jobject);                               // 23
    void *unused24_27[4];
    // The arguments after the method id are not checked by the compiler. They must match the
    // method's signature in number and type, and small types arrive promoted, a jboolean as int
    // and a jfloat as double.
    jobject (*NewObject)(JNIEnv *, jclass, jmethodID, ...);                  // 28
    void *unused29_30[2];
    jclass (*GetObjectClass)(JNIEnv *, jobject);                             // 31
    jboolean (*IsInstanceOf)(JNIEnv *, jobject, jclass);                     // 32
    jmethodID (*GetMethodID)(JNIEnv *, jclass, const char *, const char *);  // 33
    jobject (*CallObjectMethod)(JNIEnv *, jobject, jmethodID, ...);          // 34
    void *unused35_36[2];
    jboolean (*CallBooleanMethod)(JNIEnv *, jobject, jmethodID, ...);        // 37
    void *unused38_48[11];
    jint (*CallIntMethod)(JNIEnv *, jobject, jmethodID, ...);                // 49
    void *unused50_60[11];
    void (*CallVoidMethod)(JNIEnv *, jobject, jmethodID, ...);               // 61
    void *unused62_112[51];
    jmethodID (*GetStaticMethodID)(JNIEnv *, jclass, const char *, const char *); // 113
    jobject (*CallStaticObjectMethod)(JNIEnv *, jclass, jmethodID, ...);     // 114
    void *unused115_116[2];
    jboolean (*CallStaticBooleanMethod)(JNIEnv *, jclass, jmethodID, ...);   // 117
    void *unused118_128[11];
    jint (*CallStaticIntMethod)(JNIEnv *, jclass, jmethodID, ...);           // 129
    void *unused130_140[11];
    void (*CallStaticVoidMethod)(JNIEnv *, jclass, jmethodID, ...);          // 141
    void *unused142_143[2];
    jfieldID (*GetStaticFieldID)(JNIEnv *, jclass, const char *, const char *); // 144
    jobject (*GetStaticObjectField)(JNIEnv *, jclass, jfieldID);             // 145
    void *unused146_162[17];
    // Takes a count of 16-bit units, so the text needs no terminator and may contain zero units.
    jstring (*NewString)(JNIEnv *, const jchar *, jsize);                    // 163
    jsize (*GetStringLength)(JNIEnv *, jstring);                             // 164
    // Take the length from GetStringLength rather than look for a terminator, and give the pointer
    // back with ReleaseStringChars.
    const jchar *(*GetStringChars)(JNIEnv *, jstring, jboolean *);           // 165
    void (*ReleaseStringChars)(JNIEnv *, jstring, const jchar *);            // 166
    jstring (*NewStringUTF)(JNIEnv *, const char *);                         // 167
    void *unused168;
    // The bytes are modified UTF-8, which differs from the standard form for U+0000 and for
    // characters beyond U+FFFF. ReleaseStringUTFChars gives them back.
    const char *(*GetStringUTFChars)(JNIEnv *, jstring, jboolean *);         // 169
    void (*ReleaseStringUTFChars)(JNIEnv *, jstring, const char *);          // 170
    jsize (*GetArrayLength)(JNIEnv *, jarray);                               // 171
    jobjectArray (*NewObjectArray)(JNIEnv *, jsize, jclass, jobject);        // 172
    void *unused173;
    void (*SetObjectArrayElement)(JNIEnv *, jobjectArray, jsize, jobject);   // 174
    void *unused175;
    jbyteArray (*NewByteArray)(JNIEnv *, jsize);                             // 176
    void *unused177_207[31];
    void (*SetByteArrayRegion)(JNIEnv *, jbyteArray, jsize, jsize, const jbyte *); // 208
    // Slots 209 to 232, kept so that the table has its full length even though none of them is
    // called by name.
    void *unused209_232[24];
};

struct JNIInvokeInterface {
    void *reserved[3];
    jint (*DestroyJavaVM)(JavaVM *);                                         // 3
    jint (*AttachCurrentThread)(JavaVM *, void **, void *);                  // 4
    jint (*DetachCurrentThread)(JavaVM *);                                   // 5
    jint (*GetEnv)(JavaVM *, void **, jint);                                 // 6
    jint (*AttachCurrentThreadAsDaemon)(JavaVM *, void **, void *);          // 7
};

// Entry points that a JVM library exports.
typedef jint (*CreateJavaVM_t)(JavaVM **pvm, void **env, void *args);
// The argument is untyped because it may be either JDK1_1InitArgs or JavaVMInitArgs; the caller
// sets version beforehand to say which.
typedef jint (*GetDefaultJavaVMInitArgs_t)(void *args);

} // extern "C"

// Counting in pointer sizes makes one slot number hold for both word sizes: slot 6 is at byte 24
// on i386 and 48 on x86-64. A run of the wrong length shifts all that follows, so the first
// failing assertion points just behind the mistake.
#define JNI_SLOT_AT(table, field, index) \
    static_assert(offsetof(table, field) == (index) * sizeof(void *), #field " sits in slot " #index)
JNI_SLOT_AT(JNINativeInterface, GetVersion, 4);
JNI_SLOT_AT(JNINativeInterface, FindClass, 6);
JNI_SLOT_AT(JNINativeInterface, ToReflectedMethod, 9);
JNI_SLOT_AT(JNINativeInterface, Throw, 13);
JNI_SLOT_AT(JNINativeInterface, ExceptionOccurred, 15);
JNI_SLOT_AT(JNINativeInterface, ExceptionDescribe, 16);
JNI_SLOT_AT(JNINativeInterface, ExceptionClear, 17);
JNI_SLOT_AT(JNINativeInterface, DeleteLocalRef, 23);
JNI_SLOT_AT(JNINativeInterface, NewObject, 28);
JNI_SLOT_AT(JNINativeInterface, GetObjectClass, 31);
JNI_SLOT_AT(JNINativeInterface, IsInstanceOf, 32);
JNI_SLOT_AT(JNINativeInterface, GetMethodID, 33);
JNI_SLOT_AT(JNINativeInterface, CallObjectMethod, 34);
JNI_SLOT_AT(JNINativeInterface, CallBooleanMethod, 37);
JNI_SLOT_AT(JNINativeInterface, CallIntMethod, 49);
JNI_SLOT_AT(JNINativeInterface, CallVoidMethod, 61);
JNI_SLOT_AT(JNINativeInterface, GetStaticMethodID, 113);
JNI_SLOT_AT(JNINativeInterface, CallStaticObjectMethod, 114);
JNI_SLOT_AT(JNINativeInterface, CallStaticBooleanMethod, 117);
JNI_SLOT_AT(JNINativeInterface, CallStaticIntMethod, 129);
JNI_SLOT_AT(JNINativeInterface, CallStaticVoidMethod, 141);
JNI_SLOT_AT(JNINativeInterface, GetStaticFieldID, 144);
JNI_SLOT_AT(JNINativeInterface, GetStaticObjectField, 145);
JNI_SLOT_AT(JNINativeInterface, NewString, 163);
JNI_SLOT_AT(JNINativeInterface, GetStringLength, 164);
JNI_SLOT_AT(JNINativeInterface, GetStringChars, 165);
JNI_SLOT_AT(JNINativeInterface, ReleaseStringChars, 166);
JNI_SLOT_AT(JNINativeInterface, NewStringUTF, 167);
JNI_SLOT_AT(JNINativeInterface, GetStringUTFChars, 169);
JNI_SLOT_AT(JNINativeInterface, ReleaseStringUTFChars, 170);
JNI_SLOT_AT(JNINativeInterface, GetArrayLength, 171);
JNI_SLOT_AT(JNINativeInterface, NewObjectArray, 172);
JNI_SLOT_AT(JNINativeInterface, SetObjectArrayElement, 174);
JNI_SLOT_AT(JNINativeInterface, NewByteArray, 176);
JNI_SLOT_AT(JNINativeInterface, SetByteArrayRegion, 208);
// Slots 0 to 232 make 233 pointers. The offset checks end at slot 208, so this one covers the
// length of the last run.
static_assert(sizeof(JNINativeInterface) == 233 * sizeof(void *), "the table runs to GetObjectRefType, slot 232");
JNI_SLOT_AT(JNIInvokeInterface, DestroyJavaVM, 3);
JNI_SLOT_AT(JNIInvokeInterface, DetachCurrentThread, 5);
JNI_SLOT_AT(JNIInvokeInterface, AttachCurrentThreadAsDaemon, 7);
#undef JNI_SLOT_AT
