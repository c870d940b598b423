#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"

extern char **environ;

namespace {

int Refuse(uint32_t code) {
    SetLastErrorCode(code);
    return 0;
}

int IsBlank(char c) { return c == ' ' || c == '\t'; }

// Appends one character of the word being built; 0 when the text is full.
int PutWordChar(CommandLineWords *words, size_t *used, char c) {
    if (*used + 1 >= sizeof words->text) return 0;
    words->text[(*used)++] = c;
    return 1;
}

}  // namespace

int SplitCommandLine(const char *commandLine, CommandLineWords *words_r) {
    words_r->count = 0;
    words_r->words[0] = nullptr;
    if (!commandLine) return Refuse(kErrorInvalidParameter);
    if (strnlen(commandLine, kMaxCommandLine) >= kMaxCommandLine)
        return Refuse(kErrorInvalidParameter);
    const char *p = commandLine;
    while (IsBlank(*p)) p++;
    if (!*p) return Refuse(kErrorInvalidParameter);

    size_t used = 0;
    // The program's name: quotes delimit it and backslashes are path separators.
    words_r->words[words_r->count++] = words_r->text;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') PutWordChar(words_r, &used, *p++);
        if (*p == '"') p++;
    } else {
        while (*p && !IsBlank(*p)) PutWordChar(words_r, &used, *p++);
    }
    words_r->text[used++] = '\0';

    for (;;) {
        while (IsBlank(*p)) p++;
        if (!*p) break;
        if (words_r->count >= kMaxCommandWords) return Refuse(kErrorInvalidParameter);
        words_r->words[words_r->count++] = words_r->text + used;
        int quoted = 0;
        while (*p && (quoted || !IsBlank(*p))) {
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') {
                    slashes++;
                    p++;
                }
                if (*p == '"') {
                    // 2n backslashes and a quote: n backslashes, the quote delimits;
                    // 2n+1: n backslashes and a literal quote.
                    for (size_t i = 0; i < slashes / 2; i++) PutWordChar(words_r, &used, '\\');
                    if (slashes % 2) {
                        PutWordChar(words_r, &used, '"');
                        p++;
                    }
                } else {
                    for (size_t i = 0; i < slashes; i++) PutWordChar(words_r, &used, '\\');
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {  // "" inside quotes is one literal quote
                    PutWordChar(words_r, &used, '"');
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                p++;
                continue;
            }
            PutWordChar(words_r, &used, *p++);
        }
        if (used >= sizeof words_r->text) return Refuse(kErrorInvalidParameter);
        words_r->text[used++] = '\0';
    }
    words_r->words[words_r->count] = nullptr;
    return 1;
}

namespace {

int IsExecutableFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// path, or path without a trailing ".exe" when only that exists. Returns 1 when
// found_r names an executable file.
int FindExecutable(const char *path, char *found_r, size_t size) {
    if (IsExecutableFile(path)) return CopyTextCut(found_r, size, path) > 0;
    std::string_view name(path);
    if (name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), ".exe")) {
        char bare[PATH_MAX];
        CopyTextCut(bare, sizeof bare, name.substr(0, name.size() - 4));
        if (IsExecutableFile(bare)) return CopyTextCut(found_r, size, bare) > 0;
    }
    return 0;
}

// Translates a Windows or native path (names matched without case) and finds the
// program, trying the name without ".exe" when that is missing, also without case.
int FindTranslated(const char *path, char *found_r, size_t size) {
    char native[PATH_MAX];
    if (TranslatePath(path, native, sizeof native) && IsExecutableFile(native))
        return CopyTextCut(found_r, size, native) > 0;
    std::string_view name(path);
    if (name.size() <= 4 || !EqualNoCase(name.substr(name.size() - 4), ".exe")) return 0;
    char bare[PATH_MAX];
    CopyTextCut(bare, sizeof bare, name.substr(0, name.size() - 4));
    if (TranslatePath(bare, native, sizeof native) && IsExecutableFile(native))
        return CopyTextCut(found_r, size, native) > 0;
    return 0;
}

// The program a command line's first word names: a path as given (Windows or
// native), a bare name in the program's own directory, then on PATH.
int ResolveProgram(const char *name, char *found_r, size_t size) {
    std::string_view text(name);
    int isPath = text.find_first_of("/\\") != std::string_view::npos ||
                 (text.size() >= 2 && text[1] == ':');
    if (isPath) {
        if (FindTranslated(name, found_r, size)) return 1;
        return Refuse(kErrorFileNotFound);
    }
    char candidate[PATH_MAX];
    char directory[PATH_MAX];
    if (ProgramDirectory(directory, sizeof directory) > 0) {
        FormatTextCut(candidate, sizeof candidate, "%s/%s", directory, name);
        if (FindTranslated(candidate, found_r, size)) return 1;
    }
    const char *searchPath = getenv("PATH");
    std::string_view rest(searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin");
    while (true) {
        size_t end = rest.find(':');
        std::string_view entry = rest.substr(0, end);
        FormatTextCut(candidate, sizeof candidate, "%.*s/%s",
                      entry.empty() ? 1 : (int)entry.size(), entry.empty() ? "." : entry.data(),
                      name);
        if (FindExecutable(candidate, found_r, size)) return 1;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return Refuse(kErrorFileNotFound);
}

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void ExecChild(const char *program, char *const *argv, int detached,
                            int reportFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction;
    memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, nullptr);
    if (detached) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
    }
    execve(program, argv, environ);
    int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Reads what the child side reports through the close-on-exec pipe: nothing when
// the exec succeeded, else its errno. Returns 1 on a successful exec.
int ExecSucceeded(int readFd) {
    int error = 0;
    ssize_t n;
    do {
        n = read(readFd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == (ssize_t)sizeof error) {
        SetLastErrorCode(error == ENOEXEC ? kErrorBadExeFormat : ErrorFromErrno(error));
        return 0;
    }
    return 1;
}

}  // namespace

int ProcessStart(const char *commandLine, int detached, ProcessId *pid_r) {
    std::unique_ptr<CommandLineWords> words(new (std::nothrow) CommandLineWords);
    if (!words) return Refuse(kErrorNotEnoughMemory);
    if (!SplitCommandLine(commandLine, words.get())) return 0;
    char program[PATH_MAX];
    if (!ResolveProgram(words->words[0], program, sizeof program)) return 0;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return Refuse(SetLastErrorFromErrno());
    // The detached child's pid comes back through this pipe from the middle process.
    int pidPipe[2] = {-1, -1};
    if (detached && pipe2(pidPipe, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return Refuse(SetLastErrorFromErrno());
    }

    pid_t child = fork();
    if (child < 0) {
        SetLastErrorFromErrno();
        close(report[0]);
        close(report[1]);
        if (detached) {
            close(pidPipe[0]);
            close(pidPipe[1]);
        }
        return 0;
    }
    if (child == 0) {
        close(report[0]);
        if (!detached) ExecChild(program, words->words, 0, report[1]);
        // Detached: a new session, and a grandchild that init adopts, so nobody
        // has to wait for it.
        close(pidPipe[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) ExecChild(program, words->words, 1, report[1]);
        ssize_t ignored = write(pidPipe[1], &grandchild, sizeof grandchild);
        (void)ignored;
        _exit(grandchild < 0 ? 1 : 0);
    }

    close(report[1]);
    pid_t started = child;
    if (detached) {
        close(pidPipe[1]);
        pid_t grandchild = -1;
        ssize_t n;
        do {
            n = read(pidPipe[0], &grandchild, sizeof grandchild);
        } while (n < 0 && errno == EINTR);
        close(pidPipe[0]);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (n != (ssize_t)sizeof grandchild || grandchild < 0) {
            close(report[0]);
            return Refuse(kErrorNotEnoughMemory);
        }
        started = grandchild;
    }
    int ok = ExecSucceeded(report[0]);
    close(report[0]);
    if (!ok) {
        if (!detached)
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        return 0;
    }
    if (pid_r) *pid_r = started;
    return 1;
}

namespace {

uint32_t ExitCodeOf(int status) {
    if (WIFEXITED(status)) return (uint32_t)WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128u + (uint32_t)WTERMSIG(status);  // as shells report it
    return 0;
}

}  // namespace

int ProcessWait(ProcessId pid, uint32_t timeoutMs, uint32_t *exitCode_r) {
    if (pid <= 0) return Refuse(kErrorInvalidHandle);
    uint64_t deadline = timeoutMs == kInfinite ? 0 : TickCountMs() + ScaledMs(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, timeoutMs == kInfinite ? 0 : WNOHANG);
        if (done == pid) {
            if (exitCode_r) *exitCode_r = ExitCodeOf(status);
            return 1;
        }
        if (done < 0) {
            if (errno == EINTR) continue;
            return Refuse(errno == ECHILD ? kErrorInvalidHandle : SetLastErrorFromErrno());
        }
        uint64_t now = TickCountMs();
        if (now >= deadline) return Refuse(kErrorWaitTimeout);
        uint64_t pause = deadline - now < 5 ? deadline - now : 5;
        struct timespec wait = {0, (long)pause * 1000000L};
        nanosleep(&wait, nullptr);
    }
}

int ProcessIsRunning(ProcessId pid) {
    if (pid <= 0) return 0;
    // A child of ours that ended stays as a zombie until waited for; it is not running.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0)
        return info.si_pid == pid ? 0 : 1;
    if (kill(pid, 0) != 0 && errno != EPERM) return 0;
    // Someone else's zombie (an adopter that does not reap) has ended too.
    char statPath[64];
    FormatTextCut(statPath, sizeof statPath, "/proc/%d/stat", (int)pid);
    int fd = open(statPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    char stat[512];
    ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return 1;
    stat[n] = '\0';
    const char *nameEnd = strrchr(stat, ')');
    if (nameEnd && nameEnd[1] == ' ' && (nameEnd[2] == 'Z' || nameEnd[2] == 'X')) return 0;
    return 1;
}

ProcessId ProcessCurrentId() { return (ProcessId)getpid(); }

size_t EnvironmentGet(const char *name, char *out, size_t size) {
    const char *value = name ? getenv(name) : nullptr;
    if (!value) {
        CopyTextCut(out, size, "");
        SetLastErrorCode(kErrorFileNotFound);
        return 0;
    }
    return CopyTextCut(out, size, value);
}

uint64_t RaiseOpenFileLimit() {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
    if (files.rlim_cur != files.rlim_max) {
        struct rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    return files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : (uint64_t)files.rlim_cur;
}
