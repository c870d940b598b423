// The numeric page.
#include "pager/numeric_page.h"

#include <cstdio>
#include <cstring>

#include "pager/log_window.h"
#include "pager/modem.h"
#include "pager/serial_line.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"

// The caller's format is never handed to printf as it is: each conversion is
// checked and formatted alone with a value of the type it names, so a format
// cannot read a number as a text or write through %n.
size_t FormatDialCommand(const char *format, uintptr_t firstValue, uintptr_t secondValue, char *out,
                         size_t size) {
    // With no room for even the NUL, out is left untouched.
    if (!format || size == 0) return 0;
    const uintptr_t values[2] = {firstValue, secondValue};
    int used = 0;
    size_t length = 0;
    out[0] = '\0';
    auto append = [&](const char *piece, size_t pieceLength) {
        // A piece that does not fit with its NUL is refused whole, never cut: with size 8 and 5
        // characters used, 2 more fit and 3 do not.
        if (length + pieceLength >= size) return 0;
        memcpy(out + length, piece, pieceLength);
        length += pieceLength;
        out[length] = '\0';
        return 1;
    };
    // Example: "ATDT%s,,%s" with the texts 555 and 42 gives "ATDT555,,42" and returns 11. A return
    // of 0 can leave a partial command in out, so callers must go by the result.
    for (const char *c = format; *c; c++) {
        if (*c != '%') {
            if (!append(c, 1)) return 0;
            continue;
        }
        if (c[1] == '%') {
            if (!append("%", 1)) return 0;
            c++;
            continue;
        }
        // %[flags][width][.precision][h|l|ll]conversion
        char pattern[24] = "%";
        // The limits of the loops below keep the pattern within its 24 bytes: at most 18
        // characters before the conversion, then the conversion and the NUL. A digit beyond a
        // limit stays unread and fails the conversion check.
        size_t patternLength = 1;
        const char *p = c + 1;
        while (*p && strchr("-+ #0", *p) && patternLength < 8) pattern[patternLength++] = *p++;
        while (*p >= '0' && *p <= '9' && patternLength < 12) pattern[patternLength++] = *p++;
        if (*p == '.') {
            pattern[patternLength++] = *p++;
            while (*p >= '0' && *p <= '9' && patternLength < 18) pattern[patternLength++] = *p++;
        }
        while (*p == 'h' || *p == 'l') p++;
        // The end of the format is tested first because strchr would find the NUL in the list too.
        // A third conversion is refused, as only two values exist, and so is a * width, which
        // would need a further argument.
        if (!*p || !strchr("diuxXocs", *p) || used == 2) return 0;
        char conversion = *p;
        pattern[patternLength++] = conversion;
        pattern[patternLength] = '\0';
        // Values are used in order, and "%%" takes none. The length letters were dropped from the
        // pattern because the numbers are narrowed to int or unsigned below.
        uintptr_t value = values[used++];
        char piece[256];
        int n;
        if (conversion == 's') {
            const char *text = value ? (const char *)value : "(null)";
            n = snprintf(piece, sizeof piece, pattern, text);
        } else if (conversion == 'd' || conversion == 'i') {
            // Only the low 32 bits count, read as signed: 0xFFFFFFFF prints as -1.
            n = snprintf(piece, sizeof piece, pattern, (int)(int32_t)(uint32_t)value);
        } else if (conversion == 'c') {
            n = snprintf(piece, sizeof piece, pattern, (int)(unsigned char)value);
        } else {
            n = snprintf(piece, sizeof piece, pattern, (unsigned)(uint32_t)value);
        }
        // snprintf returns the length it wanted, so a piece of 256 characters or more shows up
        // here and is refused rather than dialled cut short.
        if (n < 0 || (size_t)n >= sizeof piece || !append(piece, (size_t)n)) return 0;
        // Leaves c on the conversion letter; the loop's own step moves past it.
        c = p;
    }
    return length;
}

// Initialisation: the init string (or AT) until the modem says OK. Returns 1 when it may dial.
static int InitialiseModem(SerialHandle port, const char *initString, char *reply, WindowHandle logWindow) {
    char command[kCommandSize];
    CopyTextCut(command, sizeof command, initString && *initString ? initString : "AT");
    if (!strchr(command, '\r')) AppendTextCut(command, sizeof command, "\r");
    int sent = ModemCommand(port, command, reply, logWindow);
    // Searched even when the command failed: the reply is then empty after a failed write, and
    // control goes on to the second try.
    if (ReplyHas(reply, "OK")) return 1;
    if (sent) {
        LogToWindow(logWindow, "Looking for OK\r\n");
        // The first read may have ended with only the echo, so the OK is looked for once more
        // without sending anything.
        if (!ReadModem(port, reply, logWindow)) return 0;
    }
    if (ReplyHas(reply, "OK")) return 1;
    LogToWindow(logWindow, "Trying again for OK\r\n");
    if (!ModemCommand(port, "AT\r", reply, logWindow) || (ReplyHas(reply, "AT") && !ReplyHas(reply, "OK"))) {
        LogFormat(logWindow, "Failed to receive OK from modem. \"%s\"\r\n", reply);
        return 0;
    }
    return 1;
}

int NumericPage(SerialHandle port, WindowHandle logWindow, uintptr_t firstValue, const char *initString,
                const char *dialFormat, uintptr_t secondValue, uint32_t holdTimeMs) {
    SetPhaseTimeouts(port, kPhaseNumeric);
    // Both commands must fit their buffers before anything goes to the modem.
    if (initString && strlen(initString) + (strchr(initString, '\r') ? 0 : 1) >= kCommandSize) {
        // The limit counts a CR still to be added: 98 characters without one fit, 99 do not.
        LogToWindow(logWindow, "init string too long!\r\n");
        return 0;
    }
    char dial[kDialCommandSize];
    // One byte is held back so that the CR added below always fits; without it the modem would not
    // act on the command.
    size_t dialLength = FormatDialCommand(dialFormat, firstValue, secondValue, dial, sizeof dial - 1);
    if (dialLength == 0) {
        LogToWindow(logWindow, "unusable dial command!\r\n");
        return 0;
    }
    AppendTextCut(dial, sizeof dial, "\r");
    dialLength++;

    char reply[kReplyBufferSize] = "";
    // Dialling starts only after both commands were checked and the modem was initialised, so a
    // bad dial format causes no traffic.
    if (!InitialiseModem(port, initString, reply, logWindow)) return 0;

    uint32_t written = 0;
    int wrote = SerialWrite(port, dial, (uint32_t)dialLength, &written);
    if (wrote && written != dialLength) {  // the time-out ended the write early
        SetLastErrorCode(kErrorTimeout);
        wrote = 0;
    }
    if (!wrote) {
        // Nothing is hung up on this path; the caller closes the port.
        LogFormat(logWindow, "comm write error %lu", (unsigned long)GetLastErrorCode());
        return 0;
    }
    LogToWindow(logWindow, dial);
    LogToWindow(logWindow, "\r\n");
    SerialFlush(port);
    // Two seconds for each comma's pause in the dial string, and one to finish.
    uint32_t commas = 0;
    for (const char *c = dial; *c; c++) commas += *c == ',';
    // For "ATDT555,,42" this is 2 * 2000 + 1000, or 5000 ms.
    SleepMs(commas * 2000 + 1000);
    LogToWindow(logWindow, "Delaying\r\n");
    SleepMs(holdTimeMs);
    char answer[kDialCommandSize] = "";
    uint32_t got = 0;
    // What the modem answered is only traced; neither a busy line nor a failed read changes the
    // result.
    if (SerialRead(port, answer, 119, &got)) LogToWindow(logWindow, answer);
    // The escape sequence goes out without a CR, and the pause after it gives the modem the
    // silence it needs to return to command mode and accept ATH0.
    WriteModem(port, "+++", logWindow);
    SleepMs(1000);
    // The result is ignored because the dial command has been written, which is all that a return
    // of 1 promises.
    ModemCommand(port, "ATH0\r", reply, logWindow);
    LogToWindow(logWindow, "success\r\n");
    return 1;
}
