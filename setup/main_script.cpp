// The main script: stop what runs, then install, update or remove.
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/text.h"
#include "security/orvsec35.h"
#include "setup/setup_state.h"
#include "setupkit/copy_list.h"
#include "setupkit/setup_frame.h"

// Carries out what the dialogs decided: it stops the suite, then either removes its configuration
// or copies the files and configures them. The shared setup state must already hold the mode, the
// paths and the host name, and a copy list must be ready before RunMainScript is called. Stopping
// comes first because Windows does not let the program file of a running service be overwritten.
// That step also records in runningFlags which services accepted the stop, and WasRunning answers
// from there afterwards.
SetupState setup;

// SMTPHOST, POPHOST and LOGRELAY are stopped as well but have no entry, so WasRunning gives 0 for
// them as for an unknown name.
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
    // A nonzero result keeps the enumeration going, so several open consoles are all asked to
    // close.
    return 1;
}

// A service is registered when its key holds an ImagePath.
static int IsRegistered(const char *serviceName) {
    char path[kMaxKeyPath + 1];
    FormatTextCut(path, sizeof path, "SYSTEM\\CurrentControlSet\\Services\\%s", serviceName);
    RegistryKey key;
    if (!RegistryOpenKey(path, &key)) return 0;
    uint32_t type = 0, length = 0;
    // With no data buffer the query fetches just the type and length, which is enough to learn
    // whether the value exists.
    int found = RegistryQueryValue(key, "ImagePath", &type, nullptr, &length);
    RegistryCloseKey(key);
    return found;
}

// A value of a service's Parameters key, kept across the service's deletion.
struct KeptValue {
    char name[kMaxValueName + 1];
    uint32_t type;
    std::vector<char> data;
};

static void ParametersKeyPath(const char *serviceName, char *out, size_t size) {
    FormatTextCut(out, size, "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters", serviceName);
}

static void ReadParameters(const char *serviceName, std::vector<KeptValue> *values_r) {
    char path[kMaxKeyPath + 1];
    ParametersKeyPath(serviceName, path, sizeof path);
    RegistryKey key;
    if (!RegistryOpenKey(path, &key)) return;
    for (uint32_t index = 0;; index++) {
        KeptValue value;
        uint32_t size = 0;
        if (!RegistryEnumValue(key, index, value.name, sizeof value.name, &value.type, nullptr, &size) &&
            GetLastErrorCode() != kErrorMoreData)
            break;
        value.data.resize(size);
        if (!RegistryEnumValue(key, index, value.name, sizeof value.name, &value.type, value.data.data(), &size))
            break;
        value.data.resize(size);
        values_r->push_back(value);
    }
    RegistryCloseKey(key);
}

static void WriteParameters(const char *serviceName, const std::vector<KeptValue> &values) {
    if (values.empty()) return;
    char path[kMaxKeyPath + 1];
    ParametersKeyPath(serviceName, path, sizeof path);
    RegistryKey key;
    if (!RegistryCreateKey(path, &key, nullptr)) return;
    for (const KeptValue &value : values)
        RegistrySetValue(key, value.name, value.type, value.data.data(), (uint32_t)value.data.size());
    RegistryCloseKey(key);
}

// How long the installer waits for a stopped service's process to end.
constexpr uint64_t kStopWaitMs = 60000;

// Stops the service and waits until its process has ended, so that nothing
// of the old installation still runs (or holds its port) when the files are
// replaced. A service marked for deletion is stopped the same way. Returns 1
// when it was running and has stopped, 0 when it was not running; a service
// that does not stop fails the setup. One that was marked goes from the
// database as it stops; its Parameters are kept for the one registered anew.
static int StopService(const char *serviceName) {
    if (!IsRegistered(serviceName)) return 0;
    std::vector<KeptValue> parameters;
    ReadParameters(serviceName, &parameters);
    ServiceHandle manager, service;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager)) return 0;
    int stopped = 0, stuck = 0;
    if (ServiceOpen(manager, serviceName, kServiceAllAccess, &service)) {
        ServiceStatus status;
        ProcessId pid = 0;
        ServiceQueryStatusProcess(service, &status, &pid);
        if (pid && ServiceControl(service, kServiceControlStop, &status)) {
            uint64_t deadline = TickCountMs() + kStopWaitMs;
            while (ProcessIsRunning(pid) && TickCountMs() < deadline) SleepMs(50);
            stuck = ProcessIsRunning(pid);
            stopped = !stuck;
        } else if (pid) {
            stuck = ProcessIsRunning(pid);
        }
        ServiceCloseHandle(service);
    }
    ServiceManagerClose(manager);
    if (stuck) {
        char text[kSetupTextSize];
        FormatTextCut(text, sizeof text, "The service %s does not stop. Stop it, then run Setup again.",
                      serviceName);
        DoMsgBox(text, "Install Failed", kBoxError);
        SetupFailed();
    }
    if (stopped && !IsRegistered(serviceName)) WriteParameters(serviceName, parameters);
    return stopped;
}

// The service goes from the database, but its Parameters (the port, the
// directories an administrator set) stay for the service registered anew:
// a fresh installation over an old one must not quietly reset them.
static void DeleteService(const char *serviceName) {
    std::vector<KeptValue> parameters;
    if (setup.installMode == kModeInitial) ReadParameters(serviceName, &parameters);
    ServiceHandle manager, service;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager)) return;
    if (ServiceOpen(manager, serviceName, kServiceAllAccess, &service)) {
        ServiceDelete(service);
        ServiceCloseHandle(service);
    }
    ServiceManagerClose(manager);
    WriteParameters(serviceName, parameters);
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
    // An update keeps the registrations. The list below is shorter than the one above: TELNETHOST
    // and WEBHOST are stopped but not deleted.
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
    // Notice 5006 belongs to the initial installation; update and removal share 5007. It stays up
    // while the services stop and is closed right after.
    ShowNotice(setup.installMode == kModeInitial ? 5006 : 5007);
    StopSuite();
    KillDialogs(1);
    if (setup.installMode == kModeRemove) {
        RemoveConfiguration();
        return;
    }
    InstallOrUpdate();
}
