// Log window output.
#include "pager/log_window.h"

#include <cstdarg>

#include "platform/text.h"

void LogToWindow(WindowHandle window, const char *text) {
    if (!window || !text || !WindowIsValid(window)) return;
    char shown[kLogLineSize] = "";
    size_t length = 0;
    for (const unsigned char *c = (const unsigned char *)text; *c && length + 1 < sizeof shown; c++) {
        if ((*c >= 32 && *c < 128) || *c == '\r' || *c == '\n') {
            shown[length++] = (char)*c;
            shown[length] = '\0';
        } else {
            // Codes above 127 get three digits, so that the log stays plain text.
            char code[8];
            FormatTextCut(code, sizeof code, *c < 32 ? "<%02u>" : "<%03u>", (unsigned)*c);
            length = AppendTextCut(shown, sizeof shown, code);
        }
    }
    // An empty selection at the end of the text, replaced: the text is appended.
    intptr_t end = WindowSendMessage(window, kMsgGetTextLength, 0, 0);
    WindowSendMessage(window, kMsgEditSetSelection, (uintptr_t)end, end);
    WindowSendMessage(window, kMsgEditReplaceSelection, 0, (intptr_t)shown);
}

void LogFormat(WindowHandle window, const char *format, ...) {
    if (!window) return;
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    FormatTextCutV(line, sizeof line, format, args);
    va_end(args);
    LogToWindow(window, line);
}
