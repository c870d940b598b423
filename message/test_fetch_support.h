// Test support for the message commands: a mailbox with its UID index and a
// Connection whose socket is the server end of a loopback pair.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/test_loopback.h"
#include "message/test_mailbox.h"
#include "platform/sockets.h"
#include "server/connection.h"
#include "server/server_state.h"
#include "store/uid_index.h"

class MessageCommandTest : public ::testing::Test {
protected:
    Connection connection;
    Socket client = kInvalidSocket;
    std::unique_ptr<TestMailbox> mailbox;
    std::string indexPath;

    void SetUp() override {
        ConnectLoopback(&connection, &client);
        if (HasFatalFailure()) return;
        strcpy(connection.userName, "alice");
        strcpy(connection.host.hostName, "mail.test");
        strcpy(connection.command.tag, "a1");
        connection.state = ConnectionState::Authenticated;
        connection.selection.readWrite = 1;
        SocketSetTimeouts(client, 3000, 3000);
        serverRunning = 1;
    }
    void TearDown() override {
        if (client != kInvalidSocket) SocketClose(client);
        SocketClose(connection.socket);
        SocketCleanup();
        if (!indexPath.empty()) unlink(indexPath.c_str());
    }

    // Writes the mailbox (messages joined as stored, CR LF line ends) and an
    // index with the given UIDs and flags, arrival time internalDate.
    void MakeMailbox(const std::vector<std::string> &messages, const std::vector<uint32_t> &uids,
                     const std::vector<uint32_t> &flags, uint32_t internalDate = 868086187) {
        std::string text;
        for (const std::string &m : messages) text += Crlf(m);
        if (!indexPath.empty()) unlink(indexPath.c_str());
        mailbox.reset(new TestMailbox(text));
        indexPath = mailbox->directory + "/test.uid";
        IndexHeader header{};
        header.count = (uint32_t)messages.size();
        header.coveredSize = (uint32_t)text.size();
        header.lastUid = uids.empty() ? 0 : uids.back();
        header.formatMark = kIndexFormatMark;
        std::string bytes(32, '\0');
        EncodeIndexHeader(&header, (unsigned char *)&bytes[0]);
        for (size_t i = 0; i < messages.size(); i++) {
            IndexRecord record{};
            record.number = (uint32_t)i + 1;
            record.offset = mailbox->offsets[i];
            record.uid = uids[i];
            record.internalDate = internalDate;
            record.flags = flags[i];
            unsigned char raw[32];
            EncodeIndexRecord(&record, raw);
            bytes.append((const char *)raw, 32);
            SetTold(&connection.selection.told, (uint32_t)i + 1, uids[i], (int)flags[i]);
        }
        std::ofstream(indexPath, std::ios::binary) << bytes;
        // Every message has been announced, as a selection does.
        connection.selection.messageCount = (int)messages.size();
        strcpy(connection.selection.mailboxPath, mailbox->path.c_str());
        strcpy(connection.selection.indexPath, indexPath.c_str());
    }

    void SetLine(const std::string &line) {
        strcpy(connection.input, line.c_str());
        connection.inputLength = (int)line.size();
    }

    // Everything the client received, up to and with the first tagged line of a1
    // (or what came before the time-out).
    std::string ReceiveAll() {
        std::string data;
        size_t lineStart = 0;
        char c;
        while (SocketRecv(client, &c, 1, 0) == 1) {
            data += c;
            if (c != '\n' || data.size() < 2 || data[data.size() - 2] != '\r') continue;
            if (data.compare(lineStart, 3, "a1 ") == 0) break;
            lineStart = data.size();
        }
        return data;
    }
    // The flags stored in the index for message n.
    uint32_t StoredFlags(uint32_t n) {
        std::ifstream in(indexPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        IndexRecord record{};
        if (bytes.size() < 32 * (n + 1)) return 0xFFFFFFFF;
        DecodeIndexRecord((const unsigned char *)bytes.data() + 32 * n, &record);
        return record.flags;
    }
};
