// The dialog procedures the setup dialog library exports, found by name by
// the toolkit's dialog runner. They talk to the installer only through the
// toolkit's symbol table.
#pragma once
#include <cstdint>

#include "platform/windows.h"

#define SETUPUI_EXPORT extern "C" __attribute__((visibility("default")))

// Each returns nonzero when it handled the message.
SETUPUI_EXPORT intptr_t FCheckDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FConfirmDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FCustInstDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FEditDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FHelpDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FInfo0DlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FInfoDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FListDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FModelessDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FMultiDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FNameOrgDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FQuitDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
SETUPUI_EXPORT intptr_t FRadioDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
