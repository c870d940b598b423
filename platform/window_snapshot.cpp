#include "platform/window_snapshot.h"

#include <cstring>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/window_internal.h"

namespace {

// Under the window lock (the menu lock is taken beneath it): the command items
// of a menu and its submenus, as far as the snapshot has room.
void CollectMenuItems(MenuHandle menu, WindowSnapshot *snapshot, int depth) {
    int count = MenuItemCount(menu);
    // Menus are read at depths 0 to 7; the limit also ends the recursion if a menu contains
    // itself.
    for (int i = 0; i < count && depth < 8; i++) {
        uint32_t flags = 0, command = 0;
        MenuHandle submenu = nullptr;
        if (!MenuGetItem(menu, i, &flags, &command, nullptr, 0, &submenu)) break;
        if (submenu) {
            CollectMenuItems(submenu, snapshot, depth + 1);
            continue;
        }
        if ((flags & kMenuItemSeparator) || snapshot->menuItemCount >= kSnapshotMenuItems) continue;
        snapshot->menuItems[snapshot->menuItemCount++] =
            WindowSnapshotMenuItem{command, (flags & kMenuItemChecked) ? 1u : 0u};
    }
}

}  // namespace

int SnapshotLocalWindow(WindowHandle window, WindowSnapshot *snapshot_r) {
    memset(snapshot_r, 0, sizeof *snapshot_r);
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record || (record->style & kStyleChild)) return 0;
    snapshot_r->window = window;
    CopyTextCut(snapshot_r->className, sizeof snapshot_r->className, record->className);
    CopyTextCut(snapshot_r->title, sizeof snapshot_r->title, record->text);
    for (WindowHandle child : record->children) {
        WindowRecord *each = FindWindowLocked(child);
        if (!each || snapshot_r->childCount >= kSnapshotChildren) continue;
        WindowSnapshotChild &entry = snapshot_r->children[snapshot_r->childCount++];
        entry.id = each->id;
        CopyTextCut(entry.className, sizeof entry.className, each->className);
        // A masked field's text never leaves this process.
        int masked = EqualNoCase(each->className, "EDIT") && (each->style & kEditPassword);
        if (!masked) CopyTextCut(entry.text, sizeof entry.text, each->text);
    }
    if (record->menu) CollectMenuItems(record->menu, snapshot_r, 0);
    return 1;
}

int WindowTakeSnapshot(WindowHandle window, WindowSnapshot *snapshot_r) {
    if (!snapshot_r) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    // A failed local attempt leaves the snapshot zeroed, ready for the remote answer.
    if (SnapshotLocalWindow(window, snapshot_r)) return 1;
    DesktopEntry entry;
    if (window == 0 || !DesktopLookup(window, &entry)) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    return DesktopSnapshotRemote(&entry, snapshot_r);
}

const WindowSnapshotChild *SnapshotChild(const WindowSnapshot *snapshot, uint32_t id) {
    // The second bound keeps the loop inside the array even if a snapshot arrives with a larger
    // count.
    for (uint32_t i = 0; i < snapshot->childCount && i < kSnapshotChildren; i++)
        if (snapshot->children[i].id == id) return &snapshot->children[i];
    return nullptr;
}

int SnapshotMenuChecked(const WindowSnapshot *snapshot, uint32_t command) {
    for (uint32_t i = 0; i < snapshot->menuItemCount && i < kSnapshotMenuItems; i++)
        if (snapshot->menuItems[i].command == command) return snapshot->menuItems[i].checked ? 1 : 0;
    // Callers must test for -1 separately, since it is true as a condition.
    return -1;
}
