// A stand-in for the service program in tests: the listener without the
// service control manager or the status window. Runs until its standard input
// closes (or it is killed).
#include <cstdint>
#include <cstdio>

#include "platform/sockets.h"
#include "platform/text.h"
#include "server/language.h"
#include "server/listener.h"
#include "server/server_state.h"
#include "server/settings.h"

// There is no status window here; the library's own display, once linked in,
// takes precedence over this one.
__attribute__((weak)) void ShowCounters(uint32_t) {}

int main() {
    char failedPath[256];
    uint32_t failedSelector = 0;
    if (!LoadLanguageLibraries(failedPath, sizeof failedPath, &failedSelector)) {
        fprintf(stderr, "imaphost_testhost: language library %u not loaded: %s\n", failedSelector,
                failedPath);
        return 1;
    }
    char text[kMessageTextSize];
    LoadMessageText(kLibraryImap, 10009, text);
    CopyTextCut(serviceName, sizeof serviceName, text);
    if (SocketStartup(0x0101) != 0) {
        fprintf(stderr, "imaphost_testhost: sockets did not start\n");
        return 1;
    }
    LoadServerSettings(0);
    if (!StartListener(0)) return 1;
    while (getchar() != EOF) {
    }
    StopListener();
    SocketCleanup();
    ReleaseLanguageLibraries();
    return 0;
}
