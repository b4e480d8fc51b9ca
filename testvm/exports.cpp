// The names the test JVM library exports. Its variants compile this file
// with definitions that drop or add entry points, to show how the launcher
// copes with each library shape.
#include "testvm.h"

#ifdef TESTVM_ORIGIN_DEPENDENCY
// From the library beside this one, which only its run path finds.
extern "C" const char *TestVmOriginDependency(void);
#endif

#ifndef TESTVM_NO_CREATE
TESTVM_EXPORT jint JNI_CreateJavaVM(JavaVM **pvm, void **penv, void *args)
{
    jint result = CreateJavaVM(pvm, penv, args);
#ifdef TESTVM_ORIGIN_DEPENDENCY
    RecordValue("create.dependency", TestVmOriginDependency());
#endif
    return result;
}
#endif

#ifndef TESTVM_NO_DEFAULTS
TESTVM_EXPORT jint JNI_GetDefaultJavaVMInitArgs(void *args)
{
    return GetDefaultJavaVMInitArgs(args);
}
#endif

// The usage entry points are only carried along by the launcher; a call
// shows up in the record.
#if defined(TESTVM_XUSAGE) || defined(TESTVM_XUSAGE_OLD)
TESTVM_EXPORT void GetXUsage(void)
{
    RecordXUsageCall("GetXUsage");
}
#endif

#ifdef TESTVM_XUSAGE
TESTVM_EXPORT void GetXUsage_JVMAware(void)
{
    RecordXUsageCall("GetXUsage_JVMAware");
}
#endif
