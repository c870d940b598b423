// The event log: sources report typed events with their strings. Events are
// kept one line each in $ORVEX_ROOT/eventlog/Application.log (tab-separated:
// local time, source, type, event id, category, then each string, with line
// ends, tabs and backslashes escaped) and are also sent to the system log.
#pragma once
#include <cstddef>
#include <cstdint>

typedef intptr_t EventSourceHandle;

enum : uint16_t {
    kEventError = 1,
    kEventWarning = 2,
    kEventInformation = 4,
};

// Opens a source for reports. Returns its handle, 0 on failure.
EventSourceHandle EventSourceRegister(const char *sourceName);
// Appends one event (strings may be null when stringCount is 0). Returns 1 when
// the line reached the log file.
int EventSourceReport(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                      const char *const *strings, uint16_t stringCount);
// Returns 1 on success.
int EventSourceDeregister(EventSourceHandle source);

// Native path of the log file under the machine root.
size_t EventLogPath(char *out, size_t size);
