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
// The module that holds address (a function or data of it): a library's own
// handle, or the program's. The handle stays valid while the module is loaded
// and takes no reference of its own. Null when no module holds it (kErrorModNotFound).
ModuleHandle ModuleOfAddress(const void *address);
