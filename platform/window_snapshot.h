// What any process of the root may read of a top-level window: its class and
// title, its children's ids and texts (a masked field's text is left out),
// and the check marks of its menu. The
// owner process answers from its desktop receiver, never from the window's
// thread, so a window whose thread is busy or suspended still answers.
#pragma once
#include <cstdint>

#include "platform/windows.h"

constexpr uint32_t kSnapshotChildren = 16;
constexpr uint32_t kSnapshotMenuItems = 32;

struct WindowSnapshotChild {
    uint32_t id;
    char className[32];
    char text[512];
};

struct WindowSnapshotMenuItem {
    uint32_t command;
    uint32_t checked;  // 1 when the item carries a check mark
};

struct WindowSnapshot {
    WindowHandle window;
    char className[128];
    char title[256];
    uint32_t childCount;  // children past kSnapshotChildren are left out
    WindowSnapshotChild children[kSnapshotChildren];
    uint32_t menuItemCount;  // command items of the menu and its submenus
    WindowSnapshotMenuItem menuItems[kSnapshotMenuItems];
};

// Fills snapshot_r with the window's state as the window system holds it.
// Returns 1; 0 when there is no such top-level window (kErrorInvalidWindowHandle)
// or its process gave no answer within two seconds (kErrorTimeout).
int WindowTakeSnapshot(WindowHandle window, WindowSnapshot *snapshot_r);

// The child with the control id in a snapshot, null when none.
const WindowSnapshotChild *SnapshotChild(const WindowSnapshot *snapshot, uint32_t id);
// 1 when the snapshot's menu has the command checked, 0 when unchecked, -1 when it has no such item.
int SnapshotMenuChecked(const WindowSnapshot *snapshot, uint32_t command);
