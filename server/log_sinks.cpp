// Where finished log lines go: the daily file or a syslog host.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/settings.h"

namespace {

constexpr size_t kLineSize = 2048;
constexpr uint16_t kSyslogPort = 514;
// Another thread holds the day's file only while it writes one line, so a
// short wait saves the line that a single failed open would lose.
constexpr int kOpenAttempts = 100;
constexpr uint32_t kOpenPauseMs = 10;

std::mutex dailyFileLock;

void WriteToDailyFile(const char *line) {
    LocalTime now;
    GetLocalTimeNow(&now);
    char path[512];
    FormatTextCut(path, sizeof path, "%s\\spool\\sys%02u%02u.txt",
                  serverSettings.topDirectory, now.month, now.day);

    char text[kLineSize + 2];
    size_t length = CopyTextCut(text, sizeof text, line);
    if (length == 0 || text[length - 1] != '\n') length = AppendTextCut(text, sizeof text, "\r\n");

    // The threads of this process take turns here rather than meet at the
    // file's exclusive open, where the loser sleeps a whole pause; the
    // pauses remain for the other programs that write the same file.
    std::lock_guard<std::mutex> writing(dailyFileLock);
    FileHandle file = kInvalidFile;
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        file = FileOpen(path, kAccessReadWrite, kShareNone, kOpenAlways);
        if (file != kInvalidFile || GetLastErrorCode() != kErrorSharingViolation) break;
        SleepMs(kOpenPauseMs);
    }
    if (file == kInvalidFile) return;
    uint32_t written = 0;
    if (FileSeek(file, 0, kSeekEnd) >= 0) FileWrite(file, text, (uint32_t)length, &written);
    FileClose(file);
}

CriticalSection syslogLock;
SocketAddressV4 syslogAddress;
int syslogResolved;  // under syslogLock

// Resolves logHost on first use and keeps the address; a name that does not
// resolve is tried again with the next line.
int SyslogTarget(SocketAddressV4 *address_r) {
    CriticalSectionEnter(&syslogLock);
    if (!syslogResolved) {
        uint32_t address = 0;
        if (SocketParseDotted(serverSettings.logHost, &address) ||
            SocketResolveV4(serverSettings.logHost, &address)) {
            memset(&syslogAddress, 0, sizeof syslogAddress);
            syslogAddress.family = kAddressFamilyInet;
            syslogAddress.port = SocketHtons(kSyslogPort);
            syslogAddress.address = address;
            syslogResolved = 1;
        }
    }
    *address_r = syslogAddress;
    int resolved = syslogResolved;
    CriticalSectionLeave(&syslogLock);
    if (!resolved) return 0;

    // Test seam: ORVEX_SYSLOG_PORT sends the datagrams to another port, so
    // that tests can receive them without owning port 514.
    char port[16];
    if (EnvironmentGet("ORVEX_SYSLOG_PORT", port, sizeof port)) {
        unsigned long value = strtoul(port, nullptr, 10);
        if (value > 0 && value < 65536) address_r->port = SocketHtons((uint16_t)value);
    }
    return 1;
}

void SendToSyslog(const char *line) {
    SocketAddressV4 target;
    if (!SyslogTarget(&target)) return;
    if (strcmp(line, ".") == 0) return;
    Socket s = SocketCreate(kSocketDatagram);
    if (s == kInvalidSocket) return;

    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) length--;
    char datagram[kLineSize + 8];
    size_t size = FormatTextCut(datagram, sizeof datagram, "%-5.5s %.*s", serviceName,
                                (int)length, line);
    SocketSendTo(s, datagram, (int)size, 0, &target);
    SocketClose(s);
}

}  // namespace

void SendToLogSink(const char *line) {
    switch (serverSettings.logLevel) {
    case 1: WriteToDailyFile(line); break;
    case 3: SendToSyslog(line); break;
    default: break;
    }
}
