/*
 * Tests the service manager from registry record to running process, and the dispatcher on which a
 * service program depends. The fixture's tests open a manager, create a service whose image is the
 * service_probe program, start it, poll until it reports the wanted state and then send it
 * controls. The registry helpers turn a failed read into a marker value, so a missing key shows up
 * as a plain mismatch. Each test names its own services, because several stay registered after
 * their test ends. Settings reach the probe through this process's environment, so they must be in
 * place before the start.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/services.h"

// Builds a command line, not just a path: with ORVEX_BIN set to /build, the name Alpha gives
// "/build/service_probe Alpha". Without the variable the program is looked for in the current
// directory. The registry test expects this very text back as ImagePath.
static std::string ProbeImage(const char *name) {
    const char *bin = getenv("ORVEX_BIN");
    return std::string(bin ? bin : ".") + "/service_probe " + name;
}

struct ServiceFixture : ::testing::Test {
    ServiceHandle manager = 0;
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a manager handle.
    void SetUp() override { ASSERT_EQ(ServiceManagerOpen(kManagerAllAccess, &manager), 1); }
    void TearDown() override { ServiceManagerClose(manager); }

    // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. After a
    // failed create the caller therefore goes on with whatever the handle holds, 0 to begin with.
    // The caller closes the handle.
    ServiceHandle CreateProbe(const char *name) {
        ServiceHandle service = 0;
        std::string image = ProbeImage(name);
        EXPECT_EQ(ServiceCreate(manager, name, "Probe Service", kServiceAllAccess, kServiceOwnProcess,
                                kServiceDemandStart, kServiceErrorNormal, image.c_str(), nullptr,
                                &service),
                  1)
            << GetLastErrorCode();
        return service;
    }
};

// Polls until the service reports state; returns the last status seen.
static ServiceStatus WaitForState(ServiceHandle service, uint32_t state, ProcessId *pid_r = nullptr) {
    ServiceStatus status = {};
    // At most 500 polls 10 ms apart, so about five seconds. Running out of polls is no failure
    // here: the last status comes back and callers must compare its state themselves. The process
    // id, if asked for, is refreshed by every poll.
    for (int i = 0; i < 500; i++) {
        EXPECT_EQ(ServiceQueryStatusProcess(service, &status, pid_r), 1);
        if (status.currentState == state) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// A file that can't be opened gives an empty string, which then fails the caller's comparison.
static std::string ReadWhole(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

static std::string StringValue(const char *keyPath, const char *name) {
    RegistryKey key;
    if (!RegistryOpenKey(keyPath, &key)) return "<no key>";
    char data[512] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
    // stored value fills all 511 bytes.
    uint32_t type = 0, size = sizeof data - 1;
    int ok = RegistryQueryValue(key, name, &type, data, &size);
    RegistryCloseKey(key);
    return ok ? std::string(data) : "<no value>";
}

static uint32_t DwordValue(const char *keyPath, const char *name) {
    RegistryKey key;
    if (!RegistryOpenKey(keyPath, &key)) return 0xdead;
    // The marker 0xdead stays in place when the value can't be read, so the query's result needs
    // no check of its own.
    uint32_t type = 0, value = 0xdead, size = sizeof value;
    RegistryQueryValue(key, name, &type, &value, &size);
    RegistryCloseKey(key);
    return value;
}

TEST_F(ServiceFixture, DatabaseKeepsServicesInTheRegistry) {
    // An installer writes the service's parameters before it creates the service.
    RegistryKey parameters;
    ASSERT_EQ(RegistryCreateKey("SYSTEM\\CurrentControlSet\\Services\\Alpha\\Parameters", &parameters, nullptr), 1);
    // The size 4 counts the three digits and the terminating zero.
    ASSERT_EQ(RegistrySetValue(parameters, "Port", kRegSz, "143", 4), 1);
    RegistryCloseKey(parameters);
    ServiceHandle service = 0;
    // The key exists by now, but a key holding only parameters doesn't count as a service.
    EXPECT_EQ(ServiceOpen(manager, "Alpha", kServiceAllAccess, &service), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceDoesNotExist);

    service = CreateProbe("Alpha");
    const char *key = "SYSTEM\\CurrentControlSet\\Services\\Alpha";
    // Creating the service must add to the existing key and leave the installer's subkey alone.
    EXPECT_EQ(StringValue("SYSTEM\\CurrentControlSet\\Services\\Alpha\\Parameters", "Port"), "143");
    EXPECT_EQ(StringValue(key, "ImagePath"), ProbeImage("Alpha"));
    EXPECT_EQ(StringValue(key, "DisplayName"), "Probe Service");
    // CreateProbe passes no such text; the account is filled in by the create call.
    EXPECT_EQ(StringValue(key, "ObjectName"), "LocalSystem");
    EXPECT_EQ(DwordValue(key, "Start"), (uint32_t)kServiceDemandStart);
    EXPECT_EQ(DwordValue(key, "Type"), (uint32_t)kServiceOwnProcess);
    EXPECT_EQ(DwordValue(key, "ErrorControl"), (uint32_t)kServiceErrorNormal);

    ServiceHandle again = 0;
    // The name differs from the existing one only in case, so this shows that names are matched
    // without regard to case. The open with "alpha" at the end relies on the same rule.
    EXPECT_EQ(ServiceCreate(manager, "ALPHA", "x", kServiceAllAccess, kServiceOwnProcess,
                            kServiceAutoStart, kServiceErrorNormal, "/bin/true", nullptr, &again),
              0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceExists);

    ServiceStatus status = {};
    EXPECT_EQ(ServiceQueryStatus(service, &status), 1);
    EXPECT_EQ(status.currentState, (uint32_t)kServiceStopped);
    EXPECT_EQ(ServiceControl(service, kServiceControlInterrogate, &status), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceNotActive);

    EXPECT_EQ(ServiceDelete(service), 1);
    // "<no key>" rather than "<no value>" shows that the key itself is gone, although the handle
    // is still open. The subkey made before the service existed goes with it.
    EXPECT_EQ(StringValue(key, "ImagePath"), "<no key>");
    EXPECT_EQ(StringValue("SYSTEM\\CurrentControlSet\\Services\\Alpha\\Parameters", "Port"), "<no key>");
    ServiceCloseHandle(service);
    EXPECT_EQ(ServiceOpen(manager, "alpha", kServiceAllAccess, &service), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceDoesNotExist);
}

TEST_F(ServiceFixture, RefusesNamesThatCannotNameAKeyOrChannel) {
    // Backslash separates registry key levels and slash separates path parts, while "." and ".."
    // name directories; the empty name and the control character are refused as well.
    for (const char *name : {"", "a/b", "a\\b", "..", ".", "tab\there"}) {
        ServiceHandle service = 0;
        EXPECT_EQ(ServiceCreate(manager, name, "x", kServiceAllAccess, kServiceOwnProcess,
                                kServiceDemandStart, kServiceErrorNormal, "/bin/true", nullptr, &service),
                  0)
            << name;
        EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidName) << name;
    }
}

TEST_F(ServiceFixture, StartFailsForAMissingImageOrAPlainProgram) {
    struct Case {
        const char *name, *image;
        uint32_t error;
    } cases[] = {
        {"Missing", "/nonexistent/program.exe", kErrorFileNotFound},
        // A program that never reaches the dispatcher.
        {"Plain", "/bin/true", kErrorServiceRequestTimeout},
    };
    for (const Case &c : cases) {
        ServiceHandle service = 0;
        // Creation succeeds even for an image that doesn't exist; the image is only put to the
        // test at the start.
        ASSERT_EQ(ServiceCreate(manager, c.name, c.name, kServiceAllAccess, kServiceOwnProcess,
                                kServiceDemandStart, kServiceErrorNormal, c.image, nullptr, &service),
                  1);
        EXPECT_EQ(ServiceStart(service), 0) << c.name;
        EXPECT_EQ(GetLastErrorCode(), c.error) << c.name;
        ServiceStatus status = {};
        // A failed start must leave the service stopped, not stuck in a starting state.
        EXPECT_EQ(ServiceQueryStatus(service, &status), 1);
        EXPECT_EQ(status.currentState, (uint32_t)kServiceStopped) << c.name;
        ServiceCloseHandle(service);
    }
}

TEST_F(ServiceFixture, StartedServiceAnswersControlsAndInheritsTheEnvironment) {
    // Set before the start, since the service gets its environment when its process is launched.
    setenv("ORVEX_PROBE_VALUE", "from-the-starter", 1);
    ServiceHandle service = CreateProbe("Probe1");
    ASSERT_EQ(ServiceStart(service), 1) << GetLastErrorCode();
    ProcessId pid = 0;
    // A successful start doesn't promise that the service is running yet, so the test waits before
    // it looks at the pid and the accepted controls.
    ServiceStatus status = WaitForState(service, kServiceRunning, &pid);
    ASSERT_EQ(status.currentState, (uint32_t)kServiceRunning);
    EXPECT_GT(pid, 0);
    EXPECT_NE(pid, getpid());
    EXPECT_EQ(status.controlsAccepted, (uint32_t)(kServiceAcceptStop | kServiceAcceptPauseContinue));

    EXPECT_EQ(ServiceStart(service), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceAlreadyRunning);

    // The control returns the status the handler reported.
    struct Step {
        // Each interrogate follows a change of state, so it shows that the new state lasts beyond
        // the answer to the control that caused it.
        uint32_t control, state;
    } steps[] = {
        {kServiceControlPause, kServicePaused},
        {kServiceControlInterrogate, kServicePaused},
        {kServiceControlContinue, kServiceRunning},
        {kServiceControlInterrogate, kServiceRunning},
    };
    for (const Step &step : steps) {
        ASSERT_EQ(ServiceControl(service, step.control, &status), 1) << step.control;
        EXPECT_EQ(status.currentState, step.state) << step.control;
    }
    // The service is running here, so an unknown control is refused as invalid, not as sent to an
    // inactive service.
    EXPECT_EQ(ServiceControl(service, 99, &status), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidServiceControl);

    // The starter's environment reached the service; the marker went no further than its dispatcher.
    std::string seen = ReadWhole(std::string(MachineRoot()) + "/Probe1.env");
    EXPECT_EQ(seen, "value=from-the-starter\nmarker=\n");

    ASSERT_EQ(ServiceControl(service, kServiceControlStop, &status), 1);
    // The service main may already have reported STOPPED when the answer is read.
    EXPECT_TRUE(status.currentState == kServiceStopPending || status.currentState == kServiceStopped)
        << status.currentState;
    EXPECT_EQ(WaitForState(service, kServiceStopped).currentState, (uint32_t)kServiceStopped);
    // The wait above matters: only once the service has stopped is "not active" the certain
    // answer.
    EXPECT_EQ(ServiceControl(service, kServiceControlStop, &status), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceNotActive);

    // A stopped service starts again.
    ASSERT_EQ(ServiceStart(service), 1) << GetLastErrorCode();
    ASSERT_EQ(WaitForState(service, kServiceRunning).currentState, (uint32_t)kServiceRunning);
    ASSERT_EQ(ServiceControl(service, kServiceControlStop, &status), 1);
    EXPECT_EQ(WaitForState(service, kServiceStopped).currentState, (uint32_t)kServiceStopped);
    ServiceCloseHandle(service);
}

TEST_F(ServiceFixture, DeleteWhileRunningMarksAndRemovesAtStop) {
    ServiceHandle service = CreateProbe("Doomed");
    ASSERT_EQ(ServiceStart(service), 1);
    ASSERT_EQ(WaitForState(service, kServiceRunning).currentState, (uint32_t)kServiceRunning);
    // Deleting a running service succeeds but only marks it; the second delete is refused because
    // of that mark.
    ASSERT_EQ(ServiceDelete(service), 1);
    EXPECT_EQ(ServiceDelete(service), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceMarkedForDelete);

    const char *key = "SYSTEM\\CurrentControlSet\\Services\\Doomed";
    EXPECT_EQ(StringValue(key, "DisplayName"), "Probe Service");
    ServiceHandle other = 0;
    // The name stays taken until the marked service is gone, and the error tells this case apart
    // from an ordinary duplicate.
    EXPECT_EQ(ServiceCreate(manager, "Doomed", "x", kServiceAllAccess, kServiceOwnProcess,
                            kServiceDemandStart, kServiceErrorNormal, "/bin/true", nullptr, &other),
              0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceMarkedForDelete);

    // Still running, and any process may open it to query and stop it; it cannot be started again.
    ServiceHandle later = 0;
    ASSERT_EQ(ServiceOpen(manager, "Doomed", kServiceAllAccess, &later), 1) << GetLastErrorCode();
    ServiceStatus status = {};
    ASSERT_EQ(ServiceQueryStatus(later, &status), 1);
    EXPECT_EQ(status.currentState, (uint32_t)kServiceRunning);
    ASSERT_EQ(ServiceControl(later, kServiceControlStop, &status), 1);
    EXPECT_EQ(WaitForState(later, kServiceStopped).currentState, (uint32_t)kServiceStopped);
    // No error code is checked, because at this moment the record may still be marked or may
    // already have been removed.
    EXPECT_EQ(ServiceStart(later), 0);
    ServiceCloseHandle(later);
    // Removal may come a little after the stopped state is seen, so this polls for up to about two
    // seconds. The first handle is still open throughout, which shows that an open handle doesn't
    // hold the removal back.
    for (int i = 0; i < 200 && StringValue(key, "DisplayName") != "<no key>"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(StringValue(key, "DisplayName"), "<no key>");
    EXPECT_EQ(ServiceOpen(manager, "Doomed", kServiceAllAccess, &other), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceDoesNotExist);
    ServiceCloseHandle(service);
}

TEST_F(ServiceFixture, KilledServiceIsReportedStopped) {
    ServiceHandle service = CreateProbe("Victim");
    ASSERT_EQ(ServiceStart(service), 1);
    ProcessId pid = 0;
    ASSERT_EQ(WaitForState(service, kServiceRunning, &pid).currentState, (uint32_t)kServiceRunning);
    ASSERT_GT(pid, 0);
    // SIGKILL can't be caught, so the service has no chance to report its own end; the stopped
    // state has to come from noticing that the process is gone.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Passing pid again overwrites the old value, which must read 0 once no process is left.
    EXPECT_EQ(WaitForState(service, kServiceStopped, &pid).currentState, (uint32_t)kServiceStopped);
    EXPECT_EQ(pid, 0);
    ServiceStatus status = {};
    EXPECT_EQ(ServiceControl(service, kServiceControlStop, &status), 0);
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorServiceNotActive);
    // Its channel is free for the next start.
    ASSERT_EQ(ServiceStart(service), 1) << GetLastErrorCode();
    ASSERT_EQ(WaitForState(service, kServiceRunning).currentState, (uint32_t)kServiceRunning);
    ASSERT_EQ(ServiceControl(service, kServiceControlStop, &status), 1);
    EXPECT_EQ(WaitForState(service, kServiceStopped).currentState, (uint32_t)kServiceStopped);
    ServiceCloseHandle(service);
}

TEST_F(ServiceFixture, MainThatNeverRegistersEndsAsStopped) {
    setenv("ORVEX_PROBE_MODE", "return-at-once", 1);
    ServiceHandle service = CreateProbe("Quitter");
    // The start succeeds although the service main returns at once: unlike /bin/true above, this
    // program does reach the dispatcher.
    ASSERT_EQ(ServiceStart(service), 1) << GetLastErrorCode();
    // The service already has its copy; clearing the variable keeps later probes from inheriting
    // the mode.
    unsetenv("ORVEX_PROBE_MODE");
    ServiceStatus status = WaitForState(service, kServiceStopped);
    EXPECT_EQ(status.currentState, (uint32_t)kServiceStopped);
    // The service registers no handler and so can't report a status; this exit code tells such an
    // end from a normal stop.
    EXPECT_EQ(status.win32ExitCode, (uint32_t)kErrorServiceNoThread);
    ServiceCloseHandle(service);
}

static void ServiceMainNeverRun(int, char **) { ADD_FAILURE() << "service main ran"; }

TEST(ServiceDispatcher, RefusesAtOnceInAProcessNoManagerStarted) {
    // systemd sets these variables for its units. They are cleared so that the result is the same
    // when the tests themselves run under systemd.
    unsetenv("INVOCATION_ID");
    unsetenv("NOTIFY_SOCKET");
    ServiceTableEntry table[] = {{"Lonely", ServiceMainNeverRun}, {nullptr, nullptr}};
    // Neither no marker nor a marker the manager did not set makes this process a service.
    for (const char *marker : {(const char *)nullptr, "Lonely"}) {
        if (marker)
            setenv("ORVEX_SERVICE", marker, 1);
        else
            unsetenv("ORVEX_SERVICE");
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ServiceDispatcherStart(table), 0);
        EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFailedServiceControllerConnect);
        // The refusal must come at once, not after waiting for a manager that never answers.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    unsetenv("ORVEX_SERVICE");
    // With no dispatcher running, registering a handler is refused too, shown by the 0.
    EXPECT_EQ(ServiceRegisterControlHandler("Lonely", [](uint32_t) {}), 0);
}

// Receives one notification datagram, or "" after the time-out.
static std::string ReceiveNotification(int socketFd) {
    // The five seconds apply to one datagram, not to a whole exchange, so a caller's loop ends
    // after five seconds of silence.
    struct pollfd wait = {socketFd, POLLIN, 0};
    if (poll(&wait, 1, 5000) <= 0) return "";
    char buffer[512];
    ssize_t n = recv(socketFd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, (size_t)n) : "";
}

TEST(ServiceDispatcher, UnderSystemdNotifiesAndTakesSigtermAsStop) {
    std::string socketPath = std::string(MachineRoot()) + "/notify";
    int notify = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(notify, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero, which the copy below needs.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    strcpy(address.sun_path, socketPath.c_str());
    // Bound before the fork, so the child's first notification already has somewhere to go and
    // waits in the socket until it is read.
    ASSERT_EQ(bind(notify, (struct sockaddr *)&address, sizeof address), 0);

    std::string probe = std::string(getenv("ORVEX_BIN") ? getenv("ORVEX_BIN") : ".") + "/service_probe";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without the marker, the notification socket is what tells the probe that it runs as a
        // unit.
        unsetenv("ORVEX_SERVICE");
        setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
        execl(probe.c_str(), probe.c_str(), "unit", (char *)nullptr);
        // Reached only if the program can't be run; _exit keeps the child from running the test
        // program's own cleanup.
        _exit(127);
    }
    std::string all;
    // The fields may come in one datagram or several, so they are collected until READY=1 appears.
    // MAINPID has to arrive by then, and it equals child because exec keeps the process id.
    while (all.find("READY=1") == std::string::npos) {
        std::string message = ReceiveNotification(notify);
        if (message.empty()) break;
        all += message + "\n";
    }
    EXPECT_NE(all.find("MAINPID=" + std::to_string(child)), std::string::npos) << all;
    EXPECT_NE(all.find("READY=1"), std::string::npos) << all;

    ASSERT_EQ(kill(child, SIGTERM), 0);
    std::string stopping;
    // The search is case-sensitive, so STOPPING=1 alone doesn't end the loop; it must have been
    // sent by the time "Stopped" arrives.
    while (stopping.find("Stopped") == std::string::npos) {
        std::string message = ReceiveNotification(notify);
        if (message.empty()) break;
        stopping += message + "\n";
    }
    EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit with status 0 shows that SIGTERM was handled as a stop request, since its
    // default action would have ended the process by signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(notify);
}
