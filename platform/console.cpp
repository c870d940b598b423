#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The terminal's settings while echo is off, for the signal handler that
// puts them back when the program is ended in the middle of a read.
struct termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void RestoreThenResignal(int signal) {
    if (echoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoIsOff = 0;
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; i++)
        if (kEndingSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    raise(signal);
}

void CatchEndingSignals() {
    struct sigaction restore = {};
    restore.sa_handler = RestoreThenResignal;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; i++)
        sigaction(kEndingSignals[i], &restore, &previousActions[i]);
}

void ReleaseEndingSignals() {
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; i++)
        sigaction(kEndingSignals[i], &previousActions[i], nullptr);
}

// Overwrites a buffer in a way the compiler may not drop.
void WipeBuffer(char *buffer, size_t size) {
    volatile char *bytes = buffer;
    for (size_t i = 0; i < size; i++) bytes[i] = 0;
}

}  // namespace

int ConsoleReadSecretLine(const char *prompt, char *out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    int terminal = isatty(STDIN_FILENO);
    if (terminal) {
        if (prompt && prompt[0]) {
            fputs(prompt, stderr);
            fflush(stderr);
        }
        if (tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
            struct termios quiet = savedTerminal;
            quiet.c_lflag &= ~(tcflag_t)ECHO;
            quiet.c_lflag |= ECHONL;
            CatchEndingSignals();
            echoIsOff = 1;
            if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
                echoIsOff = 0;
                ReleaseEndingSignals();
            }
        }
    }
    // Byte-wise reads from the descriptor: nothing of the secret is left in
    // a stdio buffer, and nothing past the first line is consumed.
    size_t length = 0;
    int result = 0, tooLong = 0;
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            result = length > 0 ? 1 : 0;
            break;
        }
        if (c == '\n') {
            result = 1;
            break;
        }
        if (length + 1 < size)
            out[length++] = c;
        else
            tooLong = 1;
    }
    if (echoIsOff) {
        // What was typed after the line stays for the next reader.
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoIsOff = 0;
        ReleaseEndingSignals();
    }
    if (length > 0 && out[length - 1] == '\r') length--;
    out[length] = '\0';
    if (tooLong) {
        WipeBuffer(out, size);
        return -1;
    }
    return result;
}
