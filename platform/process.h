// Starting programs from a command line, and the running process.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int32_t ProcessId;

// NT's longest command line, and room for as many words as it can hold.
constexpr size_t kMaxCommandLine = 32768;
constexpr size_t kMaxCommandWords = 4096;

// A command line cut into words the way the C runtime does it for argv: the
// program's name first (quotes delimit it, nothing is escaped in it), then the
// arguments with quotes, "" and backslash-quote rules. Large: allocate it.
struct CommandLineWords {
    char text[kMaxCommandLine + kMaxCommandWords];
    char *words[kMaxCommandWords + 1];  // null after the last
    size_t count;
};
// Returns 1 with the words, 0 when the line is empty or too long (kErrorInvalidParameter).
int SplitCommandLine(const char *commandLine, CommandLineWords *words_r);

// Starts the program a command line names (first word, quoted when it holds
// blanks; "X.exe" runs X when there is no X.exe). The program inherits the
// environment. With detached set it runs in its own session and is never
// waited for. Returns 1 on success.
int ProcessStart(const char *commandLine, int detached, ProcessId *pid_r);
// Waits for a child started without detached; timeoutMs is scaled, kInfinite waits for ever.
// Returns 1 with its exit code, 0 on time-out or failure.
int ProcessWait(ProcessId pid, uint32_t timeoutMs, uint32_t *exitCode_r);
// Returns 1 while a process with that id runs.
int ProcessIsRunning(ProcessId pid);
ProcessId ProcessCurrentId();
// The value of an environment variable, cut to fit; 0 when unset.
size_t EnvironmentGet(const char *name, char *out, size_t size);

// Raises the process's soft limit on open descriptors to its hard limit, so
// that a server holding thousands of connections is not cut short by the
// soft default. Returns the soft limit now in force (0 when it cannot be read;
// UINT64_MAX when there is none).
uint64_t RaiseOpenFileLimit();
