// What the serial port code shares with its rate helpers; nothing outside
// platform/ includes this.
#pragma once
#include <cstdint>

// The mode flags of a terminal line, as termios has them.
struct SerialModeFlags {
    uint32_t input, output, control, local;
};

// Writes the mode flags and sets both directions of the line to rate, which
// need not be one of the classic rates. Unlike tcsetattr, it does not call a
// line that quietly keeps its own framing (a pseudo-terminal) a failure.
// Returns 1, or 0 with errno set.
int SerialWriteLine(int fd, const SerialModeFlags &flags, uint32_t rate);
// The output rate of the line in bits per second, or 0 when it cannot be read.
uint32_t SerialReadRate(int fd);
