// Shared libraries loaded by file name, their functions found by name.
#pragma once
#include <cstddef>

typedef void *ModuleHandle;

// Loads a library by path (Windows or native; a bare name is looked for in
// the program's directory). Returns null on failure (kErrorModNotFound).
ModuleHandle ModuleLoad(const char *fileName);
// The exported function or data named name, or null (kErrorProcNotFound).
void *ModuleFindSymbol(ModuleHandle module, const char *name);
// Returns 1 on success.
int ModuleRelease(ModuleHandle module);
// The native file name the module was loaded from.
size_t ModuleFileName(ModuleHandle module, char *out, size_t size);
