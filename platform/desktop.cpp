// The desktop: every top-level window of the processes of one machine root
// has an entry file under $ORVEX_ROOT/desktop/ (handle, owner process, class,
// title, raise order), and every process with such windows listens on a Unix
// datagram socket there, through which other processes post to its windows
// and ask for their snapshots (answered to the asker's own socket).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/window_internal.h"

namespace {

// Handles are taken from the root's counter a block at a time.
constexpr uint32_t kHandleBlock = 64;
// The shared counter starts here, and returns here when its stored value is lower or has no full
// block left below the top.
constexpr uint32_t kFirstHandle = 0x00010000;
// Sent in requests and answers alike; a datagram without it is ignored.
constexpr uint32_t kDatagramMagic = 0x4f52574d;
enum : uint32_t { kDatagramPost = 1, kDatagramRaise = 2, kDatagramSnapshot = 3 };
// How long an asker waits for a snapshot; the receiver answers without
// waiting for any window's thread, so only a stopped process takes this long.
constexpr int kSnapshotWaitMs = 2000;

// Sent as raw bytes between processes of one machine, so all of them must agree on this layout.
// Only a post uses message and lParam; a snapshot request carries its number in wParam.
struct Datagram {
    uint32_t magic;
    uint32_t kind;
    uint32_t window;
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};

// The answer to a snapshot request (wParam of the request: its number).
struct SnapshotAnswer {
    uint32_t magic;
    uint32_t kind;
    // Copied from the request's wParam, so that the asker can match the answer to its question.
    uint64_t request;
    // Zero when the receiver has no such window; the snapshot is then not to be used.
    uint32_t found;
    WindowSnapshot snapshot;
};

// The process's own view of the desktop, guarded by lock. Where code here needs both this lock and
// that of Windows(), it takes them one after the other and never nested; keep it so, to rule out a
// deadlock between threads.
struct DesktopState {
    std::mutex lock;
    std::string directory;  // empty when it could not be made
    bool directoryTried = false;
    // The rest of the block this process has reserved: nextHandle is the next to give out, and
    // endHandle is the first one past the block.
    uint32_t nextHandle = 0, endHandle = 0;
    // Numbers the handles made without a shared counter. Its low 16 bits are joined with the top
    // bit and 15 bits of the pid, so in process 4242 (0x1092) the first is 0x90920001.
    uint32_t fallbackCounter = 0;
    // Set to -1 until a socket is bound; from then on it stays open for the receiver thread.
    int receiver = -1;
    bool exitHookSet = false;
    std::unordered_map<WindowHandle, uint64_t> stamps;  // this process's entries
};

// Never destroyed, so the exit hook and threads still running can use it while the process ends.
DesktopState &Desktop() {
    static DesktopState *state = new DesktopState;
    return *state;
}

// Under the desktop lock.
const std::string &DirectoryLocked() {
    DesktopState &desktop = Desktop();
    if (!desktop.directoryTried) {
        // Set before the attempt, so a failure is final: the directory stays empty and this
        // process goes on without a shared desktop.
        desktop.directoryTried = true;
        std::string path = std::string(MachineRoot()) + "/desktop";
        // The result does not matter: if the root is missing, the next mkdir fails and shows it.
        mkdir(MachineRoot(), 0755);
        if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) desktop.directory = path;
    }
    return desktop.directory;
}

// The name is the handle in eight hex digits, so DesktopLookup can open the entry directly:
// 0x00010040 gives "/00010040.window".
std::string EntryPath(const std::string &directory, WindowHandle window) {
    char name[32];
    FormatTextCut(name, sizeof name, "/%08X.window", window);
    return directory + name;
}

// The start time of a process (clock ticks since boot), 0 when it does not run
// (or has ended and waits to be reaped).
// With the pid it names one process, even when pids are reused.
uint64_t ProcessStartTime(int32_t pid) {
    char path[64];
    FormatTextCut(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *file = fopen(path, "re");
    if (!file) return 0;
    char buffer[1024];
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = '\0';
    // The command name may hold blanks and parentheses; fields follow its last ')'.
    const char *fields = strrchr(buffer, ')');
    if (!fields || fields[1] != ' ') return 0;
    if (fields[2] == 'Z' || fields[2] == 'X') return 0;  // ended, not yet reaped
    unsigned long long start = 0;
    // The command name is field 2. The blank right after its ')' brings the count to 3, the state
    // letter, and each further blank adds one until 22, the start time.
    int field = 2;
    for (const char *at = fields + 1; *at; at++) {
        if (*at != ' ') continue;
        field++;
        if (field == 22) {
            start = strtoull(at + 1, nullptr, 10);
            break;
        }
    }
    return start;
}

// Read once, as it cannot change while the process runs, and published in each entry for
// EntryIsLive to compare.
uint64_t OwnStartTime() {
    static uint64_t start = ProcessStartTime((int32_t)getpid());
    return start;
}

// Wall-clock nanoseconds, so that stamps made by different processes can be compared; a larger
// stamp means raised later.
uint64_t NowStamp() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

// The socket address of a process's receiver; a path too long for a socket
// name is replaced by an abstract name made from it.
socklen_t ReceiverAddress(const std::string &directory, int32_t pid, sockaddr_un *address) {
    // Sender and receiver each work out the address from the directory and pid alone, so both must
    // use this function. The cleared first byte of sun_path tells callers which kind they got: it
    // stays zero only for an abstract name, which has no file to unlink or chmod.
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::string path = directory + "/" + std::to_string(pid) + ".sock";
    // Strictly less, to leave room for the terminating NUL, which the returned length includes.
    if (path.size() < sizeof address->sun_path) {
        CopyTextCut(address->sun_path, sizeof address->sun_path, path);
        return (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    // The hash covers directory and pid, so different roots and processes get different names,
    // save for a rare collision.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    size_t length = FormatTextCut(name, sizeof name, "orvex-desktop-%016llx", (unsigned long long)hash);
    memcpy(address->sun_path + 1, name, length);
    // Every byte of an abstract name counts, so the length has no trailing NUL: one zero byte,
    // then 14 characters and 16 hex digits.
    return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Messages whose parameters are pointers mean nothing in another process.
int CarriesPointer(uint32_t message) {
    // Asked at both ends: DesktopPostRemote refuses such a message, and ReceiverLoop drops one
    // that arrives anyway.
    switch (message) {
        case kMsgCreate:
        case kMsgSetText:
        case kMsgGetText:
        case kMsgEditGetSelection:
        case kMsgEditReplaceSelection:
        case kMsgListBoxAddString:
            return 1;
        default:
            return 0;
    }
}

// Answers to the asker's address; never waits, so a vanished or slow asker
// cannot hold up the receiver.
void AnswerSnapshot(int fd, const Datagram &request, const sockaddr_un &from, socklen_t fromLength) {
    // A sender that never bound its socket has an address with nothing beyond the family.
    if (fromLength <= (socklen_t)sizeof(sa_family_t)) return;  // nowhere to answer
    auto answer = std::make_unique<SnapshotAnswer>();
    answer->magic = kDatagramMagic;
    answer->kind = kDatagramSnapshot;
    answer->request = request.wParam;
    answer->found = (uint32_t)SnapshotLocalWindow(request.window, &answer->snapshot);
    sendto(fd, answer.get(), sizeof *answer, MSG_DONTWAIT | MSG_NOSIGNAL, (const sockaddr *)&from,
           fromLength);
}

// Runs on a detached thread until receiving fails. A raise and a snapshot are handled on this
// thread, while a post is only put into the queue of the thread that owns the window.
void ReceiverLoop(int fd) {
    for (;;) {
        Datagram datagram;
        sockaddr_un from;
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, &datagram, sizeof datagram, 0, (sockaddr *)&from, &fromLength);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // Drops datagrams that are too short or not from this protocol.
        if (n != (ssize_t)sizeof datagram || datagram.magic != kDatagramMagic) continue;
        if (datagram.kind == kDatagramRaise) {
            RaiseLocalWindow(datagram.window);
            continue;
        }
        if (datagram.kind == kDatagramSnapshot) {
            AnswerSnapshot(fd, datagram, from, fromLength);
            continue;
        }
        if (datagram.kind != kDatagramPost || CarriesPointer(datagram.message)) continue;
        // Held from the lookup to the post, so that the window cannot go away in between.
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(datagram.window);
        // Only top-level windows can be reached from other processes, so a post to a child window
        // is dropped.
        if (!record || (record->style & kStyleChild)) continue;
        PostToQueueLocked(QueueOfThreadLocked(record->threadId, 1),
                          WindowMessage{datagram.window, datagram.message, (uintptr_t)datagram.wParam,
                                        (intptr_t)datagram.lParam, TickCountMs()});
    }
}

// Runs through atexit, so not when a signal kills the process; the files left then are removed by
// other processes in CollectRemoteEntries and DesktopLookup.
void RemoveOwnEntriesAtExit() {
    DesktopState &desktop = Desktop();
    std::lock_guard<std::mutex> guard(desktop.lock);
    if (desktop.directory.empty()) return;
    for (auto &entry : desktop.stamps) unlink(EntryPath(desktop.directory, entry.first).c_str());
    desktop.stamps.clear();
    sockaddr_un address;
    ReceiverAddress(desktop.directory, (int32_t)getpid(), &address);
    if (address.sun_path[0]) unlink(address.sun_path);
}

// Under the desktop lock: the receiver socket and its thread, made once.
void StartReceiverLocked() {
    DesktopState &desktop = Desktop();
    // A failed attempt leaves receiver at -1, so the next publish tries again.
    if (desktop.receiver >= 0 || DirectoryLocked().empty()) return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address;
    socklen_t length = ReceiverAddress(desktop.directory, (int32_t)getpid(), &address);
    // bind fails when the path exists, even if nobody listens there any more.
    if (address.sun_path[0]) unlink(address.sun_path);  // left by a dead process with our pid
    if (bind(fd, (sockaddr *)&address, length) != 0) {
        close(fd);
        return;
    }
    // Only this user may send to the socket file.
    if (address.sun_path[0]) chmod(address.sun_path, 0600);
    // The socket is bound before the thread starts, so the loop can receive from its first turn.
    desktop.receiver = fd;
    std::thread(ReceiverLoop, fd).detach();
}

// The start time stays beside the entry, because only the check in EntryIsLive needs it.
struct EntryFields {
    DesktopEntry entry;
    uint64_t startTime;
};

// Reads lines of the form key=value in any order and ignores unknown keys. The handle and the pid
// are required; without them the result is 0 and fields_r is left untouched.
int ReadEntryFile(const std::string &path, EntryFields *fields_r) {
    FILE *file = fopen(path.c_str(), "re");
    if (!file) return 0;
    EntryFields fields{};
    char line[512];
    int haveHandle = 0, havePid = 0;
    while (fgets(line, sizeof line, file)) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        // Splits at the first '=', so a title such as "a=b" is kept whole.
        char *equals = strchr(line, '=');
        if (!equals) continue;
        *equals = '\0';
        const char *value = equals + 1;
        if (!strcmp(line, "handle")) {
            fields.entry.handle = (WindowHandle)strtoul(value, nullptr, 16);
            haveHandle = 1;
        } else if (!strcmp(line, "pid")) {
            fields.entry.pid = (int32_t)strtol(value, nullptr, 10);
            havePid = 1;
        } else if (!strcmp(line, "start")) {
            fields.startTime = strtoull(value, nullptr, 10);
        } else if (!strcmp(line, "thread")) {
            fields.entry.threadId = (uint32_t)strtoul(value, nullptr, 10);
        } else if (!strcmp(line, "stamp")) {
            fields.entry.stamp = strtoull(value, nullptr, 10);
        } else if (!strcmp(line, "class")) {
            CopyTextCut(fields.entry.className, sizeof fields.entry.className, value);
        } else if (!strcmp(line, "title")) {
            CopyTextCut(fields.entry.title, sizeof fields.entry.title, value);
        }
    }
    fclose(file);
    if (!haveHandle || !havePid) return 0;
    *fields_r = fields;
    return 1;
}

int EntryIsLive(const EntryFields &fields) {
    // To kill, a pid of zero or less means a group of processes, not one process.
    if (fields.entry.pid <= 0) return 0;
    // Signal 0 only tests for the process; EPERM means that it exists but belongs to another user.
    if (kill(fields.entry.pid, 0) != 0 && errno != EPERM) return 0;
    uint64_t start = ProcessStartTime(fields.entry.pid);
    // Guards against a reused pid: an entry with start 5000 is stale when the process with that
    // pid started at 9000. An entry without a start time is judged by the pid alone.
    return start != 0 && (fields.startTime == 0 || start == fields.startTime);
}

// Entries of other live processes; stale ones are removed on the way.
void CollectRemoteEntries(std::vector<DesktopEntry> *list) {
    std::string directory;
    {
        // The path is copied out so that the lock is not held while the directory and its files
        // are read.
        std::lock_guard<std::mutex> guard(Desktop().lock);
        directory = DirectoryLocked();
    }
    if (directory.empty()) return;
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (dirent *each = readdir(dir)) {
            std::string name = each->d_name;
            // The suffix must end the name, which leaves out the sockets, the handle counter and
            // the temporary files of DesktopPublish.
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".window") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    int32_t self = (int32_t)getpid();
    for (const std::string &name : names) {
        std::string path = directory + "/" + name;
        EntryFields fields;
        // An entry that cannot be read or is incomplete is skipped but not removed.
        if (!ReadEntryFile(path, &fields)) continue;
        if (fields.entry.pid == self) continue;  // our own windows come from memory
        if (!EntryIsLive(fields)) {
            unlink(path.c_str());
            // The receiver's socket too, unless the pid now names another process.
            sockaddr_un address;
            ReceiverAddress(directory, fields.entry.pid, &address);
            if (address.sun_path[0] && kill(fields.entry.pid, 0) != 0 && errno == ESRCH)
                unlink(address.sun_path);
            continue;
        }
        list->push_back(fields.entry);
    }
}

// Joins the entries of other processes with this process's own windows and sorts them with the
// last raised first, which gives WindowEnumTopLevel and WindowFindByClass their order.
void CollectTopLevel(std::vector<DesktopEntry> *list) {
    CollectRemoteEntries(list);
    std::vector<DesktopEntry> local;
    {
        // The fields are copied while the window lock is held; the stamps are added below under
        // the desktop lock, once this one is released.
        std::lock_guard<std::mutex> guard(Windows().lock);
        for (WindowHandle window : Windows().zOrder) {
            WindowRecord *record = FindWindowLocked(window);
            if (!record) continue;
            DesktopEntry entry{};
            entry.handle = window;
            entry.pid = (int32_t)getpid();
            entry.threadId = record->threadId;
            CopyTextCut(entry.className, sizeof entry.className, record->className);
            CopyTextCut(entry.title, sizeof entry.title, record->text);
            local.push_back(entry);
        }
    }
    {
        std::lock_guard<std::mutex> guard(Desktop().lock);
        for (DesktopEntry &entry : local) {
            auto found = Desktop().stamps.find(entry.handle);
            // A window that was never published has no stamp and sorts last.
            entry.stamp = found == Desktop().stamps.end() ? 0 : found->second;
        }
    }
    list->insert(list->end(), local.begin(), local.end());
    // The sort is stable, so windows with equal stamps keep the order in which they were
    // collected.
    std::stable_sort(list->begin(), list->end(),
                     [](const DesktopEntry &a, const DesktopEntry &b) { return a.stamp > b.stamp; });
}

// Sends from an unbound socket, which is enough for a post or a raise, as neither is answered. A
// result of 1 means the datagram was handed over, not that the window has acted on it.
int SendDatagram(const DesktopEntry *entry, const Datagram &datagram) {
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(Desktop().lock);
        directory = DirectoryLocked();
    }
    if (directory.empty()) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    sockaddr_un address;
    socklen_t length = ReceiverAddress(directory, entry->pid, &address);
    ssize_t sent = sendto(fd, &datagram, sizeof datagram, 0, (sockaddr *)&address, length);
    close(fd);
    // A failed send is reported as an invalid window, since the usual cause is that the owner has
    // ended and its socket is gone.
    if (sent != (ssize_t)sizeof datagram) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    return 1;
}

}  // namespace

// Gives out handles from the reserved block and goes to the shared file only when the block is
// used up. If the file holds 00010040, this process gets 0x10040 to 0x1007F and stores 00010080
// for the next one.
WindowHandle DesktopAllocateHandle() {
    DesktopState &desktop = Desktop();
    std::lock_guard<std::mutex> guard(desktop.lock);
    if (desktop.nextHandle < desktop.endHandle && desktop.nextHandle != 0) return desktop.nextHandle++;
    const std::string &directory = DirectoryLocked();
    if (!directory.empty()) {
        std::string path = directory + "/handles";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Other processes take the same lock, so reading and advancing the counter is one step
            // and no two of them get the same block.
            flock(fd, LOCK_EX);
            char text[32] = {};
            ssize_t n = pread(fd, text, sizeof text - 1, 0);
            uint32_t next = n > 0 ? (uint32_t)strtoul(text, nullptr, 16) : 0;
            // A new or unreadable file gives 0, which also starts at the first handle. The upper
            // limit keeps next + kHandleBlock from overflowing.
            if (next < kFirstHandle || next > 0xffffffffu - kHandleBlock) next = kFirstHandle;
            char updated[32];
            size_t length = FormatTextCut(updated, sizeof updated, "%08X\n", next + kHandleBlock);
            int written = pwrite(fd, updated, length, 0) == (ssize_t)length;
            // Cuts off whatever a longer earlier content left behind the new number.
            if (written) (void)!ftruncate(fd, (off_t)length);
            flock(fd, LOCK_UN);
            close(fd);
            // The block may be used only once the advanced counter is stored; otherwise the next
            // process would be given the same handles.
            if (written) {
                desktop.nextHandle = next;
                desktop.endHandle = next + kHandleBlock;
                return desktop.nextHandle++;
            }
        }
    }
    // No desktop: handles need only be unique in this process.
    return 0x80000000u | ((uint32_t)(getpid() & 0x7fff) << 16) | (++desktop.fallbackCounter & 0xffff);
}

// Writes or replaces the window's entry file, and on the way sets up the exit hook and the
// receiver. Nothing is returned: if the file cannot be written, the window still works in its own
// process.
void DesktopPublish(WindowHandle window, const char *className, const char *title, uint32_t threadId,
                    int raise) {
    DesktopState &desktop = Desktop();
    std::lock_guard<std::mutex> guard(desktop.lock);
    // A new window gets a stamp of 0 here and so is stamped on its first publish even without
    // raise. Later calls without raise, for a changed title say, keep its place in the order.
    uint64_t &stamp = desktop.stamps[window];
    if (raise || stamp == 0) stamp = NowStamp();
    const std::string &directory = DirectoryLocked();
    if (directory.empty()) return;
    if (!desktop.exitHookSet) {
        desktop.exitHookSet = true;
        atexit(RemoveOwnEntriesAtExit);
    }
    StartReceiverLocked();
    // Titles are one line in the entry.
    std::string oneLineTitle = title ? title : "";
    // A line break in the title would start a new line, which ReadEntryFile could take for another
    // key.
    std::replace(oneLineTitle.begin(), oneLineTitle.end(), '\n', ' ');
    std::replace(oneLineTitle.begin(), oneLineTitle.end(), '\r', ' ');
    char text[1024];
    FormatTextCut(text, sizeof text, "handle=%08X\npid=%d\nstart=%llu\nthread=%u\nstamp=%llu\nclass=%s\ntitle=%s\n",
                  window, (int)getpid(), (unsigned long long)OwnStartTime(), threadId,
                  (unsigned long long)stamp, className ? className : "", oneLineTitle.c_str());
    std::string path = EntryPath(directory, window);
    // The entry is written under another name and then renamed over the old one, so a reader sees
    // either the old entry or the new one, never half of one.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t length = strlen(text);
    int ok = write(fd, text, length) == (ssize_t)length;
    close(fd);
    // On failure only the temporary file goes; an earlier entry stays as it was.
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

// Forgetting the stamp also takes the window off the list of files that the exit hook removes.
void DesktopRemove(WindowHandle window) {
    DesktopState &desktop = Desktop();
    std::lock_guard<std::mutex> guard(desktop.lock);
    desktop.stamps.erase(window);
    const std::string &directory = DirectoryLocked();
    if (!directory.empty()) unlink(EntryPath(directory, window).c_str());
}

// Finds windows of other live processes only. Returns 0 for this process's own windows, which
// callers look up in memory, and for stale entries, which it removes; entry_r is set only on
// success.
int DesktopLookup(WindowHandle window, DesktopEntry *entry_r) {
    if (window == 0) return 0;
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(Desktop().lock);
        directory = DirectoryLocked();
    }
    if (directory.empty()) return 0;
    std::string path = EntryPath(directory, window);
    EntryFields fields;
    // The handle inside the file must agree with the one its name was made from.
    if (!ReadEntryFile(path, &fields) || fields.entry.handle != window) return 0;
    if (fields.entry.pid == (int32_t)getpid()) return 0;
    if (!EntryIsLive(fields)) {
        unlink(path.c_str());
        return 0;
    }
    *entry_r = fields.entry;
    return 1;
}

// A result of 1 means sent: the receiver still drops the message if the window is gone or is a
// child.
int DesktopPostRemote(const DesktopEntry *entry, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (CarriesPointer(message)) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    Datagram datagram{kDatagramMagic, kDatagramPost, entry->handle, message, (uint64_t)wParam,
                      (int64_t)lParam};
    return SendDatagram(entry, datagram);
}

int DesktopRaiseRemote(const DesktopEntry *entry) {
    Datagram datagram{kDatagramMagic, kDatagramRaise, entry->handle, 0, 0, 0};
    return SendDatagram(entry, datagram);
}

// Asks the owner's receiver for the window's state and waits for the answer on a socket of its
// own. snapshot_r is written only on success; otherwise the last error tells a missing window or
// owner from a timeout.
int DesktopSnapshotRemote(const DesktopEntry *entry, WindowSnapshot *snapshot_r) {
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(Desktop().lock);
        directory = DirectoryLocked();
    }
    if (directory.empty()) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    // Closes the socket on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // An address of its own for the answer: the system picks an unused abstract name.
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    if (bind(fd, (sockaddr *)&self, sizeof(sa_family_t)) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    static std::atomic<uint32_t> requestCounter{0};
    // The pid in the upper half and a counter in the lower make the number unique among running
    // processes: the first request of process 4242 is (4242 << 32) | 1.
    uint64_t request = ((uint64_t)(uint32_t)getpid() << 32) | ++requestCounter;
    Datagram datagram{kDatagramMagic, kDatagramSnapshot, entry->handle, 0, request, 0};
    sockaddr_un address;
    socklen_t length = ReceiverAddress(directory, entry->pid, &address);
    if (sendto(fd, &datagram, sizeof datagram, MSG_NOSIGNAL, (sockaddr *)&address, length) !=
        (ssize_t)sizeof datagram) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    auto answer = std::make_unique<SnapshotAnswer>();
    // The deadline is fixed once, so interrupted polls and unrelated datagrams do not lengthen the
    // wait.
    uint64_t deadline = TickCountMs() + kSnapshotWaitMs;
    for (;;) {
        uint64_t now = TickCountMs();
        if (now >= deadline) break;
        pollfd wait = {fd, POLLIN, 0};
        int ready = poll(&wait, 1, (int)(deadline - now));
        if (ready < 0 && errno == EINTR) continue;
        // Both a timeout and a failed poll end the wait and are reported as a timeout.
        if (ready <= 0) break;
        ssize_t n = recv(fd, answer.get(), sizeof *answer, 0);
        // Anything that is not the complete answer to this very request is skipped, and the wait
        // goes on.
        if (n != (ssize_t)sizeof *answer || answer->magic != kDatagramMagic ||
            answer->kind != kDatagramSnapshot || answer->request != request)
            continue;
        if (!answer->found) {
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
        *snapshot_r = answer->snapshot;
        return 1;
    }
    SetLastErrorCode(kErrorTimeout);
    return 0;
}

// Calls proc from the last raised window down and stops when it returns 0. The list is complete
// before the first call and no lock is held, so proc may itself create, raise or destroy windows;
// a handle may therefore be gone by its turn.
int WindowEnumTopLevel(WindowEnumProc proc, void *context) {
    if (!proc) return 0;
    std::vector<DesktopEntry> list;
    CollectTopLevel(&list);
    for (const DesktopEntry &entry : list)
        if (!proc(entry.handle, context)) return 0;
    return 1;
}

// Of several matches the last raised one is returned. Case is ignored, and a null title matches
// any title.
WindowHandle WindowFindByClass(const char *className, const char *title) {
    if (!className) return 0;
    std::vector<DesktopEntry> list;
    CollectTopLevel(&list);
    for (const DesktopEntry &entry : list)
        if (EqualNoCase(entry.className, className) && (!title || EqualNoCase(entry.title, title)))
            return entry.handle;
    return 0;
}

int32_t WindowGetProcessId(WindowHandle window) {
    {
        // The process's own windows are answered from memory, as DesktopLookup does not report
        // them. The lock is released before the entry file is read.
        std::lock_guard<std::mutex> guard(Windows().lock);
        if (FindWindowLocked(window)) return (int32_t)getpid();
    }
    DesktopEntry entry;
    return DesktopLookup(window, &entry) ? entry.pid : 0;
}

// Either pointer may be null when the caller needs only one value. RowHeight in the list box takes
// its row height from the vertical unit.
void DialogBaseUnits(int *horizontal_r, int *vertical_r) {
    // The system font of the desktop the server was written for: 8 by 16 pixels.
    if (horizontal_r) *horizontal_r = 8;
    if (vertical_r) *vertical_r = 16;
}
