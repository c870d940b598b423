// The layout of a resource library: a shared object that exports one table,
// named kResourceTableSymbol, of its numbered strings, menus, accelerator
// tables, dialog templates, bitmaps and icons. One source file per library
// and language fills a table; resources.h looks things up in it.
#pragma once
#include <cstdint>

#define ORVEX_RESOURCE_TABLE_SYMBOL "OrvexResourceTable"

struct ResourceString {
    uint32_t id;
    const char *text;
};

enum : uint32_t {
    kMenuItemPopup = 0x01,      // opens the submenu that follows, ended by kMenuItemEnd
    kMenuItemEnd = 0x02,        // last item of its (sub)menu
    kMenuItemSeparator = 0x04,
    kMenuItemChecked = 0x08,
    kMenuItemGrayed = 0x10,
};

struct ResourceMenuItem {
    uint32_t flags;
    uint32_t command;
    const char *text;
};

// A menu is a flat list: popups nest by kMenuItemPopup ... kMenuItemEnd.
struct ResourceMenu {
    const char *name;
    uint32_t id;  // used when name is null
    const ResourceMenuItem *items;
    uint32_t itemCount;
};

enum : uint32_t {
    kAccelVirtualKey = 0x01,
    kAccelShift = 0x04,
    kAccelControl = 0x08,
    kAccelAlt = 0x10,
};

struct ResourceAccelerator {
    uint32_t flags;
    uint32_t key;
    uint32_t command;
};

struct ResourceAcceleratorTable {
    const char *name;
    uint32_t id;
    const ResourceAccelerator *entries;
    uint32_t entryCount;
};

// One control of a dialog template; position and size in dialog units.
struct ResourceDialogControl {
    const char *className;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", ...
    const char *text;
    uint32_t id;
    uint32_t style;
    int x, y, width, height;
};

struct ResourceDialog {
    const char *name;
    uint32_t id;
    const char *caption;
    uint32_t style;
    int x, y, width, height;
    const char *fontName;
    int fontSize;
    const ResourceDialogControl *controls;
    uint32_t controlCount;
};

// Bitmaps and icons are kept as the bytes of their files (.bmp, .ico).
struct ResourceBlob {
    const char *name;
    uint32_t id;
    const unsigned char *data;
    uint32_t size;
};

struct ResourceTable {
    uint32_t version;  // kResourceTableVersion
    uint32_t languageId;
    const ResourceString *strings;
    uint32_t stringCount;
    const ResourceMenu *menus;
    uint32_t menuCount;
    const ResourceAcceleratorTable *accelerators;
    uint32_t acceleratorCount;
    const ResourceDialog *dialogs;
    uint32_t dialogCount;
    const ResourceBlob *bitmaps;
    uint32_t bitmapCount;
    const ResourceBlob *icons;
    uint32_t iconCount;
};

constexpr uint32_t kResourceTableVersion = 1;
