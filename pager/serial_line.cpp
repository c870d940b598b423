// Taking the port for a page.
#include "pager/serial_line.h"

#include "pager/log_window.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"

std::atomic<int> portInUse{kNoPage};

// How many one-second waits a page makes for the one under way before it gives up.
static constexpr unsigned kPortWaits = 20;

uint32_t BaudRateFor(int baud, PageKind kind) {
    static const uint32_t codes[] = {300, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
    if (baud >= 0 && baud <= 9) return codes[baud];
    if (baud >= 300) return (uint32_t)baud;
    return kind == kAlphaPage ? 300 : 1200;
}

int SetPhaseTimeouts(SerialHandle port, PagePhase phase) {
    // Read interval, read total and write total of each phase, in milliseconds.
    static const SerialTimeouts phases[] = {
        {0, 0, 2000, 0, 10000},     // kPhaseNumeric
        {2000, 0, 10000, 0, 10000}, // kPhaseModemInit
        {2000, 0, 50000, 0, 10000}, // kPhaseDialling
        {1000, 0, 2000, 0, 2000},   // kPhasePrompting
        {1000, 0, 10000, 0, 10000}, // kPhaseProtocol
    };
    return SerialSetTimeouts(port, &phases[phase]);
}

int TakePagePort(PageKind kind, WindowHandle logWindow) {
    for (unsigned waits = 0;; waits++) {
        int idle = kNoPage;
        if (portInUse.compare_exchange_strong(idle, kind)) return 1;
        if (waits == kPortWaits) return 0;
        LogFormat(logWindow, "port in use, delaying %u\r\n", kPortWaits - waits);
        SleepMs(1000);
    }
}

void ReleasePagePort() { portInUse.store(kNoPage); }

SerialHandle OpenPagePort(unsigned port, int baud, PageKind kind, WindowHandle logWindow) {
    char name[16];
    FormatTextCut(name, sizeof name, "COM%u", port);
    SerialHandle line = SerialOpen(name);
    if (line == kInvalidSerial) {
        LogFormat(logWindow, "open error %lu\r\n", (unsigned long)GetLastErrorCode());
        return kInvalidSerial;
    }
    SerialLineSettings settings;
    if (!SerialGetSettings(line, &settings)) {
        LogFormat(logWindow, "get comm state error %lu\r\n", (unsigned long)GetLastErrorCode());
        SerialClose(line);
        return kInvalidSerial;
    }
    // Flow control and everything else not named here stay as the port has them.
    settings.baudRate = BaudRateFor(baud, kind);
    settings.stopBits = kStopBitsOne;
    if (kind == kAlphaPage) {
        settings.byteSize = 7;
        settings.parity = kParityEven;
        settings.parityCheck = 1;
        settings.binary = 1;
    } else {
        settings.byteSize = 8;
        settings.parity = kParityNone;
    }
    if (!SerialSetSettings(line, &settings)) {
        unsigned long code = GetLastErrorCode();
        if (kind == kAlphaPage) LogFormat(logWindow, "set comm state error %lu\n", code);
        else LogFormat(logWindow, "set comm state error %lu\r\n", code);
        SerialClose(line);
        return kInvalidSerial;
    }
    return line;
}
