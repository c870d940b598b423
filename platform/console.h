// Reading from the controlling console (standard input).
#pragma once
#include <cstddef>

// Reads the first line of standard input into out, without its line end.
// When standard input is a terminal, prompt is written to standard error and
// the typed text is not echoed; the terminal is set back however the read
// ends, a signal that ends the program included. Returns 1 when a line was
// read (it may be empty), 0 at end of input or on failure, -1 when the line
// does not fit in size - 1 bytes (out is then cleared).
int ConsoleReadSecretLine(const char *prompt, char *out, size_t size);
