// Removing the suite's configuration; files and mail stay.
#include <cstring>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "security/orvsec35.h"
#include "setup/setup_state.h"
#include "setupkit/copy_list.h"
#include "setupkit/setup_frame.h"

static const char kProductKey[] = "SOFTWARE\\Tarnwell\\Orvex";

// Deletes the key and everything below it. Returns 1 when it is gone.
static int DeleteKeyTree(const char *path) {
    // The whole key is tried first; its subkeys are walked only when that fails, and the key
    // itself is tried again at the end.
    if (RegistryDeleteKey(path)) return 1;
    RegistryKey key;
    if (!RegistryOpenKey(path, &key)) return 0;
    char name[kMaxKeyPath + 1], child[kMaxKeyPath + 1];
    int ok = 1;
    // Index 0 again after each deletion; a subkey that will not go is stepped over.
    for (uint32_t index = 0; RegistryEnumKey(key, index, name, sizeof name);) {
        FormatTextCut(child, sizeof child, "%s\\%s", path, name);
        if (!DeleteKeyTree(child)) {
            ok = 0;
            // Without this step the same surviving subkey would be enumerated again and again and
            // the loop would not end.
            index++;
        }
    }
    RegistryCloseKey(key);
    // With a surviving subkey the result is 0 at once and the key is not tried a second time.
    return ok && RegistryDeleteKey(path);
}

void RemoveConfiguration() {
    char system[kSetupPathSize], path[kSetupPathSize * 2];
    if (SystemDirectory(system, sizeof system)) {
        FormatTextCut(path, sizeof path, "%s\\orvex.cpl", system);
        YnrcRemoveFile(path, 256);
    }
    FormatTextCut(path, sizeof path, "%s\\reg_term", setup.topDirectory);
    InstallHook(path);

    char root[kMaxKeyPath + 32];
    // This text with the root's name is for the message box alone; the registry calls take
    // kProductKey without it.
    FormatTextCut(root, sizeof root, "HKEY_LOCAL_MACHINE\\%s", kProductKey);
    RegistryKey key;
    // A product key that cannot be opened counts as a failure too, so the message below appears
    // even when there was nothing to delete.
    int failed = !RegistryOpenKey(kProductKey, &key);
    if (!failed) {
        char name[kMaxKeyPath + 1], child[kMaxKeyPath + 1];
        for (uint32_t index = 0; RegistryEnumKey(key, index, name, sizeof name);) {
            FormatTextCut(child, sizeof child, "%s\\%s", kProductKey, name);
            if (!DeleteKeyTree(child)) {
                failed = 1;
                index++;
            }
        }
        RegistryCloseKey(key);
    }
    if (failed) {
        ShowSetupMessage(HwndFrame(), 11348, 11346, kBoxError, root);
        // The failure is noted rather than ending the program here; main hands setup.outcome to
        // EndSetup as the exit status.
        setup.outcome = kSetupFailedStatus;
    }
    ShowSetupMessage(HwndFrame(), 11367, 11368, 0, setup.topDirectory);
}
