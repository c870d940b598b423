// IMAPHOST as a service: install, remove, the service main function and its
// control handler.
#pragma once
#include <cstdint>

int InstallService(int confirm);
int RemoveService();
// Signals the service's stop event (the service then reports STOPPED and ends).
void SignalServiceStop();
// The system error last taken by ReportServiceError; the exit code at stop.
extern uint32_t lastServiceError;
