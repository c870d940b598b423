#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/window_internal.h"

struct MenuItem {
    uint32_t flags;
    uint32_t command;
    std::string text;
    MenuHandle submenu;
};

struct Menu {
    std::vector<MenuItem> items;
};

namespace {

// Menus are changed from any thread (check marks follow a flag that any
// thread may switch), so they have a lock of their own; it is taken under
// the window lock, never the other way round.
std::mutex menuLock;
// Made on first use, so that menus work during static initialisation too.
std::unordered_set<Menu *> &LiveMenus() {
    static std::unordered_set<Menu *> *menus = new std::unordered_set<Menu *>;
    return *menus;
}

int IsLiveLocked(MenuHandle menu) { return menu && LiveMenus().count(menu) != 0; }

// Builds the (sub)menu starting at *index; stops after its kMenuItemEnd item.
Menu *BuildMenuLocked(const ResourceMenu *resource, uint32_t *index) {
    Menu *menu = new Menu;
    LiveMenus().insert(menu);
    while (*index < resource->itemCount) {
        const ResourceMenuItem &item = resource->items[(*index)++];
        MenuItem built{item.flags & ~kMenuItemEnd, item.command, item.text ? item.text : "", nullptr};
        if (item.flags & kMenuItemPopup) built.submenu = BuildMenuLocked(resource, index);
        menu->items.push_back(built);
        if (item.flags & kMenuItemEnd) break;
    }
    return menu;
}

void DestroyMenuLocked(Menu *menu) {
    if (!IsLiveLocked(menu)) return;
    LiveMenus().erase(menu);
    for (MenuItem &item : menu->items)
        if (item.submenu) DestroyMenuLocked(item.submenu);
    delete menu;
}

MenuItem *FindItemLocked(Menu *menu, uint32_t command) {
    if (!IsLiveLocked(menu)) return nullptr;
    for (MenuItem &item : menu->items) {
        if (item.submenu) {
            if (MenuItem *found = FindItemLocked(item.submenu, command)) return found;
        } else if (!(item.flags & kMenuItemSeparator) && item.command == command) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

MenuHandle MenuFromResource(const ResourceMenu *resource) {
    if (!resource) {
        SetLastErrorCode(kErrorResourceNameNotFound);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(menuLock);
    uint32_t index = 0;
    return BuildMenuLocked(resource, &index);
}

MenuHandle MenuLoad(ModuleHandle module, const char *name) {
    const ResourceMenu *resource = module && name ? ResourceFindMenu(module, name) : nullptr;
    if (!resource) {
        SetLastErrorCode(kErrorResourceNameNotFound);
        return nullptr;
    }
    return MenuFromResource(resource);
}

void MenuDestroy(MenuHandle menu) {
    std::lock_guard<std::mutex> guard(menuLock);
    DestroyMenuLocked(menu);
}

int MenuSet(WindowHandle window, MenuHandle menu) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (!record || (record->style & kStyleChild)) {
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
        record->menu = menu;
    }
    PresenterWindowChanged(window);
    return 1;
}

MenuHandle MenuGet(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record ? record->menu : nullptr;
}

uint32_t MenuCheckItem(MenuHandle menu, uint32_t command, int check) {
    std::lock_guard<std::mutex> guard(menuLock);
    MenuItem *item = FindItemLocked(menu, command);
    if (!item) {
        SetLastErrorCode(IsLiveLocked(menu) ? kErrorInvalidParameter : kErrorInvalidMenuHandle);
        return kMenuItemNotFound;
    }
    uint32_t old = (item->flags & kMenuItemChecked) ? kMenuChecked : kMenuUnchecked;
    if (check)
        item->flags |= kMenuItemChecked;
    else
        item->flags &= ~kMenuItemChecked;
    return old;
}

int MenuIsItemChecked(MenuHandle menu, uint32_t command) {
    std::lock_guard<std::mutex> guard(menuLock);
    MenuItem *item = FindItemLocked(menu, command);
    return item && (item->flags & kMenuItemChecked) ? 1 : 0;
}

uint32_t MenuEnableItem(MenuHandle menu, uint32_t command, int enable) {
    std::lock_guard<std::mutex> guard(menuLock);
    MenuItem *item = FindItemLocked(menu, command);
    if (!item) return kMenuItemNotFound;
    uint32_t old = item->flags & kMenuItemGrayed;
    if (enable)
        item->flags &= ~kMenuItemGrayed;
    else
        item->flags |= kMenuItemGrayed;
    return old;
}

int MenuItemCount(MenuHandle menu) {
    std::lock_guard<std::mutex> guard(menuLock);
    return IsLiveLocked(menu) ? (int)menu->items.size() : -1;
}

int MenuGetItem(MenuHandle menu, int index, uint32_t *flags_r, uint32_t *command_r, char *text,
                size_t size, MenuHandle *submenu_r) {
    std::lock_guard<std::mutex> guard(menuLock);
    if (!IsLiveLocked(menu) || index < 0 || (size_t)index >= menu->items.size()) return 0;
    const MenuItem &item = menu->items[index];
    if (flags_r) *flags_r = item.flags;
    if (command_r) *command_r = item.command;
    if (text && size) CopyTextCut(text, size, item.text);
    if (submenu_r) *submenu_r = item.submenu;
    return 1;
}

const ResourceAcceleratorTable *AcceleratorLoad(ModuleHandle module, const char *name) {
    const ResourceAcceleratorTable *table =
        module && name ? ResourceFindAccelerators(module, name) : nullptr;
    if (!table) SetLastErrorCode(kErrorResourceNameNotFound);
    return table;
}

int AcceleratorTranslate(WindowHandle window, const ResourceAcceleratorTable *table,
                         const WindowMessage *message) {
    if (!window || !table || !message) return 0;
    uint32_t kind = message->message;
    int keyDown = kind == kMsgKeyDown || kind == kMsgSysKeyDown;
    int character = kind == kMsgChar || kind == kMsgSysChar;
    if (!keyDown && !character) return 0;
    int alt = kind == kMsgSysKeyDown || kind == kMsgSysChar || KeyIsDown(kKeyAlt);
    for (uint32_t i = 0; i < table->entryCount; i++) {
        const ResourceAccelerator &entry = table->entries[i];
        if (entry.flags & kAccelVirtualKey) {
            if (!keyDown || entry.key != (uint32_t)message->wParam) continue;
            if (((entry.flags & kAccelShift) != 0) != (KeyIsDown(kKeyShift) != 0)) continue;
            if (((entry.flags & kAccelControl) != 0) != (KeyIsDown(kKeyControl) != 0)) continue;
        } else {
            if (!character || entry.key != (uint32_t)message->wParam) continue;
        }
        if (((entry.flags & kAccelAlt) != 0) != (alt != 0)) continue;
        WindowSendMessage(window, kMsgCommand, MakeLong(entry.command, 1), 0);
        return 1;
    }
    return 0;
}
