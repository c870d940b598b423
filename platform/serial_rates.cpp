// Line rates through the kernel's second termios record, which carries the
// rate as a number, so that rates such as 14400 that have no classic speed
// constant work too. Kept apart because its kernel header clashes with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/serial_internal.h"

int SerialWriteRate(int fd, uint32_t rate) {
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0) return 0;
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &line) == 0;
}

uint32_t SerialReadRate(int fd) {
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0) return 0;
    return line.c_ospeed;
}
