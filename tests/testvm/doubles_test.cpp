// The doubles of the memory-tracker and splash-screen libraries, loaded the
// way the launcher loads them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "splashscreen.h"

using namespace morlan_test;

namespace {

// This test program exports none of the launcher's names, and the tracker's
// own initNativeTracker must not count for the executable's.
TEST(NativeTrackerDouble, ReportsEveryNameTheExecutableDoesNotExport)
{
    void *handle = dlopen(TESTVM_DIR "/tracker/libnative_tracker.so", RTLD_LAZY);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto init = reinterpret_cast<void (*)(void)>(dlsym(handle, "initNativeTracker"));
    ASSERT_NE(init, nullptr);
    testing::internal::CaptureStderr();
    init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "native tracker initialised\n"
              "native tracker: missing handle\n"
              "native tracker: missing initNativeTracker\n"
              "native tracker: missing _launcher_debug\n"
              "native tracker: missing JavaMain\n");

    void *noInit = dlopen(TESTVM_DIR "/tracker-noinit/libnative_tracker.so", RTLD_LAZY);
    ASSERT_NE(noInit, nullptr) << dlerror();
    EXPECT_NE(noInit, handle);
    EXPECT_EQ(dlsym(noInit, "initNativeTracker"), nullptr);
}

TEST(SplashDouble, RecordsEachCallAsOneLine)
{
    TempDir dir;
    std::string record = dir / "splash";
    setenv("TESTVM_SPLASH_RECORD", record.c_str(), 1);
    void *handle = dlopen(TESTVM_DIR "/splash/libsplashscreen.so", RTLD_LAZY | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto init = reinterpret_cast<SplashInit_t>(dlsym(handle, "SplashInit"));
    auto loadMemory = reinterpret_cast<SplashLoadMemory_t>(dlsym(handle, "SplashLoadMemory"));
    auto loadFile = reinterpret_cast<SplashLoadFile_t>(dlsym(handle, "SplashLoadFile"));
    auto setNames = reinterpret_cast<SplashSetFileJarName_t>(dlsym(handle, "SplashSetFileJarName"));
    ASSERT_TRUE(init && loadMemory && loadFile && setNames);

    unsigned char image[20];
    for (int i = 0; i < 20; i++)
        image[i] = static_cast<unsigned char>(i * 17);
    init();
    loadMemory(image, 20);
    loadMemory(image, 3);
    loadMemory(image, 0);
    loadFile("splash.gif");
    setNames(nullptr, "/a b/app.jar");
    setNames("x\ny", nullptr);
    unsetenv("TESTVM_SPLASH_RECORD");
    init();

    EXPECT_EQ(Lines(ReadFile(record)), (std::vector<std::string>{
                                           "SplashInit",
                                           "SplashLoadMemory 20 00112233445566778899aabbccddeeff",
                                           "SplashLoadMemory 3 001122",
                                           "SplashLoadMemory 0",
                                           "SplashLoadFile splash.gif",
                                           "SplashSetFileJarName (null) /a b/app.jar",
                                           "SplashSetFileJarName x\\x0ay (null)",
                                       }));
}

} // namespace
