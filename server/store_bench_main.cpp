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
#include "server/change_report.h"
#include "store/index_sync.h"
#include "store/mailbox_file.h"
#include "store/uid_index.h"

static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// About 10 KB a message: a header and body lines of 76 characters.
static std::string BenchMessage(unsigned n) {
    // The header text takes about 100 bytes, so it fits head with room to spare.
    char head[256];
    FormatTextCut(head, sizeof head,
                  "From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: message %u\r\n"
                  "Status: %s\r\n\r\n",
                  n, n % 3 ? "RO" : "O");
    // The body is 128 lines of 78 bytes, 9984 bytes, and the closing empty line ends the message.
    // Message numbers divisible by 3 get status O and the rest RO, so the index build meets both
    // kinds.
    std::string text = head;
    std::string line(76, 'x');
    line += "\r\n";
    for (int i = 0; i < 128; i++) text += line;
    return text + "\r\n";
}

// Writes messages first to first + count - 1 behind whatever the file holds, creating it when
// missing. Returns 1 when done and 0 when the file can't be opened or written.
static int AppendMessages(const char *path, unsigned first, unsigned count) {
    FileHandle file = FileOpen(path, kAccessWrite, kShareRead, kOpenAlways);
    if (file == kInvalidFile) return 0;
    FileSeek(file, 0, kSeekEnd);
    std::string block;
    for (unsigned n = first; n < first + count; n++) {
        block += BenchMessage(n);
        // Blocks go out once they pass 1 MiB, about a hundred messages, which keeps memory small
        // at 10000 messages. The second condition flushes the remainder with the last message;
        // without it the tail would be lost.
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
    // No client is attached: the connection exists only to carry the selection and to satisfy the
    // change report.
    InitConnection(&connection, kInvalidSocket, &none, &none);
    FormatTextCut(connection.selection.mailDirectory, sizeof connection.selection.mailDirectory, "C:\\bench\\m%u", messages);
    if (!EnsureDirectory(connection.selection.mailDirectory)) return 0;
    FormatTextCut(connection.selection.mailboxPath, sizeof connection.selection.mailboxPath, "%s\\main.mbx",
                  connection.selection.mailDirectory);
    IndexPathFor(connection.selection.mailboxPath, connection.selection.indexPath, sizeof connection.selection.indexPath);
    // Both files must go first when the root directory is kept between runs. AppendMessages adds
    // to the end, so an old mailbox would raise the message count, and an old index would spare
    // the first synchronisation its full build.
    PathDelete(connection.selection.mailboxPath);
    PathDelete(connection.selection.indexPath);
    if (!AppendMessages(connection.selection.mailboxPath, 1, messages)) return 0;
    double megabytes = MailboxFileSize(connection.selection.mailboxPath) / 1e6;

    auto start = std::chrono::steady_clock::now();
    int ok = SyncUidIndex(&connection.selection);
    double full = Seconds(start);

    start = std::chrono::steady_clock::now();
    // Once a step fails, the && chain skips the later ones; their times then mean nothing, and the
    // check before the printout keeps them from being shown.
    ok = ok && SyncUidIndex(&connection.selection);
    double quiet = Seconds(start);

    // A selection that has not looked yet: validates every record.
    Selection other;
    AimSelection(&other, connection.selection.mailDirectory, connection.selection.mailboxPath,
                 connection.selection.indexPath, "");
    start = std::chrono::steady_clock::now();
    ok = ok && SyncUidIndex(&other);
    double validate = Seconds(start);

    // The report writes to a socket only when something changed; nothing has.
    connection.state = ConnectionState::Selected;
    // ReportMailboxChanges returns 0 outside the selected state, which would count here as a
    // failure.
    start = std::chrono::steady_clock::now();
    ok = ok && ReportMailboxChanges(&connection);
    double report = Seconds(start);

    // The append happens before the clock is restarted, so only the indexing of the ten new
    // messages is measured.
    ok = ok && AppendMessages(connection.selection.mailboxPath, messages + 1, 10);
    start = std::chrono::steady_clock::now();
    ok = ok && SyncUidIndex(&connection.selection);
    double incremental = Seconds(start);
    // Guards against timing a synchronisation that missed messages: a run of 1000 has to end with
    // 1010.
    if (!ok || connection.selection.messageCount != (int)messages + 10) {
        fprintf(stderr, "synchronisation of %u messages failed\n", messages);
        return 0;
    }
    printf("%6u messages, %6.1f MB: full build %7.1f ms (%6.1f MB/s); quiet sync %.3f ms; "
           "sync of a new connection %.2f ms; quiet report %.2f ms; after 10 appended %.2f ms\n",
           messages, megabytes, full * 1e3, megabytes / full, quiet * 1e3, validate * 1e3, report * 1e3,
           incremental * 1e3);
    PathDelete(connection.selection.mailboxPath);
    PathDelete(connection.selection.indexPath);
    return 1;
}

int main() {
    std::filesystem::path made;
    // made stays empty when the caller set ORVEX_ROOT, and that later decides whether the
    // directory is removed. The variable is set before RunSize touches a path.
    if (!getenv("ORVEX_ROOT")) {
        std::error_code error;
        made = std::filesystem::temp_directory_path(error) / ("orvex-store-bench-" + std::to_string(TickCountMs()));
        std::filesystem::create_directories(made, error);
        setenv("ORVEX_ROOT", made.c_str(), 1);
    }
    // The larger size is skipped when the smaller one fails, and the exit status is then 1.
    int ok = RunSize(1000) && RunSize(10000);
    if (!made.empty()) {
        std::error_code error;
        std::filesystem::remove_all(made, error);
    }
    return ok ? 0 : 1;
}
