// Running the dialogs of a dialog library: the toolkit's dialogs, children
// of the frame that stay on screen until they are removed, and the setup
// program's own modal dialogs. Either kind is answered by the answer script
// (setup_answers.h) or, without one, by a person at the terminal.
#pragma once
#include <cstdint>

#include "platform/dialogs.h"

// Shows dialog dialogId (a number) of the library at libraryPath, loaded by
// file name, as a child of frame, with the procedure the library exports by
// procedureName; the help button shows dialog helpId of helpLibraryPath with
// helpProcedureName (helpId 0: no help). A dialog of the same library and
// number already on screen is shown again: the dialogs above it are removed
// and it gets the re-initialise message 0x840C. Waits, dispatching messages,
// until the procedure reactivates the script; the dialog stays on screen.
// Returns 1 then, 0 when the library, procedure or dialog is missing, the
// dialog was destroyed, no answer came, or the quit message arrived (it is
// posted again for the caller's loop).
int FDoDialogExt(WindowHandle frame, const char *libraryPath, uint32_t dialogId,
                 const char *procedureName, const char *helpLibraryPath, uint32_t helpId,
                 const char *helpProcedureName);
// Removes the top count dialogs shown by FDoDialogExt (-1: all). Returns 1.
int FKillNDialogs(int count);
// The number of toolkit dialogs on screen, and the top one (0 when none).
int SetupDialogCount();
WindowHandle SetupTopDialog();

// The toolkit's message to a dialog that is shown again, and to one whose
// setup program was re-activated.
constexpr uint32_t kMsgSetupReinitialize = 0x840C;
constexpr uint32_t kMsgSetupReactivated = 0x8411;

// Runs a modal dialog of the setup program itself (DialogRun), answered like
// the toolkit's dialogs under its template name ("300", "DLG_USERID").
// Returns DialogRun's result.
intptr_t SetupRunDialog(ModuleHandle module, const char *name, WindowHandle owner,
                        DialogProcedure procedure, intptr_t initParam);
