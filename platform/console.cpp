#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Overwrites a buffer in a way the compiler may not drop.
static void WipeBuffer(char *buffer, size_t size) {
    volatile char *bytes = buffer;
    for (size_t i = 0; i < size; i++) bytes[i] = 0;
}

int ConsoleReadSecretLine(const char *prompt, char *out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    int terminal = isatty(STDIN_FILENO);
    struct termios saved;
    int echoOff = 0;
    if (terminal) {
        if (prompt && prompt[0]) {
            fputs(prompt, stderr);
            fflush(stderr);
        }
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            struct termios quiet = saved;
            quiet.c_lflag &= ~(tcflag_t)ECHO;
            quiet.c_lflag |= ECHONL;
            echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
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
    if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (length > 0 && out[length - 1] == '\r') length--;
    out[length] = '\0';
    if (tooLong) {
        WipeBuffer(out, size);
        return -1;
    }
    return result;
}
