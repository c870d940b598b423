/*
 * Checks what a client is told when its selected mailbox changes behind its back. A test writes a
 * mailbox file, synchronises it into an index file, then edits either file directly, as another
 * session or a delivery would. ReportMailboxChanges compares the index with the table of flags and
 * UIDs already told to this client and sends lines for the differences; Received takes what was
 * sent since it was last called. Most tests therefore report twice, the second time expecting
 * silence. Further tests cover the writing of decimals and the spelling and order of flag lists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system.h"
#include "server/change_report.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "store/index_sync.h"
#include "server/line_batch.h"
#include "store/mailbox_lock.h"
#include "store/test_child_process.h"
#include "server/test_session_support.h"

namespace {

// Adds to the session fixture a way to start from a settled mailbox, so that a following report
// shows only the change a test makes. Select sends nothing itself.
class ChangeReportTest : public SessionTest {
protected:
    // A selected mailbox of the given messages, synchronised, its messages
    // older than the last selection so that none is recent.
    void Select(const std::string &mailbox) {
        WriteFileBytes(connection.selection.mailboxPath, mailbox);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // go on with an unprepared mailbox and fail further down.
        ASSERT_TRUE(SyncUidIndex(&connection.selection));
        IndexImage image = ReadIndexImage(connection.selection.indexPath);
        uint32_t now = IndexTimeNow();
        for (IndexRecord &r : image.records) r.internalDate = now - 100;
        // The messages' date, now - 100, lies before the last access at now - 50. Mail added later
        // is then the only recent mail, which is why one appended message gives "1 RECENT".
        image.header.accessTime = now - 50;
        WriteIndexImage(connection.selection.indexPath, image);
    }
    // Read from the index file because the value is not fixed by the tests; expected lines are
    // built around it.
    uint32_t Validity() {
        FileHandle file = FileOpen(connection.selection.indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
        uint32_t validity = IndexUidValidity(file);
        FileClose(file);
        return validity;
    }
};

TEST_F(ChangeReportTest, QuietMailboxSendsNothingAndAnotherStoreShowsAsOneFetch) {
    Select(Message("Status: R\r\n") + Message("Status: R\r\n") + Message("Status: R\r\n"));
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");

    // Another connection stores flags on message 2.
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    // records counts from 0 and message numbers from 1, so this is message 2. The first message of
    // these new mailboxes gets UID 2, which makes the UID here 3.
    image.records[1].flags = kFlagSeen | kFlagAnswered;
    WriteIndexImage(connection.selection.indexPath, image);
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "* 2 FETCH (UID 3 FLAGS (\\ANSWERED \\SEEN))\r\n");
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");  // told once
}

TEST_F(ChangeReportTest, MailAppendedByAnotherProcessIsAnnounced) {
    Select(Message("Status: R\r\n") + Message("Status: R\r\n"));
    IndexImage before = ReadIndexImage(connection.selection.indexPath);
    const char *mailboxPath = connection.selection.mailboxPath;
    // Delivery: take the lock, append, let go.
    ChildProcess child = StartChild(
        [&] {
            if (!LockMailbox(mailboxPath)) return 0;
            AppendFileBytes(mailboxPath, Message());
            UnlockMailbox(mailboxPath);
            return 1;
        },
        [] {}, 1);
    ASSERT_TRUE(ChildReady(child));
    // The child has to be finished before the report, so that the append is complete and the
    // mailbox lock released.
    ASSERT_EQ(FinishChild(child), 0);

    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    // The count tells the new message; its flags are for the client to fetch.
    std::string expected = "* 3 EXISTS\r\n* 1 RECENT\r\n"
                           "* OK [UNSEEN 3] Message 3 is the first unseen message\r\n"
                           "* OK [UIDVALIDITY " + std::to_string(Validity()) + "] UIDs valid\r\n";
    EXPECT_EQ(Received(), expected);
    IndexImage after = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(after.records.size(), 3u);
    // Synchronising appended mail must leave the existing records byte for byte as they were; only
    // the third record is new.
    EXPECT_EQ(memcmp(after.records.data(), before.records.data(), 2 * sizeof(IndexRecord)), 0);
    EXPECT_EQ(connection.selection.messageCount, 3);

    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");  // in step again
}

// A flag changed elsewhere is told even when new mail came before the next look.
TEST_F(ChangeReportTest, AFlagChangedElsewhereIsToldWhenMailArrivesBeforeTheNextLook) {
    Select(Message("Status: R\r\n") + Message("Status: R\r\n"));
    // Another session flags message 1, then a delivery appends without indexing.
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    // The flag is added to the seen flag loaded from "Status: R", hence both names in the expected
    // line.
    image.records[0].flags |= kFlagFlagged;
    WriteIndexImage(connection.selection.indexPath, image);
    // The index still has two records now, so the report must synchronise first. The test guards
    // against that synchronisation taking over the changed flags as if the client already knew
    // them.
    AppendFileBytes(connection.selection.mailboxPath, Message());

    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    std::string received = Received();
    EXPECT_NE(received.find("* 3 EXISTS\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find("* 1 FETCH (UID 2 FLAGS (\\FLAGGED \\SEEN))\r\n"), std::string::npos) << received;
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");
}

// A return value of 0 means no report could be made, whereas a report with nothing to tell returns
// 1. Neither case may send a line.
TEST_F(ChangeReportTest, NothingIsReportedOutsideSelectionOrWithoutAnIndex) {
    Select(Message());
    connection.state = ConnectionState::Authenticated;
    EXPECT_EQ(ReportMailboxChanges(&connection), 0);
    connection.state = ConnectionState::Selected;
    setenv("ORVEX_TIME_SCALE", "1000", 1);
    ASSERT_TRUE(PathDelete(connection.selection.indexPath));
    EXPECT_EQ(ReportMailboxChanges(&connection), 0);
    WriteFileBytes(connection.selection.indexPath, std::string(31, '\0'));  // a short header
    EXPECT_EQ(ReportMailboxChanges(&connection), 0);
    EXPECT_EQ(Received(), "");
}

TEST_F(ChangeReportTest, MessagesPastTheInlineTableAreToldLikeTheRest) {
    // Message 1000 and 1001 have been read; their flags are loaded like those below.
    std::string mailbox;
    for (int i = 1; i <= 1001; i++) mailbox += Message(i >= 1000 ? "Status: R\r\n" : "");
    WriteFileBytes(connection.selection.mailboxPath, mailbox);
    CopyTextCut(connection.command.tag, sizeof connection.command.tag, "B002");  // the field after the table
    ASSERT_TRUE(SyncUidIndex(&connection.selection));
    EXPECT_EQ(connection.selection.messageCount, 1001);
    // Makes the remembered size differ from the file's, so the report treats the mailbox as
    // changed and sends the count again although it is still 1001.
    connection.selection.mailboxSize = 0;  // as if another connection had synchronised
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    std::string lines = Received();
    EXPECT_NE(lines.find("* 1001 EXISTS\r\n"), std::string::npos);
    EXPECT_EQ(lines.find(" FETCH"), std::string::npos) << "nothing changed that the client holds";
    EXPECT_NE(lines.find("* OK [UNSEEN 1] "), std::string::npos);
    // The tag lies behind the inline table, so writing message 1001 into the table instead of its
    // overflow storage would have damaged it.
    EXPECT_STREQ(connection.command.tag, "B002");

    // A change to message 1001 made elsewhere reaches the client.
    IndexRecord record;
    // ReadIndexRecord takes a position from 0, while WriteIndexRecordAt below takes the message
    // number from 1: 1000 and 1001 name the same record.
    ReadIndexRecord(&connection.selection, 1000, &record);
    EXPECT_EQ(record.number, 1001u);
    FileHandle index = OpenWithRetry(&connection.selection, kIndexOpenWrite);
    record.flags |= kFlagFlagged;
    ASSERT_TRUE(WriteIndexRecordAt(index, 1001, &record));
    FileClose(index);
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    lines = Received();
    EXPECT_NE(lines.find("* 1001 FETCH (UID 1002 FLAGS (\\FLAGGED \\SEEN))\r\n"), std::string::npos) << lines;
}

TEST_F(ChangeReportTest, FlagsChangedElsewhereAreToldOnceInOrderAcrossLargeReports) {
    // Enough lines for the report to leave in several pieces.
    std::string mailbox;
    // Every seventh message is seen, 171 of the 1200. The other 1029 get a flag below, and their
    // lines add up to about 40 KB.
    for (int i = 1; i <= 1200; i++) mailbox += Message(i % 7 == 0 ? "Status: R\r\n" : "");
    Select(mailbox);
    // Another session flags every message without flags.
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    std::string flagged;
    for (IndexRecord &r : image.records)
        if (r.flags == 0) {
            r.flags = kFlagFlagged;
            flagged += "* " + std::to_string(r.number) + " FETCH (UID " + std::to_string(r.uid) + " FLAGS (\\FLAGGED))\r\n";
        }
    WriteIndexImage(connection.selection.indexPath, image);
    std::string status = "* OK [UNSEEN 1] Message 1 is the first unseen message\r\n"
                         "* OK [UIDVALIDITY " + std::to_string(Validity()) + "] UIDs valid\r\n";
    // Both rounds announce the count and status, since the size is reset each time. Only the first
    // sends the FETCH lines, because sending them updates the told table.
    for (int round = 0; round < 2; round++) {
        connection.selection.mailboxSize = 0;  // as if another connection had synchronised
        EXPECT_EQ(ReportMailboxChanges(&connection), 1);
        EXPECT_EQ(Received(), "* 1200 EXISTS\r\n" + (round == 0 ? flagged : "") + status) << "round " << round;
    }
    // The told table is addressed by message number. 1197 is 7 times 171 and so was already seen,
    // while 1196 was flagged above.
    EXPECT_EQ(ToldFlags(&connection.selection.told, 1197), (int)kFlagSeen);
    EXPECT_EQ(ToldFlags(&connection.selection.told, 1196), (int)kFlagFlagged);
    EXPECT_EQ(ToldUid(&connection.selection.told, 1200), image.records[1199].uid);
}

TEST(LineBatchTest, DecimalsAreWrittenWhole) {
    const struct {
        uint32_t value;
        const char *text;
    } cases[] = {{0, "0"},         {7, "7"},         {10, "10"},           {99, "99"},
                 {100, "100"},     {1009, "1009"},   {65536, "65536"},     {4294967295u, "4294967295"}};
    for (const auto &c : cases) {
        char out[16];
        // The filler shows where writing stopped: PutDecimal returns the number of digits and adds
        // no terminator, so the byte after the last digit must still be '#'.
        memset(out, '#', sizeof out);
        size_t n = PutDecimal(out, c.value);
        EXPECT_EQ(std::string(out, n), c.text);
        EXPECT_EQ(out[n], '#') << c.text;
    }
}

TEST_F(ChangeReportTest, NewMailIsAnnouncedBehindWaitingRemovalsAndTheRemovalsAreToldAtTheirTurn) {
    Select(Message() + Message() + Message());
    // Another session removed messages 1 and 3, and new mail was indexed behind them.
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    IndexRecord added = image.records[2];
    // The client still counts three messages, while the index now holds old message 2 and the new
    // one. Numbers, count and last UID are brought into line by hand so that the file is a valid
    // index; the fresh UID is what marks the second record as new mail.
    image.records = {image.records[1], added};
    image.records[0].number = 1;
    image.records[1].number = 2;
    image.records[1].uid = ++image.header.lastUid;
    image.header.count = 2;
    WriteIndexImage(connection.selection.indexPath, image);

    // Removals renumber messages, so they wait for ReportRemovedMessages. Until then the client's
    // count includes the removed ones: 3 held plus 1 new gives 4 EXISTS, although the index has 2.
    EXPECT_EQ(ReportMailboxChanges(&connection), kRemovalsPending);
    EXPECT_EQ(Received(), "* 4 EXISTS\r\n");
    EXPECT_EQ(ReportRemovedMessages(&connection), 1);
    // Removals are told from the highest number down. Telling 1 first would turn the client's
    // message 3 into 2, and "3 EXPUNGE" would then name the wrong message.
    EXPECT_EQ(Received(), "* 3 EXPUNGE\r\n* 1 EXPUNGE\r\n");
    EXPECT_EQ(connection.selection.messageCount, 2);
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");
}

TEST_F(ChangeReportTest, AQuietIndexLeftAloneStaysQuietAndEveryChangeIsStillSeen) {
    Select(Message("Status: R\r\n") + Message("Status: R\r\n"));
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");
    // Settled: the quiet report may now be remembered.
    SleepMs(150);
    // Two rounds, because the first quiet report after the pause may store its outcome and the
    // second may rely on it.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ReportMailboxChanges(&connection), 1);
        EXPECT_EQ(Received(), "");
    }
    // A told table changed by hand, the index untouched: the message is told again.
    SetToldFlags(&connection.selection.told, 1, 0);
    // A remembered quiet report must not hide this: the index file is unchanged, but what the
    // client was told no longer matches it.
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "* 1 FETCH (UID 2 FLAGS (\\SEEN))\r\n");

    SleepMs(150);
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");
    // Another writer at once after the quiet report, then again within the clock's tick.
    for (uint32_t flags : {kFlagSeen | kFlagFlagged, kFlagSeen | kFlagDeleted}) {
        // The rewritten index keeps its size, and two quick writes can carry the same file time,
        // so neither is enough to prove that nothing changed. The flags differ in the two rounds,
        // so each write owes the client a line.
        IndexImage image = ReadIndexImage(connection.selection.indexPath);
        image.records[1].flags = flags;
        WriteIndexImage(connection.selection.indexPath, image);
        EXPECT_EQ(ReportMailboxChanges(&connection), 1);
        // Only the start of the line is compared, since the flags differ between the rounds.
        EXPECT_NE(Received().find("* 2 FETCH (UID 3 FLAGS ("), std::string::npos);
    }
}

// The order of the names is fixed and does not follow the order in which flags are combined. 0x3F
// sets the six named flags; 0x40 has no name and is left out without a trace.
TEST_F(ChangeReportTest, FormatFlagListNamesTheFlagsInItsOrder) {
    const struct {
        uint32_t flags;
        const char *text;
    } cases[] = {
        {0, "FLAGS ()"},
        {kFlagSeen, "FLAGS (\\SEEN)"},
        {0x3F, "FLAGS (\\ANSWERED \\FLAGGED \\DELETED \\SEEN \\DRAFT \\ATTACHED)"},
        {kFlagDraft | kFlagAnswered | 0x40, "FLAGS (\\ANSWERED \\DRAFT)"},
    };
    for (const auto &c : cases) {
        IndexRecord record{};
        record.flags = c.flags;
        ASSERT_TRUE(FormatFlagList(&connection, &record));
        EXPECT_EQ(Received(), c.text);
    }
}

// FlagSpelling 1 reaches the flag lists of change reports and TellFlagList,
// the protocol trace's path included; \ATTACHED has no other spelling.
TEST_F(ChangeReportTest, FlagListsSpellTheNamesAsTheSettingSays) {
    Select(Message("Status: R\r\n") + Message("Status: R\r\n"));
    EXPECT_EQ(ReportMailboxChanges(&connection), 1);
    EXPECT_EQ(Received(), "");
    serverSettings.flagSpelling = kFlagSpellingRfc;
    for (int trace : {0, 1}) {
        SCOPED_TRACE(trace);
        protocolTrace = trace;
        IndexImage image = ReadIndexImage(connection.selection.indexPath);
        // The flags differ from the previous round's, otherwise there would be nothing to tell
        // with the trace on. The traced round sets all six, so each name's spelling is checked
        // there.
        image.records[1].flags = trace ? 0x3Fu : (uint32_t)(kFlagSeen | kFlagAnswered);
        WriteIndexImage(connection.selection.indexPath, image);
        EXPECT_EQ(ReportMailboxChanges(&connection), 1);
        EXPECT_EQ(Received(), trace ? "* 2 FETCH (UID 3 FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft "
                                      "\\ATTACHED))\r\n"
                                    : "* 2 FETCH (UID 3 FLAGS (\\Answered \\Seen))\r\n");
    }
    // The trace switch and the spelling are process-wide, so both are put back for the tests that
    // run after this one.
    protocolTrace = 0;
    IndexRecord record{};
    record.number = 1;
    record.uid = 1;
    record.flags = kFlagDraft | kFlagFlagged;
    ASSERT_TRUE(TellFlagList(&connection, &record));
    // The list was already formatted by TellFlagList, so restoring the setting before reading the
    // output does not alter the expected spelling.
    serverSettings.flagSpelling = kFlagSpellingCapitals;
    EXPECT_EQ(Received(), "FLAGS (\\Flagged \\Draft)");
}

}  // namespace
