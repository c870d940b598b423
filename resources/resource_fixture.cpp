// A resource library for the lookup tests only: entries known by number, a
// text longer than a small buffer, and one entry of every kind.
#include "platform/resource_table.h"

namespace {

const ResourceString strings[] = {
    {1, "one"},
    {70000, "a text that is longer than sixteen bytes"},
};

const ResourceMenuItem items[] = {{kMenuItemEnd, 9, "Item"}};
const ResourceMenu menus[] = {
    {nullptr, 123, items, 1},
    {"Named", 0, items, 1},
};
const ResourceAccelerator keys[] = {{kAccelVirtualKey, 0x70, 9}};
const ResourceAcceleratorTable accelerators[] = {{nullptr, 4, keys, 1}};
const ResourceDialog dialogs[] = {
    {"SETUPDLG", 0, "Setup", 0, 0, 0, 100, 50, "Helv", 8, nullptr, 0},
    {nullptr, 200, "Numbered", 0, 0, 0, 80, 40, "Helv", 8, nullptr, 0},
};
const unsigned char bitmapBytes[] = {'B', 'M', 0, 0};
const unsigned char iconBytes[] = {0, 0, 1, 0};
const ResourceBlob bitmaps[] = {{"LOGO", 0, bitmapBytes, sizeof bitmapBytes}};
const ResourceBlob icons[] = {{nullptr, 1, iconBytes, sizeof iconBytes}};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ResourceTable OrvexResourceTable = {
    kResourceTableVersion, 0x0409,
    strings, 2,
    menus, 2,
    accelerators, 1,
    dialogs, 2,
    bitmaps, 1,
    icons, 1,
};
