// Serial ports over POSIX terminals. The line is put in the state an NT port
// has (no echo, no line editing, no signals, no wait for carrier); each open
// handle keeps its NT time-outs in a small table beside its descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string_view>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/serial_internal.h"
#include "platform/serial_port.h"
#include "platform/serial_termios.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

struct OpenPort {
    int fd;  // -1 when the slot is free
    SerialTimeouts timeouts;
};

constexpr int kPortSlots = 64;
std::mutex portTableLock;
OpenPort portTable[kPortSlots] = {};
bool portTableReady = false;

void PreparePortTable() {
    if (portTableReady) return;
    for (OpenPort &slot : portTable) slot.fd = -1;
    portTableReady = true;
}

// The slot of an open handle, with portTableLock held; null when it is not one.
OpenPort *FindPort(SerialHandle port) {
    PreparePortTable();
    if (port < 0) return nullptr;
    for (OpenPort &slot : portTable)
        if (slot.fd == (int)port) return &slot;
    return nullptr;
}

int Fail(uint32_t code) {
    SetLastErrorCode(code);
    return 0;
}

// The descriptor of an open port, or -1 with kErrorInvalidHandle.
int DescriptorOf(SerialHandle port, SerialTimeouts *timeouts_r) {
    std::lock_guard<std::mutex> hold(portTableLock);
    OpenPort *slot = FindPort(port);
    if (!slot) {
        SetLastErrorCode(kErrorInvalidHandle);
        return -1;
    }
    if (timeouts_r) *timeouts_r = slot->timeouts;
    return slot->fd;
}

// The port number of "COMn" or "\\.\COMn", or 0 when name is not a port name.
unsigned PortNumber(std::string_view name) {
    if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
    if (name.size() < 4 || name.size() > 7 || !StartsWithNoCase(name, "COM")) return 0;
    unsigned number = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (unsigned)(c - '0');
    }
    return number;
}

// The native device of port number: the root's dev/COMn link when there is
// one, else the n-1th classic serial device.
int DevicePath(unsigned number, char *out, size_t size) {
    char link[PATH_MAX];
    FormatTextCut(link, sizeof link, "%s/dev/COM%u", MachineRoot(), number);
    struct stat st;
    if (lstat(link, &st) == 0) return CopyTextCut(out, size, link) > 0;
    return FormatTextCut(out, size, "/dev/ttyS%u", number - 1) > 0;
}

uint64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

// multiplier * count + constant, held below what poll can wait for.
uint32_t TotalMs(uint32_t multiplier, uint32_t constant, uint32_t count) {
    uint64_t total = (uint64_t)multiplier * count + constant;
    return total > (uint64_t)INT_MAX ? (uint32_t)INT_MAX : (uint32_t)total;
}

// The poll wait until deadline (0: none), at most limit when limit is not -1.
int WaitUntil(uint64_t deadline, int limit) {
    int wait = -1;
    if (deadline) {
        uint64_t now = NowMs();
        wait = deadline > now ? (int)(deadline - now) : 0;
    }
    if (limit >= 0 && (wait < 0 || limit < wait)) wait = limit;
    return wait;
}

// Waits up to waitMs (-1: for ever) for the descriptor to become ready for
// events. Returns 1 when ready, 0 when the time passed, -1 on failure (last
// error set), which a line that has hung up with nothing left to read is.
int WaitReady(int fd, short events, int waitMs) {
    struct pollfd entry = {fd, events, 0};
    for (;;) {
        int n = poll(&entry, 1, waitMs);
        if (n > 0) {
            if (entry.revents & POLLNVAL) return Fail(kErrorInvalidHandle) - 1;
            if (!(entry.revents & events)) return Fail(kErrorReadFault) - 1;
            return 1;
        }
        if (n == 0) return 0;
        if (errno != EINTR) {
            SetLastErrorFromErrno();
            return -1;
        }
    }
}

// Reads what poll found there into buffer. Returns the count (0 when nothing
// after all), or -1 on failure; end of file on a terminal that poll called
// readable means that it has hung up.
ssize_t ReadAvailable(int fd, char *buffer, uint32_t size) {
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n > 0) return n;
        if (n == 0) {
            SetLastErrorCode(kErrorReadFault);
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        SetLastErrorFromErrno();
        return -1;
    }
}

// Output and input byte translations that a binary line does without.
constexpr tcflag_t kInputTranslations = ICRNL | INLCR | IGNCR | ISTRIP;
constexpr tcflag_t kOutputTranslations = OPOST;

}  // namespace

SerialHandle SerialOpen(const char *portName) {
    unsigned number = portName ? PortNumber(portName) : 0;
    char device[PATH_MAX];
    if (number == 0 || !DevicePath(number, device, sizeof device)) {
        SetLastErrorCode(kErrorFileNotFound);
        return kInvalidSerial;
    }
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A terminal that another open holds exclusively refuses with EBUSY.
        if (errno == EBUSY) SetLastErrorCode(kErrorAccessDenied);
        else if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO || errno == ENODEV)
            SetLastErrorCode(kErrorFileNotFound);
        else SetLastErrorFromErrno();
        return kInvalidSerial;
    }
    auto refuse = [fd](uint32_t code) {
        close(fd);
        SetLastErrorCode(code);
        return kInvalidSerial;
    };
    struct termios line;
    if (!isatty(fd) || tcgetattr(fd, &line) != 0) return refuse(kErrorFileNotFound);
    // The exclusive terminal mode does not bind a privileged process, so the
    // lock on the device is what keeps every other open out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(kErrorAccessDenied);
    ioctl(fd, TIOCEXCL);

    line.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    line.c_iflag &= ~(kInputTranslations | IGNBRK | BRKINT | PARMRK | IXANY);
    line.c_oflag &= ~kOutputTranslations;
    line.c_cflag |= CREAD | CLOCAL;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        uint32_t code = ErrorFromErrno(errno);
        ioctl(fd, TIOCNXCL);
        return refuse(code);
    }

    std::lock_guard<std::mutex> hold(portTableLock);
    PreparePortTable();
    for (OpenPort &slot : portTable) {
        if (slot.fd >= 0) continue;
        slot.fd = fd;
        slot.timeouts = SerialTimeouts{};
        return fd;
    }
    ioctl(fd, TIOCNXCL);
    return refuse(kErrorTooManyOpenFiles);
}

int SerialClose(SerialHandle port) {
    std::lock_guard<std::mutex> hold(portTableLock);
    OpenPort *slot = FindPort(port);
    if (!slot) return Fail(kErrorInvalidHandle);
    // Leave the terminal open to the next user; the lock goes with the descriptor.
    ioctl(slot->fd, TIOCNXCL);
    close(slot->fd);
    slot->fd = -1;
    return 1;
}

int LineSettingsToTermios(const SerialLineSettings &want, struct termios *line_r) {
    if (want.baudRate == 0 || want.byteSize < 5 || want.byteSize > 8 || want.parity > kParitySpace ||
        want.stopBits > kStopBitsTwo)
        return 0;
    struct termios &line = *line_r;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    line.c_cflag = (line.c_cflag & ~CSIZE) | sizes[want.byteSize - 5];
    line.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    if (want.parity == kParityOdd) line.c_cflag |= PARENB | PARODD;
    if (want.parity == kParityEven) line.c_cflag |= PARENB;
    if (want.parity == kParityMark) line.c_cflag |= PARENB | CMSPAR | PARODD;
    if (want.parity == kParitySpace) line.c_cflag |= PARENB | CMSPAR;
    if (want.stopBits == kStopBitsOne) line.c_cflag &= ~CSTOPB;
    else line.c_cflag |= CSTOPB;
    if (want.parityCheck) line.c_iflag |= INPCK;
    else line.c_iflag &= ~INPCK;
    // A line that is not binary is a text line: CR in as LF, LF out as CR LF.
    line.c_iflag &= ~kInputTranslations;
    line.c_oflag &= ~(kOutputTranslations | ONLCR);
    if (!want.binary) {
        line.c_iflag |= ICRNL;
        line.c_oflag |= OPOST | ONLCR;
    }
    if (want.ctsFlow) line.c_cflag |= CRTSCTS;
    else line.c_cflag &= ~CRTSCTS;
    if (want.outXonXoff) line.c_iflag |= IXON;
    else line.c_iflag &= ~IXON;
    if (want.inXonXoff) line.c_iflag |= IXOFF;
    else line.c_iflag &= ~IXOFF;
    return 1;
}

SerialLineSettings LineSettingsFromTermios(const struct termios &line, uint32_t rate) {
    SerialLineSettings settings = {};
    settings.baudRate = rate;
    switch (line.c_cflag & CSIZE) {
    case CS5: settings.byteSize = 5; break;
    case CS6: settings.byteSize = 6; break;
    case CS7: settings.byteSize = 7; break;
    default: settings.byteSize = 8; break;
    }
    if (!(line.c_cflag & PARENB)) settings.parity = kParityNone;
    else if (line.c_cflag & CMSPAR) settings.parity = (line.c_cflag & PARODD) ? kParityMark : kParitySpace;
    else settings.parity = (line.c_cflag & PARODD) ? kParityOdd : kParityEven;
    if (!(line.c_cflag & CSTOPB)) settings.stopBits = kStopBitsOne;
    else settings.stopBits = settings.byteSize == 5 ? kStopBitsOneAndHalf : kStopBitsTwo;
    settings.parityCheck = (line.c_iflag & INPCK) != 0;
    settings.binary = !(line.c_iflag & kInputTranslations) && !(line.c_oflag & kOutputTranslations);
    settings.ctsFlow = (line.c_cflag & CRTSCTS) != 0;
    settings.outXonXoff = (line.c_iflag & IXON) != 0;
    settings.inXonXoff = (line.c_iflag & IXOFF) != 0;
    return settings;
}

int SerialGetSettings(SerialHandle port, SerialLineSettings *settings_r) {
    int fd = DescriptorOf(port, nullptr);
    if (fd < 0) return 0;
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return Fail(SetLastErrorFromErrno());
    *settings_r = LineSettingsFromTermios(line, SerialReadRate(fd));
    return 1;
}

// A line takes what its hardware can: a pseudo-terminal, for one, always
// carries eight bits without parity whatever it is told.
int SerialSetSettings(SerialHandle port, const SerialLineSettings *settings) {
    int fd = DescriptorOf(port, nullptr);
    if (fd < 0) return 0;
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return Fail(SetLastErrorFromErrno());
    if (!LineSettingsToTermios(*settings, &line)) return Fail(kErrorInvalidParameter);
    SerialModeFlags flags = {line.c_iflag, line.c_oflag, line.c_cflag, line.c_lflag};
    if (!SerialWriteLine(fd, flags, settings->baudRate)) {
        if (errno == EINVAL) return Fail(kErrorInvalidParameter);
        return Fail(SetLastErrorFromErrno());
    }
    return 1;
}

int SerialGetTimeouts(SerialHandle port, SerialTimeouts *timeouts_r) {
    return DescriptorOf(port, timeouts_r) >= 0;
}

int SerialSetTimeouts(SerialHandle port, const SerialTimeouts *timeouts) {
    std::lock_guard<std::mutex> hold(portTableLock);
    OpenPort *slot = FindPort(port);
    if (!slot) return Fail(kErrorInvalidHandle);
    slot->timeouts = *timeouts;
    return 1;
}

int SerialRead(SerialHandle port, void *buffer, uint32_t size, uint32_t *bytesRead_r) {
    *bytesRead_r = 0;
    SerialTimeouts timeouts;
    int fd = DescriptorOf(port, &timeouts);
    if (fd < 0) return 0;
    if (size == 0) return 1;
    char *out = (char *)buffer;
    uint32_t got = 0;

    if (timeouts.readInterval == kSerialNoWait && timeouts.readTotalMultiplier == 0 &&
        timeouts.readTotalConstant == 0) {
        int ready = WaitReady(fd, POLLIN, 0);
        if (ready < 0) return 0;
        ssize_t n = ready ? ReadAvailable(fd, out, size) : 0;
        if (n < 0) return 0;
        *bytesRead_r = (uint32_t)n;
        return 1;
    }

    if (timeouts.readInterval == kSerialNoWait && timeouts.readTotalMultiplier == kSerialNoWait &&
        timeouts.readTotalConstant != 0 && timeouts.readTotalConstant != kSerialNoWait) {
        uint32_t waitMs = timeouts.readTotalConstant < (uint32_t)INT_MAX ? timeouts.readTotalConstant : INT_MAX;
        int ready = WaitReady(fd, POLLIN, (int)ScaledMs(waitMs));
        if (ready < 0) return 0;
        ssize_t n = ready ? ReadAvailable(fd, out, size) : 0;
        if (n < 0) return 0;
        *bytesRead_r = (uint32_t)n;
        return 1;
    }

    uint32_t totalMs = TotalMs(timeouts.readTotalMultiplier, timeouts.readTotalConstant, size);
    uint64_t deadline = totalMs ? NowMs() + ScaledMs(totalMs) : 0;
    int intervalMs = (timeouts.readInterval && timeouts.readInterval != kSerialNoWait)
                         ? (int)ScaledMs(timeouts.readInterval < (uint32_t)INT_MAX ? timeouts.readInterval
                                                                                  : (uint32_t)INT_MAX)
                         : -1;
    while (got < size) {
        // Before the first byte only the total counts; after it, the interval too.
        int wait = WaitUntil(deadline, got ? intervalMs : -1);
        int ready = WaitReady(fd, POLLIN, wait);
        if (ready < 0) return 0;
        if (ready == 0) break;
        ssize_t n = ReadAvailable(fd, out + got, size - got);
        if (n < 0) return 0;
        got += (uint32_t)n;
        *bytesRead_r = got;
    }
    return 1;
}

int SerialWrite(SerialHandle port, const void *buffer, uint32_t size, uint32_t *bytesWritten_r) {
    *bytesWritten_r = 0;
    SerialTimeouts timeouts;
    int fd = DescriptorOf(port, &timeouts);
    if (fd < 0) return 0;
    const char *in = (const char *)buffer;
    uint32_t totalMs = TotalMs(timeouts.writeTotalMultiplier, timeouts.writeTotalConstant, size);
    uint64_t deadline = totalMs ? NowMs() + ScaledMs(totalMs) : 0;
    uint32_t sent = 0;
    while (sent < size) {
        ssize_t n = write(fd, in + sent, size - sent);
        if (n > 0) {
            sent += (uint32_t)n;
            *bytesWritten_r = sent;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SetLastErrorFromErrno());
        int ready = WaitReady(fd, POLLOUT, WaitUntil(deadline, -1));
        if (ready < 0) return 0;
        if (ready == 0) break;
    }
    return 1;
}

int SerialFlush(SerialHandle port) {
    int fd = DescriptorOf(port, nullptr);
    if (fd < 0) return 0;
    while (tcdrain(fd) != 0) {
        if (errno != EINTR) return Fail(SetLastErrorFromErrno());
    }
    return 1;
}
