// The dialog libraries the toolkit has loaded, by file name, kept until the frame goes.
#pragma once

#include "platform/modules.h"

// The library loaded from path (loaded on first use); null when it cannot be loaded.
ModuleHandle SetupLibrary(const char *path);
// Releases every library loaded through SetupLibrary.
void SetupLibrariesRelease();
