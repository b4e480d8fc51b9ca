// The test JVM library driven the way the launcher drives it: creation, the
// default stack size, the record, injected failures, the fatal-exception
// scenarios, local references, strings and jar manifests.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "jni_decls.h"

using namespace morlan_test;

namespace {

const char *const kMain = "com/zolt/jvm/k4/dump/extract/Main";
const char *const kFatal = "com/zolt/jvm/k4/dump/extract/MorlanFatalException";
const char *const kPrefix = "Exception in thread \"main\" ";

struct EntryPoints {
    CreateJavaVM_t create;
    GetDefaultJavaVMInitArgs_t defaults;
};

// Loaded once, as the launcher loads it; the library reads its
// configuration again at each entry.
EntryPoints Library()
{
    static void *handle = dlopen(TESTVM_DIR "/libjvm.so", RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        ADD_FAILURE() << dlerror();
        return {};
    }
    return {reinterpret_cast<CreateJavaVM_t>(dlsym(handle, "JNI_CreateJavaVM")),
            reinterpret_cast<GetDefaultJavaVMInitArgs_t>(dlsym(handle, "JNI_GetDefaultJavaVMInitArgs"))};
}

void ClearTestVmEnvironment()
{
    std::vector<std::string> names;
    for (char **e = environ; *e != nullptr; e++) {
        if (strncmp(*e, "TESTVM_", 7) == 0)
            names.emplace_back(*e, size_t(strchr(*e, '=') - *e));
    }
    for (const auto &name : names)
        unsetenv(name.c_str());
}

using Settings = std::vector<std::pair<const char *, std::string>>;

// Public throughout, so that the tables of cases below can reach it.
class TestVm : public ::testing::Test {
public:
    void SetUp() override
    {
        ClearTestVmEnvironment();
        setenv("TESTVM_RECORD", record_.c_str(), 1);
    }

    void TearDown() override
    {
        Destroy();
        ClearTestVmEnvironment();
    }

    void Apply(const Settings &settings)
    {
        for (const auto &[name, value] : settings)
            setenv(name, value.c_str(), 1);
    }

    jint Create(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> copies(options);
        std::vector<JavaVMOption> list;
        for (auto &option : copies)
            list.push_back(JavaVMOption{option.data(), nullptr});
        JavaVMInitArgs args = {JNI_VERSION_1_2, jint(list.size()), list.data(), JNI_FALSE};
        void *env = nullptr;
        jint result = Library().create(&vm_, &env, &args);
        env_ = static_cast<JNIEnv *>(env);
        return result;
    }

    void Destroy()
    {
        if (vm_ != nullptr)
            (*vm_)->DestroyJavaVM(vm_);
        vm_ = nullptr;
        env_ = nullptr;
    }

    std::string Record() const { return ReadFile(record_); }
    std::vector<std::string> Values(const std::string &key) const { return RecordValues(Record(), key); }

    jclass Find(const char *name) { return (*env_)->FindClass(env_, name); }
    jstring Str(const char *modifiedUtf8) { return (*env_)->NewStringUTF(env_, modifiedUtf8); }

    std::string Utf(jstring s)
    {
        const char *chars = (*env_)->GetStringUTFChars(env_, s, nullptr);
        if (chars == nullptr)
            return "<no chars>";
        std::string text(chars);
        (*env_)->ReleaseStringUTFChars(env_, s, chars);
        return text;
    }

    std::vector<jchar> Units(jstring s)
    {
        jsize length = (*env_)->GetStringLength(env_, s);
        const jchar *chars = (*env_)->GetStringChars(env_, s, nullptr);
        std::vector<jchar> units(chars, chars + length);
        (*env_)->ReleaseStringChars(env_, s, chars);
        return units;
    }

    // What ExceptionDescribe prints, less its fixed prefix and newline; "none"
    // when nothing is pending.
    std::string Describe()
    {
        if ((*env_)->ExceptionOccurred(env_) == nullptr)
            return "none";
        testing::internal::CaptureStderr();
        (*env_)->ExceptionDescribe(env_);
        std::string line = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line.rfind(kPrefix, 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n') << line;
        EXPECT_EQ((*env_)->ExceptionOccurred(env_), nullptr) << "ExceptionDescribe clears";
        return line.substr(strlen(kPrefix), line.size() - strlen(kPrefix) - 1);
    }

    // new String(bytes, charset), or new String(bytes) without a charset.
    jstring Decode(const std::string &bytes, const char *charset)
    {
        jclass string = Find("java/lang/String");
        jmethodID init = (*env_)->GetMethodID(env_, string, "<init>", charset ? "([BLjava/lang/String;)V" : "([B)V");
        jbyteArray array = (*env_)->NewByteArray(env_, jsize(bytes.size()));
        (*env_)->SetByteArrayRegion(env_, array, 0, jsize(bytes.size()),
                                    reinterpret_cast<const jbyte *>(bytes.data()));
        if (charset == nullptr)
            return (*env_)->NewObject(env_, string, init, array);
        return (*env_)->NewObject(env_, string, init, array, Str(charset));
    }

    jobjectArray Strings(const std::vector<jstring> &items)
    {
        jobjectArray array = (*env_)->NewObjectArray(env_, jsize(items.size()), Find("java/lang/String"), nullptr);
        for (size_t i = 0; i < items.size(); i++)
            (*env_)->SetObjectArrayElement(env_, array, jsize(i), items[i]);
        return array;
    }

    void CallMain(const std::vector<jstring> &args = {})
    {
        jclass main = Find(kMain);
        jmethodID id = (*env_)->GetStaticMethodID(env_, main, "main", "([Ljava/lang/String;)V");
        ASSERT_NE(id, nullptr);
        (*env_)->CallStaticVoidMethod(env_, main, id, Strings(args));
    }

    TempDir dir_;
    std::string record_ = dir_ / "record";
    JavaVM *vm_ = nullptr;
    JNIEnv *env_ = nullptr;
};

TEST_F(TestVm, CreationResultIsTheConfiguredOne)
{
    for (const char *result : {"", "0", "-6", "-72", "-1"}) {
        setenv("TESTVM_CREATE_RESULT", result, 1);
        jint expected = atoi(result);
        EXPECT_EQ(Create(), expected) << result;
        EXPECT_EQ(Values("create.result").back(), std::to_string(expected));
        if (expected != JNI_OK) {
            EXPECT_EQ(vm_, nullptr);
            EXPECT_EQ(env_, nullptr);
        }
        Destroy();
    }
}

TEST_F(TestVm, RecordsTheArgumentsOfCreation)
{
    ASSERT_EQ(Create({"-Xms8m", "-Dtev.java.command=a\nb\\c", "\xff-\xc3\xa9"}), JNI_OK);
    std::string record = Record();
    EXPECT_EQ(RecordValue(record, "create.version"), "0x00010002");
    EXPECT_EQ(RecordValue(record, "create.ignoreUnrecognized"), "0");
    EXPECT_EQ(RecordValue(record, "create.nOptions"), "3");
    EXPECT_EQ(RecordValues(record, "create.option"),
              (std::vector<std::string>{"-Xms8m", "-Dtev.java.command=a\\x0ab\\\\c", "\\xff-\xc3\xa9"}));
    EXPECT_EQ(RecordValue(record, "create.thread.first"), "1");
    auto env = RecordValues(record, "create.env");
    EXPECT_NE(std::find(env.begin(), env.end(), "TESTVM_RECORD=" + record_), env.end());
}

TEST_F(TestVm, RecordsTheThreadThatCreatesTheVm)
{
    struct Run {
        TestVm *test;
        jint result;
    } run = {this, -100};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto body = [](void *p) -> void * {
        Run *r = static_cast<Run *>(p);
        r->result = r->test->Create();
        if (r->result == JNI_OK) {
            (*r->test->vm_)->DetachCurrentThread(r->test->vm_);
            r->test->Destroy();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.result, JNI_OK);
    std::string record = Record();
    EXPECT_EQ(RecordValue(record, "create.thread.stack"), "524288");
    EXPECT_EQ(RecordValue(record, "create.thread.first"), "0");
    EXPECT_EQ(RecordValues(record, "misuse"), std::vector<std::string>{});
}

TEST_F(TestVm, ReportsTheConfiguredDefaultStackSize)
{
    const std::pair<const char *, jint> cases[] = {
        {nullptr, 1048576}, {"0", 0}, {"-4096", -4096}, {"262144", 262144}};
    for (const auto &[setting, expected] : cases) {
        if (setting != nullptr)
            setenv("TESTVM_JAVA_STACK_SIZE", setting, 1);
        JDK1_1InitArgs args;
        memset(&args, 0, sizeof args);
        args.version = JNI_VERSION_1_1;
        EXPECT_EQ(Library().defaults(&args), JNI_OK);
        EXPECT_EQ(args.javaStackSize, expected) << (setting ? setting : "unset");
    }
    std::string record = Record();
    EXPECT_EQ(RecordValue(record, "defaults.version"), "0x00010001");
    EXPECT_EQ(RecordValue(record, "defaults.zeroed"), "1");
    EXPECT_EQ(RecordValue(record, "defaults.thread.first"), "1");
}

TEST_F(TestVm, InjectedFailureReturnsNullWithAPendingError)
{
    struct Case {
        const char *rule;
        std::function<bool(TestVm *)> failed;  // makes the call, true when it gave null
        const char *description;
    };
    const Case cases[] = {
        {"FindClass:java/lang/Throwable",
         [](TestVm *t) { return t->Find("java/lang/String") != nullptr && t->Find("java/lang/Throwable") == nullptr; },
         "java.lang.OutOfMemoryError: injected failure of FindClass java/lang/Throwable"},
        {"GetMethodID:getMessage",
         [](TestVm *t) {
             return (*t->env_)->GetMethodID(t->env_, t->Find(kFatal), "getMessage", "()Ljava/lang/String;") == nullptr;
         },
         "java.lang.OutOfMemoryError: injected failure of GetMethodID getMessage"},
        {"NewObjectArray",
         [](TestVm *t) {
             return (*t->env_)->NewObjectArray(t->env_, 1, t->Find("java/lang/String"), nullptr) == nullptr;
         },
         "java.lang.OutOfMemoryError: injected failure of NewObjectArray java/lang/String"},
        {"GetStringUTFChars",
         [](TestVm *t) { return (*t->env_)->GetStringUTFChars(t->env_, t->Str("x"), nullptr) == nullptr; },
         "java.lang.OutOfMemoryError: injected failure of GetStringUTFChars"},
        {"NewByteArray", [](TestVm *t) { return (*t->env_)->NewByteArray(t->env_, 4) == nullptr; },
         "java.lang.OutOfMemoryError: injected failure of NewByteArray"},
        {"NewStringUTF@2", [](TestVm *t) { return t->Str("one") != nullptr && t->Str("two") == nullptr; },
         "java.lang.OutOfMemoryError: injected failure of NewStringUTF two"},
        {"NewObject:java/util/jar/JarFile",
         [](TestVm *t) {
             jclass jar = t->Find("java/util/jar/JarFile");
             jmethodID init = (*t->env_)->GetMethodID(t->env_, jar, "<init>", "(Ljava/lang/String;)V");
             return (*t->env_)->NewObject(t->env_, jar, init, t->Str("/no/such.jar")) == nullptr;
         },
         "java.lang.OutOfMemoryError: injected failure of NewObject java/util/jar/JarFile"},
    };
    for (const Case &c : cases) {
        setenv("TESTVM_FAIL", (std::string("Unrelated,") + c.rule).c_str(), 1);
        ASSERT_EQ(Create(), JNI_OK);
        EXPECT_TRUE(c.failed(this)) << c.rule;
        EXPECT_EQ(Describe(), c.description) << c.rule;
        Destroy();
    }
}

TEST_F(TestVm, FailedDetachReturnsNonZero)
{
    setenv("TESTVM_FAIL", "DetachCurrentThread", 1);
    ASSERT_EQ(Create(), JNI_OK);
    EXPECT_NE((*vm_)->DetachCurrentThread(vm_), JNI_OK);
    EXPECT_EQ(RecordValue(Record(), "detach.result"), "-1");
}

TEST_F(TestVm, FindsKnownClassesBySlashedNameOnly)
{
    Apply({{"TESTVM_MISSING", "tev/misc/Version,getCode"}, {"TESTVM_CLASSES", "app/Hello"}});
    ASSERT_EQ(Create(), JNI_OK);
    for (const char *name : {kMain, kFatal, "com/zolt/misc/JarVersion", "java/lang/String", "java/lang/System",
                             "java/lang/Throwable", "java/nio/charset/Charset", "java/util/jar/JarFile",
                             "java/util/jar/Manifest", "java/util/jar/Attributes", "app/Hello"})
        EXPECT_NE(Find(name), nullptr) << name;

    EXPECT_EQ(Find("com.zolt.jvm.k4.dump.extract.Main"), nullptr);
    EXPECT_EQ(Describe(), "java.lang.NoClassDefFoundError: com.zolt.jvm.k4.dump.extract.Main");
    EXPECT_EQ(Find("tev/misc/Version"), nullptr);
    EXPECT_EQ(Describe(), "java.lang.NoClassDefFoundError: tev/misc/Version");
    EXPECT_EQ((*env_)->GetMethodID(env_, Find(kFatal), "getCode", "()I"), nullptr);
    EXPECT_EQ(Describe(), "java.lang.NoSuchMethodError: getCode");
    EXPECT_NE((*env_)->GetStaticMethodID(env_, Find("app/Hello"), "main", "([Ljava/lang/String;)V"), nullptr);
    EXPECT_EQ((*env_)->GetMethodID(env_, Find(kMain), "main", "([Ljava/lang/String;)V"), nullptr)
        << "main is static";
    Describe();

    // Every look-up is recorded, in order, found or not.
    EXPECT_EQ(Values("findclass"),
              (std::vector<std::string>{kMain, kFatal, "com/zolt/misc/JarVersion", "java/lang/String",
                                        "java/lang/System", "java/lang/Throwable", "java/nio/charset/Charset",
                                        "java/util/jar/JarFile", "java/util/jar/Manifest",
                                        "java/util/jar/Attributes", "app/Hello", "com.zolt.jvm.k4.dump.extract.Main",
                                        "tev/misc/Version", kFatal, "app/Hello", kMain}));
}

TEST_F(TestVm, MainReportsItsModifiersAndReceivesItsArguments)
{
    for (const char *modifiers : {"", "8"}) {
        setenv("TESTVM_MAIN_MODIFIERS", modifiers, 1);
        ASSERT_EQ(Create(), JNI_OK);
        jclass main = Find(kMain);
        jmethodID id = (*env_)->GetStaticMethodID(env_, main, "main", "([Ljava/lang/String;)V");
        jobject reflected = (*env_)->ToReflectedMethod(env_, main, id, JNI_TRUE);
        jclass methodClass = (*env_)->GetObjectClass(env_, reflected);
        jmethodID getModifiers = (*env_)->GetMethodID(env_, methodClass, "getModifiers", "()I");
        ASSERT_NE(getModifiers, nullptr);
        EXPECT_EQ((*env_)->CallIntMethod(env_, reflected, getModifiers), *modifiers ? 8 : 9);
        Destroy();
    }

    ASSERT_EQ(Create(), JNI_OK);
    CallMain({Str("-e"), Decode("caf\xe9", "ISO8859_1"), Str("\xed\xa0\x80"), Str("")});
    EXPECT_EQ(Describe(), "none");
    std::string record = Record();
    EXPECT_EQ(RecordValues(record, "main.class").back(), kMain);
    EXPECT_EQ(RecordValues(record, "main.argc").back(), "4");
    EXPECT_EQ(RecordValues(record, "main.arg.utf16"),
              (std::vector<std::string>{"002d 0065", "0063 0061 0066 00e9", "d800", ""}));
    EXPECT_EQ(RecordValues(record, "main.arg"),
              (std::vector<std::string>{"-e", "caf\xc3\xa9", "\\xed\\xa0\\x80", ""}));
}

// The tool's fatal exception as the launcher takes it apart: instance test,
// getCode, getMessage and its characters.
TEST_F(TestVm, FatalExceptionScenarios)
{
    struct Case {
        const char *name;
        Settings settings;
        bool fatal;
        std::string code;     // the code, or the exception of the failed step
        std::string message;  // the text, or the exception of the failed step
    };
    const Settings fatal = {{"TESTVM_THROW", kFatal}, {"TESTVM_THROW_CODE", "3"}, {"TESTVM_THROW_MESSAGE", "boom"}};
    auto with = [&](Settings more) {
        Settings all = fatal;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"CodeAndMessage", fatal, true, "3", "boom"},
        {"Subclass",
         {{"TESTVM_THROW", "pkg/SubFatal"}, {"TESTVM_THROW_SUPER", kFatal}, {"TESTVM_THROW_CODE", "4"},
          {"TESTVM_THROW_MESSAGE", "sub"}},
         true, "4", "sub"},
        {"Ordinary", {{"TESTVM_THROW", "java/lang/IllegalStateException"}, {"TESTVM_THROW_MESSAGE", "bad"}}, false, "",
         ""},
        {"NoGetCode", with({{"TESTVM_MISSING", "getCode"}}), true, "java.lang.NoSuchMethodError: getCode", "boom"},
        {"GetCodeThrows", with({{"TESTVM_FAIL", "CallIntMethod:getCode"}}), true,
         "java.lang.OutOfMemoryError: injected failure of CallIntMethod getCode", "boom"},
        {"GetMessageThrows", with({{"TESTVM_FAIL", "CallObjectMethod:getMessage"}}), true, "3",
         "java.lang.OutOfMemoryError: injected failure of CallObjectMethod getMessage"},
        {"NullMessage", {{"TESTVM_THROW", kFatal}, {"TESTVM_THROW_CODE", "5"}}, true, "5",
         "null, then java.lang.NullPointerException"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearTestVmEnvironment();
        setenv("TESTVM_RECORD", record_.c_str(), 1);
        Apply(c.settings);
        ASSERT_EQ(Create(), JNI_OK);
        CallMain();
        jthrowable thrown = (*env_)->ExceptionOccurred(env_);
        ASSERT_NE(thrown, nullptr);
        (*env_)->ExceptionClear(env_);
        jclass fatalClass = Find(kFatal);
        EXPECT_EQ((*env_)->IsInstanceOf(env_, thrown, fatalClass), c.fatal ? JNI_TRUE : JNI_FALSE);
        EXPECT_EQ((*env_)->IsInstanceOf(env_, thrown, Find("java/lang/Throwable")), JNI_TRUE);
        if (c.fatal) {
            std::string code;
            jmethodID getCode = (*env_)->GetMethodID(env_, fatalClass, "getCode", "()I");
            if (getCode == nullptr) {
                code = Describe();
            } else {
                jint value = (*env_)->CallIntMethod(env_, thrown, getCode);
                code = (*env_)->ExceptionOccurred(env_) ? Describe() : std::to_string(value);
            }
            EXPECT_EQ(code, c.code);

            std::string message;
            jmethodID getMessage = (*env_)->GetMethodID(env_, fatalClass, "getMessage", "()Ljava/lang/String;");
            ASSERT_NE(getMessage, nullptr);
            jstring text = (*env_)->CallObjectMethod(env_, thrown, getMessage);
            if ((*env_)->ExceptionOccurred(env_)) {
                message = Describe();
            } else if (text == nullptr) {
                EXPECT_EQ((*env_)->GetStringUTFChars(env_, text, nullptr), nullptr);
                message = "null, then " + Describe();
            } else {
                message = Utf(text);
            }
            EXPECT_EQ(message, c.message);
        }
        Destroy();
    }
}

TEST_F(TestVm, ExceptionPendingAtDetachIsReported)
{
    Apply({{"TESTVM_THROW", "java/lang/IllegalStateException"}, {"TESTVM_THROW_MESSAGE", "line one\nline two"}});
    ASSERT_EQ(Create(), JNI_OK);
    CallMain();
    jthrowable thrown = (*env_)->ExceptionOccurred(env_);
    (*env_)->ExceptionClear(env_);
    EXPECT_EQ((*env_)->Throw(env_, thrown), JNI_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ((*vm_)->DetachCurrentThread(vm_), JNI_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(kPrefix) + "java.lang.IllegalStateException: line one\nline two\n");
    Destroy();
    std::string record = Record();
    EXPECT_EQ(RecordValues(record, "vm"), (std::vector<std::string>{"create", "detach", "destroy"}));
    EXPECT_EQ(RecordValue(record, "detach.exception"), "java.lang.IllegalStateException: line one\\x0aline two");
    EXPECT_EQ(RecordValue(record, "detach.result"), "0");
    EXPECT_EQ(RecordValues(record, "misuse"), std::vector<std::string>{});
}

TEST_F(TestVm, CountsLiveLocalReferences)
{
    ASSERT_EQ(Create(), JNI_OK);
    jclass string = Find("java/lang/String");
    std::vector<jstring> strings;
    for (int i = 0; i < 5; i++)
        strings.push_back(Str("x"));
    for (int i = 0; i < 3; i++)
        (*env_)->DeleteLocalRef(env_, strings[size_t(i)]);
    EXPECT_EQ((*env_)->ExceptionOccurred(env_), nullptr) << "null results are no references";
    Str("y");
    (*env_)->DeleteLocalRef(env_, strings[0]);
    (*env_)->DeleteLocalRef(env_, nullptr);
    EXPECT_EQ((*env_)->GetStringLength(env_, strings[1]), 1);
    (void)string;
    Destroy();
    std::string record = Record();
    EXPECT_EQ(RecordValue(record, "localrefs.max"), "6");
    EXPECT_EQ(RecordValue(record, "localrefs.live"), "4");
    EXPECT_EQ(RecordValues(record, "misuse"),
              (std::vector<std::string>{"DeleteLocalRef: reference deleted twice",
                                        "GetStringLength: deleted local reference"}));
}

TEST_F(TestVm, ModifiedUtf8GoesInAndComesBack)
{
    struct Case {
        const char *in;
        std::vector<jchar> units;
        const char *out;
    };
    const Case cases[] = {
        {"abc", {'a', 'b', 'c'}, "abc"},
        {"\xc0\x80", {0}, "\xc0\x80"},
        {"\xc3\xa9", {0xe9}, "\xc3\xa9"},
        {"\xed\xa0\x80", {0xd800}, "\xed\xa0\x80"},
        {"\xff", {0xff}, "\xc3\xbf"},
        {"", {}, ""},
    };
    ASSERT_EQ(Create(), JNI_OK);
    for (const Case &c : cases) {
        jstring s = Str(c.in);
        EXPECT_EQ(Units(s), c.units) << c.in;
        EXPECT_EQ(Utf(s), c.out) << c.in;
    }
    const jchar pair[] = {0xd83d, 0xde00};
    jstring s = (*env_)->NewString(env_, pair, 2);
    EXPECT_EQ(Utf(s), "\xed\xa0\xbd\xed\xb8\x80");
    EXPECT_EQ(Units(s), (std::vector<jchar>{0xd83d, 0xde00}));
    EXPECT_EQ((*env_)->GetStringUTFChars(env_, nullptr, nullptr), nullptr);
    EXPECT_EQ(Describe(), "java.lang.NullPointerException");
}

TEST_F(TestVm, StringConstructorsDecodeWithTheirCharset)
{
    struct Case {
        std::string bytes;
        const char *charset;  // null: the default charset
        std::vector<jchar> units;
    };
    const Case cases[] = {
        {"caf\xc3\xa9", "UTF-8", {'c', 'a', 'f', 0xe9}},
        {"\xf0\x9f\x98\x80", "UTF-8", {0xd83d, 0xde00}},
        {"a\xe2\x82", "UTF-8", {'a', 0xfffd}},
        {"\xc0\xafz", "UTF-8", {0xfffd, 0xfffd, 'z'}},
        {"\xe9\xff", "ISO8859_1", {0xe9, 0xff}},
        {"\xe9", "ISO-8859-1", {0xe9}},
        {"A\x80", "US-ASCII", {'A', 0xfffd}},
        {"caf\xc3\xa9", nullptr, {'c', 'a', 'f', 0xe9}},
        {std::string("a\0b", 3), nullptr, {'a', 0, 'b'}},
    };
    ASSERT_EQ(Create(), JNI_OK);
    for (const Case &c : cases) {
        jstring s = Decode(c.bytes, c.charset);
        ASSERT_NE(s, nullptr) << Describe();
        EXPECT_EQ(Units(s), c.units) << (c.charset ? c.charset : "default") << " " << c.bytes;
    }
    EXPECT_EQ(Decode("x", "EUC-JP"), nullptr);
    EXPECT_EQ(Describe(), "java.io.UnsupportedEncodingException: EUC-JP");
}

TEST_F(TestVm, PlatformEncodingPropertyAndSupportedCharsets)
{
    auto property = [this]() {
        jclass system = Find("java/lang/System");
        jmethodID get =
            (*env_)->GetStaticMethodID(env_, system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
        jstring value = (*env_)->CallStaticObjectMethod(env_, system, get, Str("tev.jnu.encoding"));
        return value == nullptr ? std::string("(null)") : Utf(value);
    };
    auto supported = [this](const char *name) {
        jclass charset = Find("java/nio/charset/Charset");
        jmethodID is = (*env_)->GetStaticMethodID(env_, charset, "isSupported", "(Ljava/lang/String;)Z");
        return (*env_)->CallStaticBooleanMethod(env_, charset, is, Str(name)) == JNI_TRUE;
    };

    ASSERT_EQ(Create(), JNI_OK);
    EXPECT_EQ(property(), "(null)");
    for (const char *name : {"UTF-8", "utf-8", "ISO8859_1", "ISO-8859-1", "US-ASCII", "ANSI_X3.4-1968"})
        EXPECT_TRUE(supported(name)) << name;
    for (const char *name : {"EUC-JP", "", "UTF-16"})
        EXPECT_FALSE(supported(name)) << name;
    Destroy();

    Apply({{"TESTVM_ENCODING", "EUC-JP"}, {"TESTVM_CHARSETS", "EUC-JP"}, {"TESTVM_DEFAULT_CHARSET", "ISO-8859-1"}});
    ASSERT_EQ(Create(), JNI_OK);
    EXPECT_EQ(property(), "EUC-JP");
    EXPECT_TRUE(supported("euc-jp"));
    EXPECT_FALSE(supported("UTF-8"));
    EXPECT_EQ(Units(Decode("\xc3\xa9", nullptr)), (std::vector<jchar>{0xc3, 0xa9}));
    EXPECT_EQ(Values("property"), std::vector<std::string>({"tev.jnu.encoding", "tev.jnu.encoding"}));
}

TEST_F(TestVm, JarFileGivesTheMainClassOfItsManifest)
{
    MakeJar(dir_ / "app.jar", {"Main-Class: app.Hello"});
    MakeJar(dir_ / "noattr.jar", {"Implementation-Version: 1"});
    MakeJar(dir_ / "nomanifest.jar", {}, {{"a.txt", "a"}}, false);
    // The steps of the launcher: JarFile, getManifest, getMainAttributes, getValue.
    auto mainClassOf = [this](const std::string &path) -> std::string {
        jclass jarClass = Find("java/util/jar/JarFile");
        jmethodID init = (*env_)->GetMethodID(env_, jarClass, "<init>", "(Ljava/lang/String;)V");
        jobject jar = (*env_)->NewObject(env_, jarClass, init, Str(path.c_str()));
        if (jar == nullptr)
            return Describe();
        jmethodID getManifest = (*env_)->GetMethodID(env_, jarClass, "getManifest", "()Ljava/util/jar/Manifest;");
        jobject manifest = (*env_)->CallObjectMethod(env_, jar, getManifest);
        if (manifest == nullptr)
            return "no manifest, " + Describe();
        jmethodID getAttributes = (*env_)->GetMethodID(env_, (*env_)->GetObjectClass(env_, manifest),
                                                       "getMainAttributes", "()Ljava/util/jar/Attributes;");
        jobject attributes = (*env_)->CallObjectMethod(env_, manifest, getAttributes);
        jmethodID getValue = (*env_)->GetMethodID(env_, (*env_)->GetObjectClass(env_, attributes), "getValue",
                                                  "(Ljava/lang/String;)Ljava/lang/String;");
        jstring value = (*env_)->CallObjectMethod(env_, attributes, getValue, Str("Main-Class"));
        return value == nullptr ? "no attribute, " + Describe() : Utf(value);
    };

    ASSERT_EQ(Create(), JNI_OK);
    EXPECT_EQ(Find("app/Hello"), nullptr);
    Describe();
    EXPECT_EQ(mainClassOf(dir_ / "app.jar"), "app.Hello");
    EXPECT_NE(Find("app/Hello"), nullptr) << "the manifest's class becomes known";
    EXPECT_EQ(mainClassOf(dir_ / "noattr.jar"), "no attribute, none");
    EXPECT_EQ(mainClassOf(dir_ / "nomanifest.jar"), "no manifest, none");
    EXPECT_EQ(mainClassOf(dir_ / "absent.jar"),
              "java.io.FileNotFoundException: " + (dir_ / "absent.jar") + " (No such file or directory)");
}

TEST_F(TestVm, VersionClassesPrintTheirLines)
{
    ASSERT_EQ(Create(), JNI_OK);
    const std::pair<const char *, const char *> printers[] = {
        {"tev/misc/Version", "testvm version 1.6.0-testvm\n"},
        {"com/zolt/misc/JarVersion", "testvm jar version 1.0\n"},
    };
    for (const auto &[name, line] : printers) {
        jclass cls = Find(name);
        jmethodID print = (*env_)->GetStaticMethodID(env_, cls, "print", "()V");
        testing::internal::CaptureStderr();
        (*env_)->CallStaticVoidMethod(env_, cls, print);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    }
}

TEST(TestVmVariants, ExportTheirEntryPointsWithoutTheCxxRuntime)
{
    struct Variant {
        const char *dir;
        bool create, defaults, xusage, xusageJvmAware;
    };
    const Variant variants[] = {
        {"", true, true, false, false},       {"/nocreate", false, true, false, false},
        {"/nodefaults", true, false, false, false}, {"/xusage", true, true, true, true},
        {"/xusageold", true, true, true, false},
    };
    for (const Variant &v : variants) {
        std::string path = std::string(TESTVM_DIR) + v.dir + "/libjvm.so";
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        EXPECT_EQ(dlsym(handle, "JNI_CreateJavaVM") != nullptr, v.create) << path;
        EXPECT_EQ(dlsym(handle, "JNI_GetDefaultJavaVMInitArgs") != nullptr, v.defaults) << path;
        EXPECT_EQ(dlsym(handle, "GetXUsage") != nullptr, v.xusage) << path;
        EXPECT_EQ(dlsym(handle, "GetXUsage_JVMAware") != nullptr, v.xusageJvmAware) << path;
        EXPECT_EQ(dlsym(handle, "LoadConfig"), nullptr) << "internal names stay hidden";
        RunResult needed = RunProcess("/usr/bin/readelf", {"-d", path}, BaseEnv());
        EXPECT_FALSE(Contains(needed.out, "libstdc++")) << needed.out;
    }
}

} // namespace
