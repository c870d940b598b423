// IMAPHOST's entry point: load the language libraries, then install or remove
// the service, or hand the process to the service control manager.
#include <cstdio>
#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/text.h"
#include "server/language.h"
#include "server/server_state.h"
#include "server/service_host.h"

int main(int argc, char **argv) {
    if (!LoadLanguageLibrariesOrShow("Failed to load DLL")) return 1;
    char text[kMessageTextSize];
    LoadMessageText(kLibraryImap, 10009, text);
    CopyTextCut(serviceName, sizeof serviceName, text);

    // The whole argument text, compared exactly.
    std::string arguments;
    for (int i = 1; i < argc; i++) {
        if (i > 1) arguments += ' ';
        arguments += argv[i];
    }
    if (arguments == "-install") return InstallService(1) ? 0 : 1;
    if (arguments == "-installquiet") return InstallService(0) ? 0 : 1;
    if (arguments == "-remove") return RemoveService() ? 0 : 1;

    // A descriptor for each connection: the soft default of 1024 would refuse
    // the thousands of sessions a busy server holds.
    RaiseOpenFileLimit();
    ServiceTableEntry table[] = {{serviceName, ServiceMain}, {nullptr, nullptr}};
    if (!ServiceDispatcherStart(table)) {
        fprintf(stderr, "%s: not started by the service control manager (error %u)\n", serviceName,
                (unsigned)GetLastErrorCode());
        ReleaseLanguageLibraries();
        return 1;
    }
    // The listener and connection threads may still be at work: end with them.
    ServiceProcessEnd(0);
}
