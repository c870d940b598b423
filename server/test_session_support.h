// For the protocol layer's unit tests: the store's test helpers, and a
// selected Connection on a mailbox of the test's own whose socket is the
// server end of a loopback pair, the client end read by the test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/sockets.h"
#include "platform/text.h"
#include "server/connection.h"
#include "server/test_loopback.h"
#include "store/test_store_support.h"
#include "store/uid_index.h"

class SessionTest : public ::testing::Test {
protected:
    Connection connection;
    Socket client = kInvalidSocket;

    void SetUp() override {
        unsetenv("ORVEX_TIME_SCALE");
        ConnectLoopback(&connection, &client);
        if (HasFatalFailure()) return;
        // A directory per test run, so that tests run in one process (or
        // repeated) do not meet; the machine root goes when the program ends.
        static int runs = 0;
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        FormatTextCut(connection.selection.mailDirectory, sizeof connection.selection.mailDirectory,
                      "C:\\mail\\%s.%s.%d", test->test_suite_name(), test->name(), ++runs);
        ASSERT_TRUE(DirCreateAll(connection.selection.mailDirectory));
        UseMailbox("main");
        connection.state = ConnectionState::Selected;
    }
    void TearDown() override {
        if (client != kInvalidSocket) SocketClose(client);
        SocketClose(connection.socket);
        ReleaseToldTable(&connection.selection.told);
        SocketCleanup();
        unsetenv("ORVEX_TIME_SCALE");
    }

    void UseMailbox(const char *name) {
        Selection *selection = &connection.selection;
        FormatTextCut(selection->mailboxPath, sizeof selection->mailboxPath, "%s\\%s.mbx", selection->mailDirectory,
                      name);
        IndexPathFor(selection->mailboxPath, selection->indexPath, sizeof selection->indexPath);
    }

    // Everything the server end has sent so far.
    std::string Received() {
        std::string data;
        char buffer[4096];
        while (SocketWaitReadable(client, 0, 50000) == 1) {
            int n = SocketRecv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, (size_t)n);
        }
        return data;
    }
};
