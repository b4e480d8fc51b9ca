// The splash-screen library's calls, as the launcher makes them. The library
// is opened at run time; these are the types of the functions looked up in it.
#pragma once

extern "C" {
typedef void (*SplashInit_t)(void);
typedef int (*SplashLoadMemory_t)(void *data, int size);
typedef int (*SplashLoadFile_t)(const char *fileName);
typedef void (*SplashSetFileJarName_t)(const char *fileName, const char *jarName);
}

void DoSplashInit(void);
int DoSplashLoadMemory(void *data, int size);
int DoSplashLoadFile(const char *fileName);
void DoSplashSetFileJarName(const char *fileName, const char *jarName);
