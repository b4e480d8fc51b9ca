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

// Calls `closure` for the attributes of the main section of the jar's
// manifest as the platform's own manifest reader takes them: each name once
// (names compare regardless of case) with its last value, in the place of
// that value, one blank after the colon dropped and continuation lines
// joined; a last line without a line end is not read, nor the attribute
// that it would continue. The manifest is read once, whole, up to 64 MiB,
// and held to that reader's rules: lines of at most 512 bytes with their
// line end, a blank after each colon, names of letters, digits, '-' and '_'
// up to 70 bytes, every later section opened by its Name. A manifest that
// they refuse, or whose main section would give a value with a NUL, is not
// iterated at all. The strings live only during the call. 0 when the
// manifest was read, with or without attributes; -1 when the jar cannot be
// opened or is not a readable zip; -2 when it has no manifest, or the
// manifest cannot be read (damaged entry, over the limit, refused). The
// previous JLI_ParseManifest's summary is left as it was.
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
