/*
 * Hands the store's log lines, message texts and traces to one process-wide sink, read afresh by
 * each function; without a sink, lines are dropped and texts come back empty.
 */
#include "store/store_log.h"

#include <atomic>

static std::atomic<const StoreLogSink *> storeLogSink{nullptr};

// Keeps only the pointer, so the sink must outlive every call that may still use it; null turns
// logging off.
void SetStoreLogSink(const StoreLogSink *sink) { storeLogSink.store(sink); }

void StoreMessageText(uint32_t number, char *text) {
    // Leaves a valid empty string when no callback fills it.
    text[0] = '\0';
    const StoreLogSink *sink = storeLogSink.load();
    if (sink != nullptr && sink->messageText != nullptr) sink->messageText(number, text);
}

void StoreLogLine(const char *format, std::initializer_list<MessageInsert> inserts) {
    const StoreLogSink *sink = storeLogSink.load();
    if (sink != nullptr && sink->line != nullptr) sink->line(format, inserts);
}

void StoreLogNumbered(uint32_t number, std::initializer_list<MessageInsert> inserts) {
    const StoreLogSink *sink = storeLogSink.load();
    if (sink == nullptr || sink->line == nullptr) return;
    char format[kStoreTextSize];
    // Without a messageText callback the line still goes out, with an empty format.
    StoreMessageText(number, format);
    sink->line(format, inserts);
}

void StoreTraceNumbered(uint32_t number, std::initializer_list<MessageInsert> inserts) {
    const StoreLogSink *sink = storeLogSink.load();
    if (sink == nullptr || sink->tracing == nullptr || !sink->tracing()) return;
    StoreLogNumbered(number, inserts);
}

void StoreTraceText(const char *text) {
    const StoreLogSink *sink = storeLogSink.load();
    if (sink == nullptr || sink->tracing == nullptr || !sink->tracing()) return;
    StoreLogLine(text, {});
}
