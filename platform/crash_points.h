// Crash points for tests: a process whose ORVEX_CRASH_AT names a point ends
// there at once, as if killed, so that tests can see what a crash leaves.
#pragma once

// Ends the process with SIGKILL when ORVEX_CRASH_AT equals name; else nothing.
void CrashPoint(const char *name);
