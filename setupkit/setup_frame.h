// The setup program's frame: the top-level window its dialogs are children
// of, with its title and background bitmap; the start and end of an
// installation; the wait cursor; the toolkit's message box; and shutdown.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

// What the frame belongs to, handed back to the copy engine (never null while the frame is up).
typedef intptr_t SetupInstance;
// A cursor to restore with FRestoreCursor.
typedef intptr_t SetupCursor;

// Makes the frame window and sets the symbol "STF_SRCDIR" to the current
// directory with a trailing backslash. Returns 1 when the frame is ready
// (also when it already was), 0 when it could not be made, -1 when the
// command line is not one the frame takes (a word other than "/S dir" or
// "-s dir", which names the source directory in place of the current one).
int InitializeFrame(const char *commandLine);
// The frame's instance and window; 0 before InitializeFrame and after TerminateFrame.
SetupInstance HinstFrame();
WindowHandle HwndFrame();
// Readies an installation for the frame. Returns 1, 0 when the frame is not up.
int FInitializeInstall(SetupInstance instance, WindowHandle frame);
// Sets the frame's background to a bitmap of a resource library loaded by
// file name. Returns 1, 0 when the library or the bitmap is missing.
int FSetBitmap(const char *libraryPath, uint32_t bitmapId);
// The frame's background: the library path and bitmap number last set. Returns 1, 0 when none.
int SetupFrameBitmap(char *libraryPath_r, size_t size, uint32_t *bitmapId_r);

// Shows the hourglass (nested calls count). Returns the cursor to restore.
SetupCursor HShowWaitCursor();
// Puts back the cursor shown before. Returns 1.
int FRestoreCursor(SetupCursor previous);
// Returns 1 while the hourglass is shown.
int SetupWaitCursorShown();

// The toolkit's message box over the frame. Returns the button chosen.
int DoMsgBox(const char *text, const char *caption, uint32_t style);

// Ends the installation: closes the information file and forgets the copy
// list and billboards. Returns 1.
int TerminateInstall();
// Removes every dialog, the help and the billboards, destroys the frame and
// releases the dialog libraries. Returns 1.
int TerminateFrame();
// Shuts the toolkit down (TerminateInstall, TerminateFrame) and ends the
// program with the exit code.
[[noreturn]] void SetupExitProgram(int exitCode);
