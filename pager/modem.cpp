// Talking to the modem.
#include "pager/modem.h"

#include <cstring>

#include "pager/log_window.h"
#include "platform/errors.h"

int WriteModem(SerialHandle port, const char *text, WindowHandle logWindow) {
    LogFormat(logWindow, "sending \"%s\"\r\n", text);
    uint32_t length = (uint32_t)strlen(text), written = 0;
    int wrote = SerialWrite(port, text, length, &written);
    // A write that the time-out ended early did not send the text.
    if (wrote && written != length) {
        // Set here because the write itself reported success; the log line below then names the
        // time-out instead of a stale code.
        SetLastErrorCode(kErrorTimeout);
        wrote = 0;
    }
    if (!wrote) {
        LogFormat(logWindow, "comm write error %lu\r\n", (unsigned long)GetLastErrorCode());
        return 0;
    }
    SerialFlush(port);
    return 1;
}

int ReadModem(SerialHandle port, char *reply, WindowHandle logWindow) {
    // The buffer is one byte longer than the largest read, so even a full 100-byte reply keeps a
    // NUL behind it for the log and for ReplyHas.
    memset(reply, 0, kReplyBufferSize);
    uint32_t got = 0;
    if (!SerialRead(port, reply, kReplySize, &got)) {
        LogFormat(logWindow, "comm read error %lu\r\n", (unsigned long)GetLastErrorCode());
        return 0;
    }
    LogFormat(logWindow, "returned \"%s\"\r\n", reply);
    return 1;
}

int ModemCommand(SerialHandle port, const char *command, char *reply, WindowHandle logWindow) {
    if (!WriteModem(port, command, logWindow)) {
        // Callers may search the reply after a failure, as InitialiseModem does, and must not find
        // an OK left from an earlier command.
        reply[0] = '\0';
        return 0;
    }
    LogToWindow(logWindow, "waiting for completion\r\n");
    return ReadModem(port, reply, logWindow);
}

// Matches anywhere in the reply, so an echoed command before the OK does no harm.
int ReplyHas(const char *reply, const char *marker) { return strstr(reply, marker) != nullptr; }
