// Line modes and rates through the kernel's second termios record, which carries the
// rate as a number, so that rates such as 14400 that have no classic speed
// constant work too. Kept apart because its kernel header clashes with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/serial_internal.h"

// The classic speed constant of rate, or BOTHER when it has none.
static tcflag_t SpeedConstant(uint32_t rate) {
    static const struct {
        uint32_t rate;
        tcflag_t constant;
    } classic[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                   {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto &entry : classic)
        if (entry.rate == rate) return entry.constant;
    return BOTHER;
}

int SerialWriteLine(int fd, const SerialModeFlags &flags, uint32_t rate) {
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0) return 0;
    line.c_iflag = flags.input;
    line.c_oflag = flags.output;
    line.c_cflag = flags.control;
    line.c_lflag = flags.local;
    // A classic rate keeps its constant, so that every reader of the line sees it.
    tcflag_t speed = SpeedConstant(rate);
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= speed | (speed << IBSHIFT);
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &line) == 0;
}

uint32_t SerialReadRate(int fd) {
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0) return 0;
    return line.c_ospeed;
}
