// How the line settings of a serial port map to a terminal's termios record;
// nothing outside platform/ includes this.
#pragma once
#include <termios.h>

#include "platform/serial_port.h"

// Writes every field of settings but the rate into line, leaving its other flags.
// Returns 1, or 0 when a field has a value the line cannot take.
int LineSettingsToTermios(const SerialLineSettings &settings, struct termios *line);
// The settings that line describes, with rate as the baud rate.
SerialLineSettings LineSettingsFromTermios(const struct termios &line, uint32_t rate);
