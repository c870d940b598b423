// Where the store's log lines go. The store knows no log of its own: the
// program that uses it installs one (the server installs its log at start);
// without one the lines go nowhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/message_format.h"

constexpr size_t kStoreTextSize = 2048;

struct StoreLogSink {
    // Writes format with its numbered inserts as one log line.
    void (*line)(const char *format, std::initializer_list<MessageInsert> inserts);
    // Places the store's numbered message text in text (kStoreTextSize bytes);
    // leaves it empty when the text cannot be had.
    void (*messageText)(uint32_t number, char *text);
    // 1 while trace lines are wanted.
    int (*tracing)();
};

// Installs sink for every later line; null removes it.
void SetStoreLogSink(const StoreLogSink *sink);
// Logs numbered text number with its inserts.
void StoreLogNumbered(uint32_t number, std::initializer_list<MessageInsert> inserts);
// StoreLogNumbered, while the trace is on.
void StoreTraceNumbered(uint32_t number, std::initializer_list<MessageInsert> inserts);
// Logs format with its inserts.
void StoreLogLine(const char *format, std::initializer_list<MessageInsert> inserts = {});
// Logs text as it stands, while the trace is on.
void StoreTraceText(const char *text);
// The store's numbered text number in text (kStoreTextSize bytes); empty without a sink.
void StoreMessageText(uint32_t number, char *text);
