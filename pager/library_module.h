// The pager library's own module handle, recorded when it is loaded, by
// which it finds its dialog among its resources.
#pragma once
#include "platform/modules.h"

// The module that holds the pager code: the library, or the program when the
// code is linked into it. Null when it could not be found.
ModuleHandle PagerLibraryModule();
