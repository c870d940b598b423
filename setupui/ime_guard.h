// Keeps input-method composition out of edit fields: a field subclassed by
// the guard has its input method closed again whenever a person opens it
// while the field has the focus. The guard is compiled into each program or
// library that uses it, with its own table of fields.
#pragma once
#include "platform/windows.h"

#ifndef ORVEX_IME_GUARD_ENTRIES
#define ORVEX_IME_GUARD_ENTRIES 10
#endif

struct ImeGuardEntry {
    WindowHandle window;
    WindowProcedure previous;
};

constexpr int kImeGuardEntries = ORVEX_IME_GUARD_ENTRIES;

// Subclasses the field into entry (0 to kImeGuardEntries - 1), keeping its
// previous procedure. Returns 1 on success, 0 for a bad entry or window.
int KeepImeClosed(WindowHandle field, int entry);
// Gives the field of entry its previous procedure back and empties the
// entry. Returns 1 when the entry held a field.
int RestoreImeGuard(int entry);
// The field that entry guards, 0 when empty.
WindowHandle ImeGuardField(int entry);

// Sets the open state of the window's input method to open (0 closed) when
// it differs. Returns the state found; 0, with nothing changed, when the
// window has no input context or the input method library lacks a function.
int CloseIme(WindowHandle window, int open);
