// IMAPHOST as a service: install, remove, the service main function and its
// control handler.
#pragma once
#include <cstdint>

// Create the service and start it; confirm shows the success box. Returns 1
// when the service was created and started.
int InstallService(int confirm);
// Deletes the service without stopping it. Returns 1 on success.
int RemoveService();
// Signals the service's stop event (the service then reports STOPPED and ends).
void SignalServiceStop();
// The system error last taken by ReportServiceError; the exit code at stop.
extern uint32_t lastServiceError;

// The service main function the dispatcher runs for serviceName.
void ServiceMain(int argc, char **argv);
// The control handler registered for serviceName.
void ServiceControlHandler(uint32_t control);
// Sends the service's status. Returns 1, 0 when the report failed (reported
// with ReportServiceError).
int ReportStatus(uint32_t state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHint);
// Hands a short text about the server's work to the service manager, which
// keeps it with the status (the unit's status line under systemd); does
// nothing before the service has registered or after it stopped.
void ReportStatusText(const char *text);
// The worker thread: the status window and its message loop; returns the quit value.
uint32_t WorkerThread(void *argument);
// Shows text selector:number in a message box with serviceName as caption.
void ShowServiceMessage(uint32_t selector, uint32_t number, uint32_t style);
// Loads the language libraries not yet loaded. On failure shows the failure
// box (cdlFailureText when orvcdl failed, else text 2:10826; the path tried as
// caption) after releasing what was loaded, and returns 0.
int LoadLanguageLibrariesOrShow(const char *cdlFailureText);
