// What the pager library exports by name, with C linkage: the two sends and the dialog.
// Programs load the library by file name and find these by name.
#pragma once
#include <cstdint>

#include "platform/windows.h"

#define PAGER_EXPORT extern "C" __attribute__((visibility("default")))

// Sends message to the alphanumeric pager pagerId through the paging terminal
// at phoneNumber, with the modem on COM<port>; baud is a code 0 to 9 or a rate.
// The trace goes to logWindow (0: none). Returns 1 when the terminal
// acknowledged the message, else 0.
PAGER_EXPORT int SendAlphaMessage(WindowHandle logWindow, const char *initString, const char *phoneNumber,
                                  const char *pagerId, const char *message, unsigned port, int baud);

// Sends a numeric page: the dial command that dialFormat gives with the two
// values (a text pointer for %s, a number for a numeric conversion; the values
// are pointer-sized so that a text fits), waits, holds holdTimeMs more and
// hangs up. Returns 1 when the dial command was written, else 0.
PAGER_EXPORT int SendBeeperMessage(WindowHandle logWindow, uintptr_t firstValue, const char *initString,
                                   const char *dialFormat, uintptr_t secondValue, unsigned port, int baud,
                                   unsigned holdTimeMs);

// Shows the pager dialog modally, owned by parent, until the user chooses
// Exit. Returns 0 then, or -1 when the dialog could not be created.
PAGER_EXPORT int CreateSendAlphaMessage(WindowHandle parent);

// The types of the exports, for callers that find them by name.
typedef int (*SendAlphaMessageProc)(WindowHandle, const char *, const char *, const char *, const char *, unsigned,
                                    int);
typedef int (*SendBeeperMessageProc)(WindowHandle, uintptr_t, const char *, const char *, uintptr_t, unsigned, int,
                                     unsigned);
typedef int (*CreateSendAlphaMessageProc)(WindowHandle);
