// Records the library's module handle as the loader maps it.
#include "pager/library_module.h"

namespace {

ModuleHandle libraryModule = nullptr;

__attribute__((constructor)) void RecordLibraryModule() {
    libraryModule = ModuleOfAddress((const void *)&PagerLibraryModule);
}

}  // namespace

ModuleHandle PagerLibraryModule() { return libraryModule; }
