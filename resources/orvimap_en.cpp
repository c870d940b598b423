// English texts and accelerators of the server's own library.
#include "platform/resource_table.h"
#include "platform/system.h"

namespace {

const ResourceString strings[] = {
    {10009, "IMAPHOST"},
    {10010, "Orvex IMAP4 Server"},
};

// F5 refreshes the counters, Ctrl+T switches the protocol trace, Ctrl+Q closes.
const ResourceAccelerator accel1[] = {
    {kAccelVirtualKey, 0x74, 1010},
    {kAccelVirtualKey | kAccelControl, 'T', 10661},
    {kAccelVirtualKey | kAccelControl, 'Q', 10657},
};

const ResourceAcceleratorTable accelerators[] = {
    {"ACCEL1", 0, accel1, sizeof accel1 / sizeof accel1[0]},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ResourceTable OrvexResourceTable = {
    kResourceTableVersion,
    kLangEnglish | 0x0400,
    strings, sizeof strings / sizeof strings[0],
    nullptr, 0,
    accelerators, sizeof accelerators / sizeof accelerators[0],
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
};
