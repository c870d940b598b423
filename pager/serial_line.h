// Taking the port for a page: the one-page-at-a-time guard, the baud table,
// the line settings of each kind of page and the time-outs of each phase.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/serial_port.h"
#include "platform/windows.h"

enum PageKind : int { kNoPage = 0, kNumericPage = 1, kAlphaPage = 2 };

// 0 while no page is being sent, else the PageKind of the page under way; one
// process sends one page at a time, whatever the port.
extern std::atomic<int> portInUse;

// The rate for a baud argument: a code 0 to 9 of the table, a rate of 300 or
// more as it is, anything else the kind's fallback (300 alphanumeric, 1200 numeric).
uint32_t BaudRateFor(int baud, PageKind kind);

// Time-outs of the phases of a call; the multipliers are always 0.
enum PagePhase {
    kPhaseNumeric,      // the whole numeric page
    kPhaseModemInit,    // alphanumeric: modem initialisation
    kPhaseDialling,     // alphanumeric: dialling
    kPhasePrompting,    // alphanumeric: prompting for "ID="
    kPhaseProtocol,     // alphanumeric: the prompt and everything after it
};
// Sets the port's time-outs for phase. Returns 1 on success.
int SetPhaseTimeouts(SerialHandle port, PagePhase phase);

// Waits while another page of this process is under way (logging each of at
// most 20 one-second waits), then marks kind's page under way. Returns 1 when
// taken, 0 when the port stayed in use.
int TakePagePort(PageKind kind, WindowHandle logWindow);
// Ends the page that TakePagePort began.
void ReleasePagePort();

// Opens COM<port> and sets the rate from baud and the framing of kind's
// page, logging the failure. Returns the port, or kInvalidSerial (closed).
SerialHandle OpenPagePort(unsigned port, int baud, PageKind kind, WindowHandle logWindow);
