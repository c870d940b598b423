// The command dispatcher and every command handler, fed a client's bytes on a
// loopback connection logged in to a scratch mail directory with a few
// mailboxes (or, after a leading '~', not yet logged in). A thread drains the
// client end, so a large reply never blocks.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mailbox/append.h"
#include "mailbox/mailbox_names.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "security/orvexsec.h"
#include "server/connection.h"
#include "server/dispatcher.h"
#include "server/server_state.h"
#include "store/uid_index.h"

namespace {

constexpr const char *kHostName = "fuzz.example";
constexpr const char *kUserName = "alice";
constexpr const char *kPassword = "alice-secret-9";
// The mail directory is put back to its seed state this often, so that what
// the inputs create, append and rename stays bounded.
// ORVEX_FUZZ_RESET_EVERY=1 gives every input a fresh directory.
int resetEvery = 256;

Connection loggedIn;  // the connection right after LOGIN, copied for every input
std::string mailDirectory;
std::string publicDirectory;  // public folders a CREATE may have made
int inputsSinceReset = 0;
int openAtStart = 0;

// The process's open file descriptors; a connection that ends must leave none behind.
int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// The inputs since the last reset, which together made the mail directory's state.
std::vector<std::string> history;

// A finding may rest on what earlier inputs left in the mail directory: they
// are written to fuzz-history/0001... so that running the target on them in
// order replays it.
void Fail(const char *what) {
    mkdir("fuzz-history", 0777);
    for (size_t i = 0; i < history.size(); i++) {
        char name[64];
        snprintf(name, sizeof name, "fuzz-history/%04zu", i + 1);
        std::ofstream(name, std::ios::binary) << history[i];
    }
    FuzzFail("fuzz_dispatcher", what);
}

void WriteFile(const std::string &path, const std::string &text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    std::ofstream(path, std::ios::binary) << crlf;
}

const char *const kPlain =
    "From alice@fuzz.example Tue Jun 03 10:00:00 1997\n"
    "From: Alice <alice@fuzz.example>\nTo: bob@fuzz.example, \"Carol C\" <carol@fuzz.example>\n"
    "Subject: hello\nDate: Tue, 3 Jun 1997 10:00:00 +0000\nMessage-ID: <1@fuzz.example>\n\n"
    "Hello, Bob.\nSecond line.\n";
const char *const kMultipart =
    "From bob@fuzz.example Wed Jun 04 11:00:00 1997\n"
    "From: bob@fuzz.example\nTo: alice@fuzz.example\nSubject: =?ISO-8859-1?Q?caf=E9?=\n"
    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
    "preamble\n--b1\nContent-Type: text/plain; charset=us-ascii\n\npart one\n"
    "--b1\nContent-Type: message/rfc822\n\nFrom: x@y\nSubject: inner\n\ninner body\n"
    "--b1\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=a.bin\n\nAAEC\n--b1--\n";

// The mail directory as a fresh login finds it: INBOX with two messages, a
// folder with one, an empty one and a nested one.
void ResetMailDirectory() {
    RemoveTree(mailDirectory);
    if (!publicDirectory.empty()) RemoveTree(publicDirectory);
    mkdir(mailDirectory.c_str(), 0777);
    WriteFile(mailDirectory + "/main.mbx", std::string(kPlain) + kMultipart);
    WriteFile(mailDirectory + "/work.mbx", kMultipart);
    WriteFile(mailDirectory + "/empty.mbx", "");
    mkdir((mailDirectory + "/lists").c_str(), 0777);
    WriteFile(mailDirectory + "/lists/orvex.mbx", kPlain);
    inputsSinceReset = 0;
    history.clear();
}

// After a connection: no mailbox lock is left, and every index describes its mailbox.
void CheckMailDirectory(const std::string &directory) {
    DIR *dir = opendir(directory.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string &name : names) {
        if (name == "." || name == "..") continue;
        std::string path = directory + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            CheckMailDirectory(path);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".~bx") == 0) {
            Fail(("a mailbox lock was left behind: " + path).c_str());
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mbx") == 0) {
            CheckIndex(path, path.substr(0, path.size() - 4) + ".uid", Fail);
        }
    }
}

// Feeds data as the connection thread does: reads fill input up to its read
// limit, and complete lines (or a full buffer) go to the dispatcher.
void Serve(Connection *connection, const uint8_t *data, size_t size) {
    size_t position = 0;
    while (serverRunning && !connection->closing && position < size) {
        if (connection->inputLength < kLineLimit) {
            size_t take = std::min(size - position, (size_t)(kInputReadLimit - connection->inputLength));
            memcpy(connection->input + connection->inputLength, data + position, take);
            position += take;
            connection->inputLength += (int)take;
        }
        connection->input[connection->inputLength] = '\0';
        if (memchr(connection->input, '\n', (size_t)connection->inputLength) != nullptr ||
            connection->inputLength >= kLineLimit) {
            while (serverRunning && !connection->closing && CommandDispatcher(connection) > 0) {
            }
        }
        // The server reads no more into a full buffer: what it holds must have been taken.
        if (!connection->closing && connection->inputLength >= kLineLimit)
            Fail("a full input buffer was left unhandled: the connection would spin");
    }
    // The client went away: as the connection thread ends a connection.
    connection->input[connection->inputLength] = '\0';
    connection->inputLength = 0;
    connection->closing = 1;
    AbandonAppend(connection);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string root = MakeScratchRoot("fuzz_dispatcher");
    // Every wait shortened a thousand times: the index sync looks again,
    // 100 ms apart, before it rebuilds an index it finds inconsistent.
    setenv("ORVEX_TIME_SCALE", "1000", 1);
    if (const char *every = getenv("ORVEX_FUZZ_RESET_EVERY")) resetEvery = std::max(1, atoi(every));
    char error[512];
    std::string top = root + "/mail";
    mkdir(top.c_str(), 0777);
    if (!AddHost(kHostName, "127.0.0.1", top.c_str(), error, sizeof error)) Fail(error);
    if (!AddUser(kHostName, kUserName, nullptr, nullptr, kPassword, error, sizeof error)) Fail(error);
    serverRunning = 1;
    OpenDrainedConnection("fuzz_dispatcher", &loggedIn);
    LookupHostByAddress(&loggedIn.host, "127.0.0.1");
    std::string login = std::string("a0 LOGIN ") + kUserName + " " + kPassword + "\r\n";
    Serve(&loggedIn, (const uint8_t *)login.data(), login.size());
    if (loggedIn.state != ConnectionState::Authenticated) Fail("LOGIN failed");
    loggedIn.closing = 0;
    char native[1024];
    if (!TranslatePath(loggedIn.selection.mailDirectory, native, sizeof native)) Fail("no mail directory");
    mailDirectory = native;
    char publicPath[256];
    if (PublicDirectory(loggedIn.selection.mailDirectory, &loggedIn.host, publicPath, sizeof publicPath) &&
        TranslatePath(publicPath, native, sizeof native))
        publicDirectory = native;
    ResetMailDirectory();
    openAtStart = OpenDescriptors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (++inputsSinceReset >= resetEvery) ResetMailDirectory();
    history.emplace_back((const char *)data, size);
    // About 11 KB, as on a connection thread's stack.
    static Connection connection;
    StartConnectionAs(&connection, loggedIn);
    // An input that begins with '~' is a connection before LOGIN, so that
    // LOGIN and AUTHENTICATE run too.
    if (size > 0 && data[0] == '~') {
        InitConnection(&connection, loggedIn.socket, &loggedIn.peerAddress, &loggedIn.localAddress);
        connection.host = loggedIn.host;
        data++;
        size--;
    }
    Serve(&connection, data, size);
    CheckMailDirectory(mailDirectory);
    if (inputsSinceReset == resetEvery - 1 && OpenDescriptors() > openAtStart + 8)
        Fail("file descriptors leak across connections");
    return 0;
}
