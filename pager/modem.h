// Talking to the modem: a write, a read of one reply, and a command (a write
// and its reply), each with its trace in the log window.
#pragma once
#include <cstddef>

#include "platform/serial_port.h"
#include "platform/windows.h"

// One read takes at most this many bytes; a reply buffer holds them and a NUL.
constexpr size_t kReplySize = 100;
constexpr size_t kReplyBufferSize = kReplySize + 1;
// A modem command or protocol text is built in this many bytes, CR and NUL included.
constexpr size_t kCommandSize = 100;

// Writes every byte of text and waits until they have left the port. Returns 1,
// or 0 after logging the write error.
int WriteModem(SerialHandle port, const char *text, WindowHandle logWindow);
// Clears reply (kReplyBufferSize bytes) and reads once under the port's
// time-outs. Returns 1, also when nothing came; 0 after logging the read error.
int ReadModem(SerialHandle port, char *reply, WindowHandle logWindow);
// WriteModem, then ReadModem. Returns 1 when both succeeded; reply is empty
// when the write failed.
int ModemCommand(SerialHandle port, const char *command, char *reply, WindowHandle logWindow);

// Returns 1 when reply holds marker (a plain, case-sensitive search).
int ReplyHas(const char *reply, const char *marker);
