// The settings of the pager dialog: process-wide, so that a later dialog of
// the same process starts from what the last send used, and kept in the
// profile section "Pager" of win.ini.
#pragma once
#include <cstddef>

// Longest texts the profile gives and the dialog takes, NUL not included.
constexpr size_t kTerminalProfileLimit = 27;
constexpr size_t kTerminalDialogLimit = 24;
constexpr size_t kPagerIdProfileLimit = 18;
constexpr size_t kPagerIdDialogLimit = 14;
constexpr size_t kPasswordProfileLimit = 18;
constexpr size_t kPasswordDialogLimit = 14;
constexpr size_t kInitStringProfileLimit = 78;
constexpr size_t kInitStringDialogLimit = 74;
constexpr size_t kMessageLimit = 199;

struct PagerSettings {
    unsigned port;
    int slowBaud;  // 1: 300 baud, 0: 1200 baud
    char terminal[kTerminalProfileLimit + 1];  // phone number of the paging terminal
    char pagerId[kPagerIdProfileLimit + 1];
    char password[kPasswordProfileLimit + 1];  // in the clear; only the profile holds it protected
    char initString[kInitStringProfileLimit + 1];
    char message[kMessageLimit + 1];
};

extern PagerSettings pagerSettings;

// Reads port, phone number, pager ID, password and init string from the
// profile into settings (defaults 1, empty texts and "ATE0"); the 300-baud
// switch and the message stay. A protected password is turned back; a plain
// one is taken as it is; one that cannot be turned back reads as empty.
void LoadPagerSettings(PagerSettings *settings);

// Writes Port, Terminal, PagerID, Password (protected) and InitString to the
// profile. The password is written only in protected form: when it cannot be
// protected, the key is left as it was. Returns 1 when every write succeeded.
int StorePagerSettings(const PagerSettings *settings);
