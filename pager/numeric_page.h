// The numeric page: initialise the modem, dial a command that the caller's
// format gives, wait while the pager's number and digits are dialled, hang up.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/serial_port.h"
#include "platform/windows.h"

// The dial command, CR and NUL included, is built in this many bytes.
constexpr size_t kDialCommandSize = 124;

// Formats the dial format with the two values in their order: a value taken by
// %s is a text pointer (null shows "(null)"), one taken by a numeric conversion
// (d i u x X o c) a 32-bit number; flags, width and precision as printf has
// them, h and l accepted and ignored. Returns the length placed in out, or 0
// when the format has another conversion, a third one or a '*', or the result
// is longer than size - 1.
size_t FormatDialCommand(const char *format, uintptr_t firstValue, uintptr_t secondValue, char *out, size_t size);

// The numeric page on the open port. Returns 1 when the dial command was
// written, whatever the modem answered; else 0.
int NumericPage(SerialHandle port, WindowHandle logWindow, uintptr_t firstValue, const char *initString,
                const char *dialFormat, uintptr_t secondValue, uint32_t holdTimeMs);
