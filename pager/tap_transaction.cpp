// The alphanumeric page. Every path that reached the terminal ends with the
// hang-up; earlier ends rely on closing the port.
#include "pager/tap_transaction.h"

#include <cstring>

#include "pager/log_window.h"
#include "pager/modem.h"
#include "pager/serial_line.h"
#include "pager/tap_block.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr char kEsc = 0x1b;
constexpr char kAck = 0x06;
constexpr char kEot = 0x04;
constexpr char kNak = 0x15;
// Replies read while waiting for a marker before the call gives up.
constexpr int kMarkerReplies = 6;

int LostLine(const char *reply) { return ReplyHas(reply, "NO CARRIER") || ReplyHas(reply, "Slow"); }

// Checks the arguments and that each command fits its buffer. Returns 1 when the call may go on.
int ArgumentsUsable(const char *initString, const char *phoneNumber, const char *pagerId, const char *message,
                    WindowHandle logWindow) {
    if (!phoneNumber || strlen(phoneNumber) < 3) {
        LogToWindow(logWindow, "no phone number!\r\n");
        return 0;
    }
    if (!pagerId || strlen(pagerId) < 3) {
        LogToWindow(logWindow, "no pager ID!\r\n");
        return 0;
    }
    if (!message || !*message) {
        LogToWindow(logWindow, "no message!\r\n");
        return 0;
    }
    // "ATDT", the number and CR; the init string and the CR it may need.
    if (strlen(phoneNumber) + 5 >= kCommandSize) {
        LogToWindow(logWindow, "phone number too long!\r\n");
        return 0;
    }
    if (strlen(initString) + (strchr(initString, '\r') ? 0 : 1) >= kCommandSize) {
        LogToWindow(logWindow, "init string too long!\r\n");
        return 0;
    }
    char block[kTapBlockSize];
    if (!BuildTapBlock(block, pagerId, message)) {
        LogToWindow(logWindow, "message too long!\r\n");
        return 0;
    }
    return 1;
}

// Initialisation: the init string until the modem says OK, else a plain AT
// that also shows whether the modem echoes. Returns 1 when it may dial.
int InitialiseModem(SerialHandle port, const char *initString, char *reply, WindowHandle logWindow) {
    char command[kCommandSize];
    CopyTextCut(command, sizeof command, initString);
    if (!strchr(command, '\r')) AppendTextCut(command, sizeof command, "\r");
    int sent = ModemCommand(port, command, reply, logWindow);
    if (ReplyHas(reply, "OK")) return 1;
    if (sent && !ReadModem(port, reply, logWindow)) return 0;
    if (ReplyHas(reply, "OK")) return 1;
    if (!ModemCommand(port, "AT\r", reply, logWindow) || !ReplyHas(reply, "OK")) {
        LogFormat(logWindow, "Failed to receive OK from modem. \"%s\"\r\n", reply);
        return 0;
    }
    if (ReplyHas(reply, "AT")) {
        LogFormat(logWindow, "Echo is not off! \"%s\"\r\n", reply);
        return 0;
    }
    return 1;
}

// Dials until the line is not busy. Returns 1 when connected.
int Dial(SerialHandle port, const char *phoneNumber, char *reply, WindowHandle logWindow) {
    char command[kCommandSize];
    FormatTextCut(command, sizeof command, "ATDT%s\r", phoneNumber);
    if (!ModemCommand(port, command, reply, logWindow)) return 0;
    for (int redials = 0; ReplyHas(reply, "BUSY"); redials++) {
        LogToWindow(logWindow, "Busy\r\n");
        if (redials == kMaxBusyRedials) {
            LogToWindow(logWindow, "still busy, giving up\r\n");
            return 0;
        }
        SleepMs(3000);
        if (!ModemCommand(port, command, reply, logWindow)) return 0;
    }
    if (ReplyHas(reply, "NO CARRIER")) {
        LogToWindow(logWindow, "No carrier!\r\n");
        return 0;
    }
    if (!ReplyHas(reply, "CONNECT") && !ReplyHas(reply, "CARRIER")) {
        LogToWindow(logWindow, "Unknown response!\r\n");
        return 0;
    }
    return 1;
}

// Prompting: CR LF until the terminal shows "ID=". Returns 0 when the line is
// lost or cannot be written; 1 otherwise, with the last reply in reply.
int PromptForId(SerialHandle port, char *reply, WindowHandle logWindow) {
    for (int round = 0; round < 5 && !ReplyHas(reply, "ID="); round++) {
        if (!WriteModem(port, "\r\n", logWindow)) return 0;
        for (int replies = 0; replies < kMaxPromptReplies; replies++) {
            if (!ReadModem(port, reply, logWindow) || !reply[0] || ReplyHas(reply, "ID=")) break;
            if (LostLine(reply)) return 0;
        }
    }
    return 1;
}

// Reads further replies until one holds marker. Returns 1 when one did.
int AwaitMarker(SerialHandle port, const char *marker, char *reply, WindowHandle logWindow) {
    if (ReplyHas(reply, marker)) return 1;
    if (LostLine(reply)) return 0;
    for (int replies = 0; replies < kMarkerReplies; replies++) {
        if (!ReadModem(port, reply, logWindow)) {
            LogToWindow(logWindow, "Unknown response(2)!\r\n");
            return 0;
        }
        if (ReplyHas(reply, marker)) return 1;
        if (LostLine(reply)) return 0;
    }
    LogToWindow(logWindow, "gave up\r\n");
    return 0;
}

// Log-on, go-ahead and the message block. Returns 1 when the terminal acknowledged it.
int DeliverBlock(SerialHandle port, const char *pagerId, const char *message, char *reply,
                 WindowHandle logWindow) {
    if (!AwaitMarker(port, "ID=", reply, logWindow)) return 0;
    LogToWindow(logWindow, "Got ID=");
    char command[kCommandSize];
    FormatTextCut(command, sizeof command, "%cPG1\r", kEsc);
    if (!ModemCommand(port, command, reply, logWindow)) return 0;
    if (ReplyHas(reply, "ID=") && !ReplyHas(reply, "[p") && !ModemCommand(port, command, reply, logWindow))
        return 0;
    if (!AwaitMarker(port, "[p", reply, logWindow)) return 0;
    LogToWindow(logWindow, "Got [p\r\n");

    for (int sends = 1; sends <= 3; sends++) {
        char block[kTapBlockSize];
        BuildTapBlock(block, pagerId, message);
        AppendTapChecksum(block);
        if (!WriteModem(port, block, logWindow) || !ReadModem(port, reply, logWindow)) return 0;
        if (strchr(reply, kAck) || strchr(reply, kEot)) {
            FormatTextCut(command, sizeof command, "%c\r", kEot);
            ModemCommand(port, command, reply, logWindow);
            return 1;
        }
        if (!strchr(reply, kNak)) return 0;
    }
    return 0;
}

}  // namespace

int TapTransaction(SerialHandle port, const char *initString, const char *phoneNumber, const char *pagerId,
                   const char *message, WindowHandle logWindow) {
    if (!initString) initString = "";
    if (!ArgumentsUsable(initString, phoneNumber, pagerId, message, logWindow)) return 0;
    char reply[kReplyBufferSize] = "";
    SetPhaseTimeouts(port, kPhaseModemInit);
    if (!InitialiseModem(port, initString, reply, logWindow)) return 0;
    SetPhaseTimeouts(port, kPhaseDialling);
    if (!Dial(port, phoneNumber, reply, logWindow)) return 0;

    SetPhaseTimeouts(port, kPhasePrompting);
    int delivered = 0;
    if (PromptForId(port, reply, logWindow)) {
        SetPhaseTimeouts(port, kPhaseProtocol);
        delivered = DeliverBlock(port, pagerId, message, reply, logWindow);
    }
    SetPhaseTimeouts(port, kPhaseProtocol);
    WriteModem(port, "+++", logWindow);
    SleepMs(1000);
    ModemCommand(port, "ATH0\r", reply, logWindow);
    return delivered;
}
