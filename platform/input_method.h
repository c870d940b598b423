// Input methods: a window has an input context only where an input method is
// configured for it, and each context has an open state (composition on or
// off). The library "imm32.dll" hands these to programs that load it at run time.
#pragma once
#include <cstdint>

#include "platform/windows.h"

typedef uintptr_t InputContext;  // 0 is none

// Configures an input method for the window: it gets a context, closed.
// Returns 1 on success, 0 when there is no such window.
int InputMethodAttach(WindowHandle window);
// Removes the window's input method and context. Returns 1 when it had one.
int InputMethodDetach(WindowHandle window);
// The window's context, 0 when it has none. Each one got is released.
InputContext InputContextGet(WindowHandle window);
// Returns 1 when the context belongs to the window.
int InputContextRelease(WindowHandle window, InputContext context);
// The open state (1 open, 0 closed); 0 for an unknown context.
int InputContextGetOpenStatus(InputContext context);
// Sets the open state; on a change the window is sent kMsgInputMethodNotify
// with kInputMethodNotifySetOpenStatus, as a person switching the input
// method produces. Returns 1 on success.
int InputContextSetOpenStatus(InputContext context, int open);
// How many contexts of the window are got and not yet released.
int InputContextReferences(WindowHandle window);
