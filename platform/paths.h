// The machine root and the translation of Windows paths to native ones.
// C:\ is $ORVEX_ROOT/drive_c/; a path that begins with '/' is native already.
#pragma once
#include <cstddef>

// Longest path the system's code handles (NT MAX_PATH).
constexpr size_t kMaxPath = 260;

// The machine root: $ORVEX_ROOT, else $HOME/.orvex, else /tmp/orvex. Never ends with '/'.
const char *MachineRoot();

// Maps a Windows or native path to the native path, resolving each existing
// component without regard to case; a component that does not exist keeps the
// case given. Returns 1 on success, 0 when the path is malformed or does not fit
// (last error kErrorInvalidName or kErrorFilenameExcedRange).
int TranslatePath(const char *path, char *native, size_t size);

// "C:\WINDOWS" and "C:\WINDOWS\system32"; return the length placed in out.
size_t WindowsDirectory(char *out, size_t size);
size_t SystemDirectory(char *out, size_t size);

// The native full file name of the running program, and its directory (no trailing '/').
size_t ProgramFileName(char *out, size_t size);
size_t ProgramDirectory(char *out, size_t size);
