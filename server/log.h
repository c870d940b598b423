// The server's log: event lines (beginning "(") are always written, trace
// lines only while protocolTrace is on; to the daily file or to syslog over UDP.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "platform/message_format.h"

// Formats format with its numbered inserts and writes the line. Returns 1
// when a line was handed to the sink, 0 otherwise.
int LogMessage(const char *format, std::initializer_list<MessageInsert> inserts = {});
// Turns one text into a log line (time prefix, 120-character cut, CR LF) and sends it.
int WriteLogLine(const char *text, size_t length);
// Writes one finished line to the file or the syslog host.
void SendToLogSink(const char *line);
// Text 2:11536 with the error number; kept in a process-wide buffer.
const char *SocketErrorText(uint32_t error);
// Registers the server as an event-log source. Returns 1 on success.
int InstallEventLogSource();
// Reports a failed service-status call to the event log and signals the stop event.
void ReportServiceError(const char *text);
