#include "platform/crash_points.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

void CrashPoint(const char *name) {
    // Read at each point: a test's child process sets it after the fork.
    const char *crashAt = getenv("ORVEX_CRASH_AT");
    if (crashAt != nullptr && strcmp(crashAt, name) == 0) raise(SIGKILL);
}
