// The status window: the server's counters and trace switch, and its start
// and stop switch (creating it starts the listener, destroying it stops it).
#pragma once
#include <cstddef>
#include <cstdint>

// Process-wide status text, "starting" at first.
extern char statusText[512];

// Registers the window class and creates the status window, minimised; when a
// window of the class already exists, brings it to the top and returns 0 at
// once. Otherwise runs the message loop until the quit message and returns its value.
int RunStatusWindow();
