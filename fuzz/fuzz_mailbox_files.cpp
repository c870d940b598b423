// The mailbox readers, the index synchronisation and the structure builders,
// fed arbitrary mailbox and index bytes. The input is the index's length in
// bytes over eight (first byte), the index, then the mailbox file. After the
// synchronisation every message is fetched whole, in parts and as structure.
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "security/orvexsec.h"
#include "server/connection.h"
#include "server/dispatcher.h"
#include "server/server_state.h"
#include "store/index_sync.h"

namespace {

const char *const kTarget = "fuzz_mailbox_files";
Connection opened;  // the drained connection, the start of every input's
std::string directory;

const char *const kCommands[] = {
    "f1 FETCH 1:* (FLAGS UID RFC822.SIZE INTERNALDATE ENVELOPE BODYSTRUCTURE BODY)\r\n",
    ("f2 FETCH 1:* (BODY.PEEK[HEADER] BODY.PEEK[TEXT] BODY.PEEK[1] BODY.PEEK[1.MIME] BODY.PEEK[2.1] "
     "BODY.PEEK[HEADER.FIELDS (From Subject)] BODY.PEEK[]<3.40>)\r\n"),
    "f3 FETCH 1:* (RFC822.HEADER.LINES (To) RFC822.TEXT)\r\n",
    "f4 FETCH 2,1:3 FULL\r\n",
    "f5 UID FETCH 1:* (ENVELOPE BODY[])\r\n",
    "f7 SEARCH TEXT hello BODY one HEADER Content-Type mixed FROM bob SENTBEFORE 1-Jan-2000\r\n",
    "f8 UID SEARCH OR (SENTON 3-Jun-1997 SUBJECT x) (LARGER 100 NOT SEEN) SINCE 1-Jun-1997\r\n",
    "s1 STORE 1:* +FLAGS (\\Seen \\Deleted)\r\n",
    "s2 UID STORE 2 -FLAGS.SILENT (\\Deleted)\r\n",
    "e1 EXPUNGE\r\n",
    "f6 FETCH 1:* (UID FLAGS BODYSTRUCTURE)\r\n",
};

void Fail(const char *what) { FuzzFail(kTarget, what); }

void WriteBytes(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write((const char *)data, (std::streamsize)size);
}

void Dispatch(Connection *connection, const char *line) {
    size_t length = strlen(line);
    memcpy(connection->input, line, length + 1);
    connection->inputLength = (int)length;
    connection->command.tag[0] = '\0';
    while (!connection->closing && CommandDispatcher(connection) > 0) {
    }
    connection->inputLength = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    directory = MakeScratchRoot(kTarget) + "/mail";
    // Every wait shortened a thousand times: the index sync looks again,
    // 100 ms apart, before it rebuilds an index it finds inconsistent.
    setenv("ORVEX_TIME_SCALE", "1000", 1);
    mkdir(directory.c_str(), 0777);
    serverRunning = 1;
    OpenDrainedConnection(kTarget, &opened);
    strcpy(opened.userName, "alice");
    strcpy(opened.selection.mailboxName, "INBOX");
    snprintf(opened.selection.mailDirectory, sizeof opened.selection.mailDirectory, "%s", directory.c_str());
    snprintf(opened.selection.mailboxPath, sizeof opened.selection.mailboxPath, "%s/main.mbx", directory.c_str());
    snprintf(opened.selection.indexPath, sizeof opened.selection.indexPath, "%s/main.uid", directory.c_str());
    snprintf(opened.selection.popPath, sizeof opened.selection.popPath, "%s/main.POP", directory.c_str());
    opened.state = ConnectionState::Selected;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t indexLength = std::min((size_t)data[0] * 8, size - 1);
    WriteBytes(opened.selection.indexPath, data + 1, indexLength);
    WriteBytes(opened.selection.mailboxPath, data + 1 + indexLength, size - 1 - indexLength);

    static Connection connection;
    StartConnectionAs(&connection, opened);
    // Half the inputs select read-only, so that both the \Seen writes and their absence run.
    connection.selection.readWrite = data[0] & 1;
    if (!SyncUidIndex(&connection.selection)) return 0;
    // What the synchronisation left is an index that describes the file: a
    // second look from a fresh connection agrees with it.
    static Connection second;
    StartConnectionAs(&second, opened);
    if (!SyncUidIndex(&second.selection)) FuzzFail(kTarget, "the synchronised index was found inconsistent");
    CheckIndex(opened.selection.mailboxPath, opened.selection.indexPath, Fail);
    if (second.selection.messageCount != connection.selection.messageCount)
        FuzzFail(kTarget, "a second synchronisation counted other messages");
    // Only a writable selection stores and expunges.
    for (const char *command : kCommands) {
        if (connection.closing) break;
        if (connection.selection.readWrite || command[0] == 'f') Dispatch(&connection, command);
    }
    // Whatever the commands wrote still describes the file, and no lock is left.
    CheckIndex(opened.selection.mailboxPath, opened.selection.indexPath, Fail);
    if (access((directory + "/main.~bx").c_str(), F_OK) == 0)
        FuzzFail(kTarget, "the mailbox lock was left behind");
    return 0;
}
