/*
 * Reports events to two places: a tab-separated log file and syslog. A source handle is a pointer
 * to a heap-allocated EventSource, checked through its magic on use and freed by
 * EventSourceDeregister. EventSourceReport builds the escaped line and a separate text for syslog,
 * sends the latter, then has AppendLine write the line under a file lock. Failures leave their
 * code in the thread's last error.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

// Longest source name kept, and the most an event's strings take in one line.
constexpr size_t kMaxSourceName = 256;
// Compared with the length of the whole string being built, not of each event string.
constexpr size_t kMaxEventText = 32 * 1024;

struct EventSource {
    uint32_t magic;
    char name[kMaxSourceName];
};
constexpr uint32_t kEventSourceMagic = 0x45564c47;

size_t EventLogPath(char *out, size_t size) {
    return FormatTextCut(out, size, "%s/eventlog/Application.log", MachineRoot());
}

EventSourceHandle EventSourceRegister(const char *sourceName) {
    if (!sourceName || !sourceName[0]) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    EventSource *source = new EventSource{kEventSourceMagic, {}};
    CopyTextCut(source->name, sizeof source->name, sourceName);
    return (EventSourceHandle)source;
}

// Turns a handle back into its source; null or a wrong magic sets kErrorInvalidHandle and gives
// null.
static EventSource *SourceOf(EventSourceHandle handle) {
    EventSource *source = (EventSource *)handle;
    if (!source || source->magic != kEventSourceMagic) {
        SetLastErrorCode(kErrorInvalidHandle);
        return nullptr;
    }
    return source;
}

int EventSourceDeregister(EventSourceHandle handle) {
    EventSource *source = SourceOf(handle);
    if (!source) return 0;
    source->magic = 0;
    delete source;
    return 1;
}

static const char *TypeName(uint16_t type) {
    switch (type) {
    case kEventError: return "error";
    case kEventWarning: return "warning";
    case kEventInformation: return "information";
    default: return "other";
    }
}

static int SyslogPriority(uint16_t type) {
    switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning: return LOG_WARNING;
    default: return LOG_INFO;
    }
}

// Appends text so that it stays inside one line and one field: line ends,
// tabs and backslashes are written as escapes.
static void AppendEscaped(std::string *line, const char *text) {
    // The limit is tested before each character, so an escape may pass it by one byte. Once a line
    // is full, later strings add only their tab.
    for (const char *c = text; *c && line->size() < kMaxEventText; c++) {
        switch (*c) {
        case '\n': *line += "\\n"; break;
        case '\r': *line += "\\r"; break;
        case '\t': *line += "\\t"; break;
        case '\\': *line += "\\\\"; break;
        default:
            if ((unsigned char)*c < 0x20)
                *line += ' ';
            else
                *line += *c;
        }
    }
}

// A directory that already exists counts as success. Parents are not created, so the caller makes
// the outer one first.
static int MakeDirectory(const char *path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

// Appends one whole line under an exclusive lock, so lines of concurrent writers never mix.
static int AppendLine(const std::string &line) {
    char path[kMaxPath * 2];
    FormatTextCut(path, sizeof path, "%s", MachineRoot());
    // The result is not needed: without the root, making the folder inside it fails and is
    // reported.
    MakeDirectory(path);
    FormatTextCut(path, sizeof path, "%s/eventlog", MachineRoot());
    if (!MakeDirectory(path)) {
        SetLastErrorFromErrno();
        return 0;
    }
    EventLogPath(path, sizeof path);
    int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    // A signal can interrupt the wait for the lock, so it is tried again.
    while (flock(file, LOCK_EX) != 0 && errno == EINTR) {
    }
    const char *at = line.data();
    size_t left = line.size();
    int ok = 1;
    // write may take only part of the line; the loop goes on with the rest while the lock is held.
    while (left > 0) {
        ssize_t n = write(file, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastErrorFromErrno();
            ok = 0;
            break;
        }
        at += n;
        left -= (size_t)n;
    }
    // Closing the descriptor also releases the lock.
    close(file);
    return ok;
}

// With strings "a" and "b", the file line ends in the fields "a" and "b" split by a tab, while
// syslog gets "a | b" after the source name and event id.
int EventSourceReport(EventSourceHandle handle, uint16_t type, uint16_t category, uint32_t eventId,
                      const char *const *strings, uint16_t stringCount) {
    EventSource *source = SourceOf(handle);
    if (!source) return 0;
    if (stringCount > 0 && !strings) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char fields[96];
    FormatTextCut(fields, sizeof fields, "\t%s\t%u\t%u", TypeName(type), (unsigned)eventId,
                  (unsigned)category);
    std::string line = stamp;
    line += '\t';
    AppendEscaped(&line, source->name);
    line += fields;
    std::string text;
    for (uint16_t i = 0; i < stringCount; i++) {
        line += '\t';
        // A null string becomes an empty field, so the ones after it keep their column.
        AppendEscaped(&line, strings[i] ? strings[i] : "");
        if (i) text += " | ";
        AppendEscaped(&text, strings[i] ? strings[i] : "");
    }
    // Added outside AppendEscaped, so even a line cut at the limit ends properly.
    line += '\n';
    // Sent before the file is written, so the event goes to syslog even when AppendLine fails; the
    // return value speaks only for the file.
    syslog(LOG_USER | SyslogPriority(type), "%s: event %u: %s", source->name, (unsigned)eventId,
           text.c_str());
    return AppendLine(line);
}
