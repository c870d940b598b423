// The listener thread and the start and stop switch of the status window.
#pragma once
#include <cstdint>

// 1 when the listener thread was started, 0 when a listening socket already exists.
int StartListener(uint32_t window);
void StopListener();
// Sets the status window's counter controls and the service's status text;
// never called under serverLock (it takes that lock itself).
void ShowCounters(uint32_t window);
