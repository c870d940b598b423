// The log window of a page: an edit control, or any window that answers the
// edit-control messages, where each step of a call leaves a readable trace.
#pragma once
#include "platform/windows.h"

// A log line is formatted into this many characters, NUL included.
constexpr size_t kLogLineSize = 1024;

// Appends text to the end of the window's text, with each control character
// but CR and LF (and each byte above 127) shown as its code in angle brackets,
// cut at 1023 characters. Does nothing when window is 0 or not a window.
void LogToWindow(WindowHandle window, const char *text);
// Formats a log line (cut to kLogLineSize) and appends it with LogToWindow.
void LogFormat(WindowHandle window, const char *format, ...) __attribute__((format(printf, 2, 3)));
