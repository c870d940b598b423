// The main script: stop what runs, then install, update or remove.
#include <cstring>

#include "platform/registry.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/text.h"
#include "security/orvsec35.h"
#include "setup/setup_state.h"
#include "setupkit/copy_list.h"
#include "setupkit/setup_frame.h"

SetupState setup;

RunningFlag runningFlags[8] = {
    {"FINGERHOST", 0}, {"LDAPHOST", 0}, {"WHOISHOST", 0},  {"PHHOST", 0},
    {"WATCHHOST", 0},  {"TELNETHOST", 0}, {"WEBHOST", 0}, {"IMAPHOST", 0},
};

int WasRunning(const char *serviceName) {
    for (const RunningFlag &flag : runningFlags)
        if (strcmp(flag.serviceName, serviceName) == 0) return flag.wasRunning;
    return 0;
}

static int CloseConsoleWindow(WindowHandle window, void *) {
    char className[64];
    WindowGetClassName(window, className, sizeof className);
    if (strcmp(className, "SRVRDCONWND") == 0 || strcmp(className, "SMTPSEND") == 0)
        WindowPostMessage(window, kMsgClose, 0, 0);
    return 1;
}

// A service is registered when its key holds an ImagePath.
static int IsRegistered(const char *serviceName) {
    char path[kMaxKeyPath + 1];
    FormatTextCut(path, sizeof path, "SYSTEM\\CurrentControlSet\\Services\\%s", serviceName);
    RegistryKey key;
    if (!RegistryOpenKey(path, &key)) return 0;
    uint32_t type = 0, length = 0;
    int found = RegistryQueryValue(key, "ImagePath", &type, nullptr, &length);
    RegistryCloseKey(key);
    return found;
}

// Returns 1 when the service accepted the stop control.
static int StopService(const char *serviceName) {
    if (!IsRegistered(serviceName)) return 0;
    ServiceHandle manager, service;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager)) return 0;
    int accepted = 0;
    if (ServiceOpen(manager, serviceName, kServiceAllAccess, &service)) {
        ServiceStatus status;
        accepted = ServiceControl(service, kServiceControlStop, &status);
        for (int tries = 0; accepted && tries < 15; tries++) {
            if (!ServiceQueryStatus(service, &status) || status.currentState == kServiceStopped)
                break;
            SleepMs(1);
        }
        ServiceCloseHandle(service);
    }
    ServiceManagerClose(manager);
    return accepted;
}

static void DeleteService(const char *serviceName) {
    ServiceHandle manager, service;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager)) return;
    if (ServiceOpen(manager, serviceName, kServiceAllAccess, &service)) {
        ServiceDelete(service);
        ServiceCloseHandle(service);
    }
    ServiceManagerClose(manager);
}

static void StopSuite() {
    WindowEnumTopLevel(CloseConsoleWindow, nullptr);
    const char *order[] = {"SMTPHOST", "POPHOST",    "FINGERHOST", "LDAPHOST",
                           "WHOISHOST", "PHHOST",    "WATCHHOST",  "TELNETHOST",
                           "WEBHOST",  "IMAPHOST",  "LOGRELAY"};
    for (const char *name : order) {
        int accepted = StopService(name);
        for (RunningFlag &flag : runningFlags)
            if (strcmp(flag.serviceName, name) == 0) flag.wasRunning = accepted;
    }
    if (setup.installMode == kModeInitial || setup.installMode == kModeRemove) {
        const char *deleted[] = {"SMTPHOST", "POPHOST", "FINGERHOST", "LDAPHOST", "WHOISHOST",
                                 "PHHOST",   "LOGRELAY", "WATCHHOST", "IMAPHOST"};
        for (const char *name : deleted) DeleteService(name);
    }
}

static void InstallOrUpdate() {
    if (!CheckUpgrade()) EndSetup(kSetupAborted);
    // The copy needs its destination; on a fresh machine even the drive's directory may be missing.
    CreateDirectoryPath(setup.topDirectory);
    int copied = GrcCopyFilesInCopyList(HinstFrame());
    if (copied != kGrcOkay) SetupFailed();
    ShowNotice(5004);
    SetupCursor cursor = HShowWaitCursor();
    WriteConfiguration(setup.topDirectory, setup.usersDirectory, setup.hostName,
                       setup.installMode == kModeInitial);
    CreateProgramItems();
    UpdateHostsFile(setup.hostName, setup.addressList);
    FRestoreCursor(cursor);
    char hook[kSetupPathSize + 16];
    FormatTextCut(hook, sizeof hook, "%s\\reg_init", setup.topDirectory);
    InstallHook(hook);
    KillDialogs(1);
    // The installation is complete here; closing the dialog ends it as well as OK does.
    while (true) {
        int event = RunToolkitDialog(700, "FInfoDlgProc", 1);
        if (event == kEventContinue || event == kEventCancel) break;
    }
}

void RunMainScript() {
    ShowNotice(setup.installMode == kModeInitial ? 5006 : 5007);
    StopSuite();
    KillDialogs(1);
    if (setup.installMode == kModeRemove) {
        RemoveConfiguration();
        return;
    }
    InstallOrUpdate();
}
