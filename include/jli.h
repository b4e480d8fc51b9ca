// The launcher support library, libjli.so, as the launcher uses it.
#pragma once

#include <cstddef>

extern "C" {

// What JLI_ParseManifest learns from a jar's manifest. The texts stay
// valid until JLI_FreeManifest.
struct ManifestSummary {
    char *reservedText;
    char *manifestMainClass;
    char *versionSpec;
    char restrictSearch;
    char *splashImage;
};

// Allocation that ends the process (perror "malloc", status 1) when memory
// is exhausted: no caller tests for null.
void *JLI_MemAlloc(size_t size);
void JLI_MemFree(void *block);
char *JLI_StringDup(const char *text);

// 0 with the summary filled; -1 when the jar cannot be opened; another
// non-zero value when the file is not a valid jar.
int JLI_ParseManifest(const char *jarPath, ManifestSummary *summary);
void JLI_FreeManifest(void);

// Calls `closure` once for each attribute of the main section of the jar's
// manifest, in order, with its name and its value as JLI_ParseManifest
// sees them (one blank after the colon dropped, continuation lines
// joined); the strings live only during the call. The manifest is read
// with the limits of JLI_ParseManifest, and a manifest that it refuses is
// not iterated at all. 0 when the manifest was read, with or without
// attributes; -1 when the jar cannot be opened or is not a readable zip;
// -2 when it has no manifest, or the manifest cannot be read (damaged
// entry, over the limit, malformed). The previous JLI_ParseManifest's
// summary is left as it was.
int JLI_ManifestIterate(const char *jarfile,
                        void (*closure)(const char *name, const char *value, void *user_data),
                        void *user_data);

int JLI_ValidVersionString(const char *spec);
int JLI_AcceptableRelease(const char *release, const char *spec);
int JLI_ExactVersionId(const char *id1, const char *id2);

// The bytes of one jar entry in a new block (free with JLI_MemFree) and
// their count in *size; null when the entry cannot be read.
void *JLI_JarUnpackFile(const char *jarPath, const char *entryName, int *size);

} // extern "C"
