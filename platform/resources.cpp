/*
 * Finds numbered strings and named menus, accelerator tables, dialogs, bitmaps and icons in the
 * table a loaded module exports. Each lookup first gets that table through ResourceTableOf, then
 * scans one of its arrays from the start, so the first match wins. Results other than strings
 * point into the module's own table and are not copies. The outcome is left in the last error
 * code, on success too.
 */
#include "platform/resources.h"

#include <cstdlib>

#include "platform/errors.h"
#include "platform/text.h"

const ResourceTable *ResourceTableOf(ModuleHandle module) {
    if (!module) {
        SetLastErrorCode(kErrorInvalidHandle);
        return nullptr;
    }
    auto *table = (const ResourceTable *)ModuleFindSymbol(module, ORVEX_RESOURCE_TABLE_SYMBOL);
    // The version is checked before any other field is read, since the rest of the layout depends
    // on it.
    if (!table || table->version != kResourceTableVersion) {
        SetLastErrorCode(kErrorResourceDataNotFound);
        return nullptr;
    }
    return table;
}

size_t ResourceLoadString(ModuleHandle module, uint32_t id, char *out, size_t size) {
    // Emptied before the lookup, so a failure leaves an empty string; with size 0, out is not
    // touched.
    if (size) out[0] = '\0';
    const ResourceTable *table = ResourceTableOf(module);
    if (!table) return 0;
    for (uint32_t i = 0; i < table->stringCount; i++) {
        const ResourceString &entry = table->strings[i];
        // An entry with null text counts as missing, and the scan goes on past it.
        if (entry.id == id && entry.text) {
            // An empty text also gives length 0; the last error tells it from a missing id.
            SetLastErrorCode(kErrorSuccess);
            return CopyTextCut(out, size, entry.text);
        }
    }
    SetLastErrorCode(kErrorResourceNameNotFound);
    return 0;
}

namespace {

// "#123" names resource 123; returns 1 with the number, 0 for a plain name.
int ParseNumberedName(const char *name, uint32_t *id_r) {
    // The digit test matters because strtoul itself would accept blanks or a sign, as in "#-1".
    if (name[0] != '#' || name[1] < '0' || name[1] > '9') return 0;
    char *end = nullptr;
    unsigned long value = strtoul(name + 1, &end, 10);
    // "#12ab" stays a plain name, as does "#4294967296" where unsigned long has 64 bits, instead
    // of wrapping to id 0.
    if (*end != '\0' || value > 0xffffffffu) return 0;
    *id_r = (uint32_t)value;
    return 1;
}

// Every resource kind has a name, or an id when the name is null.
template <typename Entry>
const Entry *FindNamed(const Entry *entries, uint32_t count, const char *name) {
    if (!name) {
        SetLastErrorCode(kErrorInvalidParameter);
        return nullptr;
    }
    uint32_t id = 0;
    int numbered = ParseNumberedName(name, &id);
    for (uint32_t i = 0; i < count; i++) {
        const Entry &entry = entries[i];
        // An entry that has a name is compared by name only, even with "#5"; its id is then
        // ignored.
        if (entry.name ? EqualNoCase(entry.name, name) : (numbered && entry.id == id)) {
            SetLastErrorCode(kErrorSuccess);
            return &entry;
        }
    }
    // An empty array means the library has no resource of this kind at all.
    SetLastErrorCode(count ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
    return nullptr;
}

}  // namespace

const ResourceMenu *ResourceFindMenu(ModuleHandle module, const char *name) {
    const ResourceTable *table = ResourceTableOf(module);
    // Without a table, the error ResourceTableOf set stays in place.
    return table ? FindNamed(table->menus, table->menuCount, name) : nullptr;
}

const ResourceAcceleratorTable *ResourceFindAccelerators(ModuleHandle module, const char *name) {
    const ResourceTable *table = ResourceTableOf(module);
    return table ? FindNamed(table->accelerators, table->acceleratorCount, name) : nullptr;
}

const ResourceDialog *ResourceFindDialog(ModuleHandle module, const char *name) {
    const ResourceTable *table = ResourceTableOf(module);
    return table ? FindNamed(table->dialogs, table->dialogCount, name) : nullptr;
}

const ResourceBlob *ResourceFindBitmap(ModuleHandle module, const char *name) {
    const ResourceTable *table = ResourceTableOf(module);
    return table ? FindNamed(table->bitmaps, table->bitmapCount, name) : nullptr;
}

// Icons and bitmaps are separate arrays, so one name may stand in both.
const ResourceBlob *ResourceFindIcon(ModuleHandle module, const char *name) {
    const ResourceTable *table = ResourceTableOf(module);
    return table ? FindNamed(table->icons, table->iconCount, name) : nullptr;
}
