// The event message file: the texts the event viewer shows for the server's events.
#include "platform/resource_table.h"
#include "platform/system.h"

namespace {

const ResourceString strings[] = {
    // An error event carries "<service> error: <code>" and the failed call.
    {0, "%1%n%2"},
    // An information event carries one log line.
    {101, "%1"},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ResourceTable OrvexResourceTable = {
    kResourceTableVersion,
    kLangEnglish | 0x0400,
    strings, sizeof strings / sizeof strings[0],
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
};
