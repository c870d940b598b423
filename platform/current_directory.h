// The process's current directory.
#pragma once
#include <cstddef>

// The native current directory (no trailing '/' except for the root);
// returns the length placed in out, 0 on failure.
size_t CurrentDirectory(char *out, size_t size);
