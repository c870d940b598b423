// The pager dialog: the user sets up the modem line and the pager, types a
// message and sends it; the message field is the log window of each send.
#pragma once
#include <cstdint>

#include "platform/windows.h"

constexpr const char *kAlphaPageDialogName = "DLG_ALPHAPAGE";

// Control ids of DLG_ALPHAPAGE; Send is kIdOk and Exit kIdCancel.
constexpr uint32_t kPortField = 1000;
constexpr uint32_t kSlowBaudBox = 1001;
constexpr uint32_t kTerminalField = 1002;
constexpr uint32_t kPasswordField = 1003;
constexpr uint32_t kPagerIdField = 1004;
constexpr uint32_t kInitStringField = 1005;
constexpr uint32_t kMessageField = 1006;
// The id of the labels and the group box, which nothing addresses.
constexpr uint32_t kUnaddressedControl = 0xFFFF;

// The dialog procedure: fills the fields at initialisation, sends at Send,
// ends the dialog with 0 at Exit. Returns nonzero for a message it handled.
intptr_t AlphaPageDialogProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
