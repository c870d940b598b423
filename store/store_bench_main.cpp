// Times the index synchronisation on large mailboxes: the first (full) index
// build, a quiet synchronisation and change report, and the synchronisation
// after ten messages are appended. Runs under $ORVEX_ROOT, or a fresh
// directory below the system's temporary directory that it removes again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/connection.h"
#include "store/change_report.h"
#include "store/index_sync.h"
#include "store/mailbox_file.h"
#include "store/uid_index.h"

static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// About 10 KB a message: a header and body lines of 76 characters.
static std::string BenchMessage(unsigned n) {
    char head[256];
    // Messages whose number divides by 3 get Status: O and the rest RO, so the index build meets
    // both kinds.
    FormatTextCut(head, sizeof head,
                  "From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: message %u\r\n"
                  "Status: %s\r\n\r\n",
                  n, n % 3 ? "RO" : "O");
    std::string text = head;
    std::string line(76, 'x');
    line += "\r\n";
    // 128 lines of 78 bytes, line ends included, make 9984 bytes of body.
    for (int i = 0; i < 128; i++) text += line;
    // The blank line parts the body from the From line of the message appended next.
    return text + "\r\n";
}

// Builds the mailbox and later grows it: RunSize deletes the file beforehand, so its first call
// starts an empty one and its second adds behind what is there. Returns 0 when the file can't be
// opened or a write fails.
static int AppendMessages(const char *path, unsigned first, unsigned count) {
    FileHandle file = FileOpen(path, kAccessWrite, kShareRead, kOpenAlways);
    if (file == kInvalidFile) return 0;
    FileSeek(file, 0, kSeekEnd);
    std::string block;
    for (unsigned n = first; n < first + count; n++) {
        block += BenchMessage(n);
        // Written in pieces of a little over 1 MB, about a hundred messages each. The second
        // condition writes out the remainder at the last message; without it the tail would be
        // lost.
        if (block.size() > (1u << 20) || n + 1 == first + count) {
            uint32_t wrote = 0;
            if (!FileWrite(file, block.data(), (uint32_t)block.size(), &wrote)) {
                FileClose(file);
                return 0;
            }
            block.clear();
        }
    }
    FileClose(file);
    return 1;
}

static int RunSize(unsigned messages) {
    Connection connection;
    SocketAddressV4 none{};
    InitConnection(&connection, kInvalidSocket, &none, &none);
    FormatTextCut(connection.mailDirectory, sizeof connection.mailDirectory, "C:\\bench\\m%u", messages);
    if (!EnsureDirectory(connection.mailDirectory)) return 0;
    FormatTextCut(connection.mailboxPath, sizeof connection.mailboxPath, "%s\\main.mbx",
                  connection.mailDirectory);
    IndexPathFor(connection.mailboxPath, connection.indexPath, sizeof connection.indexPath);
    // Files left by an earlier run must go, or the first synchronisation would not be a full build
    // from nothing.
    PathDelete(connection.mailboxPath);
    PathDelete(connection.indexPath);
    if (!AppendMessages(connection.mailboxPath, 1, messages)) return 0;
    double megabytes = MailboxFileSize(connection.mailboxPath) / 1e6;

    auto start = std::chrono::steady_clock::now();
    // The steps are chained through ok: once one fails, the later ones are skipped and their times
    // mean nothing, but the check before the printout then ends the run.
    int ok = SyncUidIndex(&connection);
    double full = Seconds(start);

    start = std::chrono::steady_clock::now();
    ok = ok && SyncUidIndex(&connection);
    double quiet = Seconds(start);

    Connection other = connection;  // a connection that has not looked yet: validates every record
    other.mailboxSize = 0;
    other.moreReported = nullptr;  // its own table: growing it must not free the first one's
    other.moreReportedCount = 0;
    start = std::chrono::steady_clock::now();
    ok = ok && SyncUidIndex(&other);
    double validate = Seconds(start);
    ReleaseReportedFlags(&other);

    // The report writes to a socket only when something changed; nothing has.
    connection.state = ConnectionState::Selected;
    start = std::chrono::steady_clock::now();
    // Returns 0 for a connection that is not selected, hence the state set above.
    ok = ok && ReportMailboxChanges(&connection);
    double report = Seconds(start);

    // The numbers go on from the last message, 1001 to 1010 in the run of 1000. The appending
    // itself stays outside the timed span.
    ok = ok && AppendMessages(connection.mailboxPath, messages + 1, 10);
    start = std::chrono::steady_clock::now();
    ok = ok && SyncUidIndex(&connection);
    double incremental = Seconds(start);
    // The count shows that the last synchronisation found the ten new messages: 1010 in the run of
    // 1000.
    if (!ok || connection.messageCount != (int)messages + 10) {
        fprintf(stderr, "synchronisation of %u messages failed\n", messages);
        return 0;
    }
    printf("%6u messages, %6.1f MB: full build %7.1f ms (%6.1f MB/s); quiet sync %.3f ms; "
           "sync of a new connection %.2f ms; quiet report %.2f ms; after 10 appended %.2f ms\n",
           messages, megabytes, full * 1e3, megabytes / full, quiet * 1e3, validate * 1e3, report * 1e3,
           incremental * 1e3);
    PathDelete(connection.mailboxPath);
    PathDelete(connection.indexPath);
    return 1;
}

int main() {
    std::filesystem::path made;
    // A root given by the caller leaves made empty, so the removal at the end passes it by.
    if (!getenv("ORVEX_ROOT")) {
        std::error_code error;
        made = std::filesystem::temp_directory_path(error) / ("orvex-store-bench-" + std::to_string(TickCountMs()));
        std::filesystem::create_directories(made, error);
        setenv("ORVEX_ROOT", made.c_str(), 1);
    }
    // The larger size is not tried when the smaller one fails.
    int ok = RunSize(1000) && RunSize(10000);
    if (!made.empty()) {
        std::error_code error;
        std::filesystem::remove_all(made, error);
    }
    return ok ? 0 : 1;
}
