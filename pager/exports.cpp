// The library's exports: take the port, run the page, give the port back.
#include "pager/exports.h"

#include "pager/log_window.h"
#include "pager/numeric_page.h"
#include "pager/serial_line.h"
#include "pager/tap_transaction.h"

int SendAlphaMessage(WindowHandle logWindow, const char *initString, const char *phoneNumber, const char *pagerId,
                     const char *message, unsigned port, int baud) {
    // A null text must not reach %s, so the trace prints a placeholder for it.
    LogFormat(logWindow, "Sending message to %s via %s on COM%u\r\n", pagerId ? pagerId : "(null)",
              phoneNumber ? phoneNumber : "(null)", port);
    // A page that did not get the port returns at once and must not reach ReleasePagePort.
    if (!TakePagePort(kAlphaPage, logWindow)) return 0;
    int sent = 0;
    SerialHandle line = OpenPagePort(port, baud, kAlphaPage, logWindow);
    if (line != kInvalidSerial) {
        sent = TapTransaction(line, initString, phoneNumber, pagerId, message, logWindow);
        SerialClose(line);
    }
    // Reached also when the port did not open, since it was taken all the same; sent is then still
    // 0.
    ReleasePagePort();
    return sent;
}

int SendBeeperMessage(WindowHandle logWindow, uintptr_t firstValue, const char *initString, const char *dialFormat,
                      uintptr_t secondValue, unsigned port, int baud, unsigned holdTimeMs) {
    // Same order as in SendAlphaMessage: take, open, page, close, release. The line is closed
    // before the release, so the next page to take the port does not find it still open here.
    if (!TakePagePort(kNumericPage, logWindow)) return 0;
    int sent = 0;
    SerialHandle line = OpenPagePort(port, baud, kNumericPage, logWindow);
    if (line != kInvalidSerial) {
        sent = NumericPage(line, logWindow, firstValue, initString, dialFormat, secondValue, holdTimeMs);
        SerialClose(line);
    }
    ReleasePagePort();
    return sent;
}
