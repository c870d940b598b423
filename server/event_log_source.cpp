// The server's registration as a source of the application event log.
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "server/language.h"
#include "server/log.h"

namespace {

const char kEventSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\IMAPHOST";
constexpr uint32_t kTypesSupported = 7;  // error, warning, information

// The text is only fetched, never shown or logged: the registration fails quietly.
int RegistrationFailed(uint32_t number) {
    char text[kMessageTextSize];
    LoadMessageText(kLibraryCdl, number, text);
    return 0;
}

}  // namespace

int InstallEventLogSource() {
    RegistryKey key = kInvalidKey;
    if (!RegistryCreateKey(kEventSourceKey, &key, nullptr)) return RegistrationFailed(10793);

    char directory[kMaxPath];
    ProgramDirectory(directory, sizeof directory);
    // The program's directory is a native path, so the file name follows it natively.
    char messageFile[kMaxPath + 16];
    size_t length = FormatTextCut(messageFile, sizeof messageFile, "%s%sorvmsg.dll", directory,
                                  directory[0] == '/' ? "/" : "\\");
    if (!RegistrySetValue(key, "EventMessageFile", kRegExpandSz, messageFile,
                          (uint32_t)length + 1)) {
        RegistryCloseKey(key);
        return RegistrationFailed(10723);
    }
    uint32_t types = kTypesSupported;
    if (!RegistrySetValue(key, "TypesSupported", kRegDword, &types, sizeof types)) {
        RegistryCloseKey(key);
        return RegistrationFailed(10724);
    }
    RegistryCloseKey(key);
    return 1;
}
