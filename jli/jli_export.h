// The library is built with hidden visibility; only the names marked here
// reach its dynamic symbol table.
#pragma once

#define JLI_EXPORT __attribute__((visibility("default")))
