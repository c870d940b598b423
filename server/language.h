// The three language resource libraries and the numbered texts they hold.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/modules.h"

enum : uint32_t { kLibraryImap = 1, kLibraryCdl = 2, kLibraryCst = 3 };
constexpr size_t kMessageTextSize = 2048;

// Loads the libraries not yet loaded, in the order orvcdl, orvcst, orvimap.
// Returns 1 when all three are loaded; on failure returns 0 with the path tried
// in failedPath and the selector that failed in failedSelector_r.
int LoadLanguageLibraries(char *failedPath, size_t size, uint32_t *failedSelector_r);
void ReleaseLanguageLibraries();
// The loaded library for a selector, or null.
ModuleHandle LanguageLibrary(uint32_t selector);
// Copies text selector:number (at most 2048 bytes) into buffer; 1 on success,
// 0 with a fallback text placed in buffer.
int LoadMessageText(uint32_t selector, uint32_t number, char *buffer);
