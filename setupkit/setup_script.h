// The setup script waits while a dialog is up; a dialog procedure
// reactivates it once it has written its symbols. And the help dialog that
// belongs to the dialog on screen.
#pragma once
#include <cstdint>

#include "platform/windows.h"

// Lets the waiting script go on: records the reactivation and wakes the
// calling thread's message loop. Returns 1.
int ReactivateSetupScript();
// Returns 1 and clears the record when the script was reactivated since the
// last call, 0 otherwise. The dialog runner waits on this.
int SetupScriptTakeReactivation();

// Names the help dialog of the dialog now shown: a dialog of the library at
// libraryPath with the procedure exported by that name, a child of parent.
// Dialog 0 means no help. Returns 1.
int SetupSetHelpDialog(const char *libraryPath, uint32_t dialogId, const char *procedureName,
                       WindowHandle parent);
// Shows the help dialog (modeless) unless it is shown already. Returns its
// window, 0 when there is no help or it could not be made.
WindowHandle HdlgShowHelp();
// Removes the help dialog if shown. Returns 1.
int FCloseHelp();
// The help dialog on screen, 0 when none.
WindowHandle SetupHelpWindow();
