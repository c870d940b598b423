// What the serial port code shares with its rate helpers; nothing outside
// platform/ includes this.
#pragma once
#include <cstdint>

// Sets both directions of the line to rate, which need not be one of the
// classic rates. Returns 1, or 0 with errno set.
int SerialWriteRate(int fd, uint32_t rate);
// The output rate of the line in bits per second, or 0 when it cannot be read.
uint32_t SerialReadRate(int fd);
