// The alphanumeric page: initialise the modem, dial the paging terminal, log
// on with the Telocator Alphanumeric Protocol, send one message block, hang up.
#pragma once
#include "platform/serial_port.h"
#include "platform/windows.h"

// Redials while the line is busy stop after this many, so a call always ends.
constexpr int kMaxBusyRedials = 10;
// While prompting, at most this many replies are read after each CR LF when
// the terminal keeps talking without a prompt.
constexpr int kMaxPromptReplies = 10;

// The whole transaction on the open port. Returns 1 when the terminal
// acknowledged the message block, else 0.
int TapTransaction(SerialHandle port, const char *initString, const char *phoneNumber, const char *pagerId,
                   const char *message, WindowHandle logWindow);
