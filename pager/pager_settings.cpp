// The pager dialog's settings in the profile section "Pager" of win.ini.
#include "pager/pager_settings.h"

#include <cstring>

#include "platform/data_protection.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

// Moves the pager dialog's settings between a caller's struct and one profile section. Loading
// fills the fields in place, and storing writes them back under the same key names, so a key
// renamed in one function must be renamed in the other. The password alone takes a detour through
// its protected form in both directions.
constexpr const char *kSection = "Pager";
// Room for the protected form of the longest password the profile may hold.
constexpr size_t kProtectedPasswordSize = 160;

}  // namespace

PagerSettings pagerSettings = {1, 1, "", "", "", "ATE0", ""};

void LoadPagerSettings(PagerSettings *settings) {
    settings->port = ProfileGetInt(kSection, "Port", 1, nullptr);
    ProfileGetString(kSection, "Terminal", "", settings->terminal, sizeof settings->terminal, nullptr);
    ProfileGetString(kSection, "PagerID", "", settings->pagerId, sizeof settings->pagerId, nullptr);
    ProfileGetString(kSection, "InitString", "ATE0", settings->initString, sizeof settings->initString, nullptr);

    // The protected form needs more room than the 19 bytes of the password field; read straight
    // into that field it would be cut and could not be turned back.
    char stored[kProtectedPasswordSize];
    char clear[kProtectedPasswordSize];
    ProfileGetString(kSection, "Password", "", stored, sizeof stored, nullptr);
    // A plain value comes back unchanged; a damaged or foreign one as nothing.
    if (!UnprotectUserData(stored, clear, sizeof clear)) clear[0] = '\0';
    CopyTextCut(settings->password, sizeof settings->password, clear);
    memset(clear, 0, sizeof clear);
}

int StorePagerSettings(const PagerSettings *settings) {
    char port[16];
    FormatTextCut(port, sizeof port, "%u", settings->port);
    // The results are joined with &=, which does not short-circuit: after a failed write the later
    // keys are still written, and one 0 keeps the final result at 0.
    int stored = ProfileWriteString(kSection, "Port", port, nullptr);
    stored &= ProfileWriteString(kSection, "Terminal", settings->terminal, nullptr);
    stored &= ProfileWriteString(kSection, "PagerID", settings->pagerId, nullptr);

    char protectedPassword[kProtectedPasswordSize] = "";
    size_t length = strlen(settings->password);
    // An empty password is stored as an empty value, which replaces a password kept earlier.
    if (length == 0) {
        stored &= ProfileWriteString(kSection, "Password", "", nullptr);
    } else if (ProtectUserData(settings->password, protectedPassword, sizeof protectedPassword)) {
        stored &= ProfileWriteString(kSection, "Password", protectedPassword, nullptr);
    } else {
        stored = 0;
    }
    stored &= ProfileWriteString(kSection, "InitString", settings->initString, nullptr);
    return stored;
}
