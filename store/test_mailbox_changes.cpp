#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/system.h"
#include "store/expunge.h"
#include "store/index_append.h"
#include "store/index_sync.h"
#include "store/mailbox_changes.h"
#include "store/mailbox_file.h"
#include "store/test_store_support.h"
#include "store/uid_index.h"

namespace {

class MailboxChangesTest : public StoreTest {
protected:
    // Three read messages, synchronised and told, none of them recent.
    void SelectThree() {
        ClearToldTable(&selection.told);
        selection.messageCount = 0;
        selection.mailboxSize = 0;
        WriteFileBytes(selection.mailboxPath, Message("Status: R\r\n") + Message("Status: R\r\n") +
                                                  Message("Status: R\r\n"));
        PathDelete(selection.indexPath);
        ASSERT_TRUE(SyncUidIndex(&selection));
        IndexImage image = ReadIndexImage(selection.indexPath);
        uint32_t now = IndexTimeNow();
        for (IndexRecord &r : image.records) r.internalDate = now - 100;
        image.header.accessTime = now - 50;
        WriteIndexImage(selection.indexPath, image);
    }
    uint32_t Validity() {
        FileHandle file = FileOpen(selection.indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
        uint32_t validity = IndexUidValidity(file);
        FileClose(file);
        return validity;
    }
};

// What another session or program did to the index or file.
void FlagElsewhere(Selection *selection) {
    IndexImage image = ReadIndexImage(selection->indexPath);
    image.records[1].flags |= kFlagFlagged;
    WriteIndexImage(selection->indexPath, image);
}
void DeliverElsewhere(Selection *selection) { AppendFileBytes(selection->mailboxPath, Message()); }
// Another session appends and brings the index up to date at once.
void DeliverAndIndexElsewhere(Selection *selection) {
    DeliverElsewhere(selection);
    std::unique_ptr<Selection> other = SelectionOfSameFiles(selection);
    ASSERT_TRUE(other && SyncUidIndex(other.get()));
}
// Message 2 leaves the index; optionally a message indexed after the others.
void RemoveSecond(Selection *selection, int withNewMail) {
    IndexImage image = ReadIndexImage(selection->indexPath);
    IndexRecord added = image.records.back();
    image.records.erase(image.records.begin() + 1);
    if (withNewMail) {
        added.uid = image.header.lastUid + 1;
        added.flags = 0;
        image.header.lastUid = added.uid;
        image.records.push_back(added);
    }
    for (size_t i = 0; i < image.records.size(); i++) image.records[i].number = (uint32_t)i + 1;
    image.header.count = (uint32_t)image.records.size();
    WriteIndexImage(selection->indexPath, image);
}
void RemoveElsewhere(Selection *selection) { RemoveSecond(selection, 0); }
void RemoveAndDeliverElsewhere(Selection *selection) { RemoveSecond(selection, 1); }
// Another program rewrites the file without its second message.
void RewriteElsewhere(Selection *selection) {
    WriteFileBytes(selection->mailboxPath, Message("Status: R\r\n") + Message("Status: RO\r\nX-Kept: 3\r\n"));
}

// Another program rewrites the file with a longer first message and delivers
// one more: the file grew, but its messages moved.
void RewriteLongerElsewhere(Selection *selection) {
    WriteFileBytes(selection->mailboxPath, Message("Status: R\r\nX-Longer: a header more\r\n") +
                                               Message("Status: R\r\n") + Message("Status: R\r\n") + Message());
}

TEST_F(MailboxChangesTest, ChangesMadeElsewhereAreFoundOnceAndTheViewFollows) {
    struct Flag {
        uint32_t number;
        uint32_t uidAt;  // the index record (from 0) whose UID it carries
        uint32_t flags;
    };
    const struct Case {
        const char *name;
        void (*elsewhere)(Selection *);
        int removalsPending;
        int countChanged;
        uint32_t count;
        std::vector<Flag> flags;
        int statusChanged;
        uint32_t recent, unseen, firstUnseen;
        int messageCount;  // as the client holds them afterwards
        uint32_t nextCount;  // the count the next look finds; 0: none
    } cases[] = {
        {"flag changed", FlagElsewhere, 0, 0, 0, {{2, 1, kFlagSeen | kFlagFlagged}}, 0, 0, 0, 0, 3, 0},
        // New mail is told by the count; the client fetches its flags.
        {"new mail", DeliverElsewhere, 0, 1, 4, {}, 1, 1, 1, 4, 4, 0},
        {"new mail indexed elsewhere", DeliverAndIndexElsewhere, 0, 1, 4, {}, 1, 1, 1, 4, 4, 0},
        {"removal", RemoveElsewhere, 1, 0, 0, {}, 0, 0, 0, 0, 3, 0},
        // The new message is numbered after the three the client still holds.
        {"removal and new mail", RemoveAndDeliverElsewhere, 1, 1, 4, {}, 0, 0, 0, 0, 4, 0},
        // The synchronisation gave the two kept messages new UIDs: the next
        // look finds them as new mail after the three held.
        {"rewrite", RewriteElsewhere, 1, 0, 0, {}, 0, 0, 0, 0, 3, 5},
        {"rewrite to a longer file", RewriteLongerElsewhere, 1, 0, 0, {}, 0, 0, 0, 0, 3, 7},
    };
    // Looked at at once, and after the index settled: then a report that finds
    // nothing is remembered, and new mail behind it is read alone. Both give
    // the same answers.
    for (int settled = 0; settled <= 1; settled++)
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (settled ? ", index settled" : ""));
        SelectThree();
        if (settled) SleepMs(150);
        MailboxChanges changes;
        ASSERT_EQ(FindMailboxChanges(&selection, &changes), 1);
        EXPECT_TRUE(changes.flags.empty() && !changes.countChanged && !changes.removalsPending);

        c.elsewhere(&selection);
        ASSERT_EQ(FindMailboxChanges(&selection, &changes), 1);
        IndexImage image = ReadIndexImage(selection.indexPath);
        EXPECT_TRUE(changes.removed.empty());
        EXPECT_EQ(changes.removalsPending, c.removalsPending);
        EXPECT_EQ(changes.countChanged, c.countChanged);
        EXPECT_EQ(changes.count, c.count);
        ASSERT_EQ(changes.flags.size(), c.flags.size());
        for (size_t i = 0; i < c.flags.size(); i++) {
            const FlagChange &found = changes.flags[i];
            EXPECT_EQ(found.number, c.flags[i].number);
            EXPECT_EQ(found.uid, image.records[c.flags[i].uidAt].uid);
            EXPECT_EQ(found.flags, c.flags[i].flags);
            EXPECT_EQ(ToldUid(&selection.told, found.number), found.uid);
            EXPECT_EQ(ToldFlags(&selection.told, found.number), (int)found.flags);
        }
        EXPECT_EQ(changes.statusChanged, c.statusChanged);
        EXPECT_EQ(changes.recent, c.recent);
        EXPECT_EQ(changes.unseen, c.unseen);
        EXPECT_EQ(changes.firstUnseen, c.firstUnseen);
        EXPECT_EQ(changes.uidValidity, c.statusChanged ? Validity() : 0u);
        EXPECT_EQ(selection.messageCount, c.messageCount);
        if (c.countChanged && c.removalsPending) {
            EXPECT_EQ(ToldUid(&selection.told, 4), image.header.lastUid);
        }

        // Told once: the next look finds nothing told before, and removals still waiting.
        ASSERT_EQ(FindMailboxChanges(&selection, &changes), 1);
        EXPECT_EQ(changes.removalsPending, c.removalsPending);
        EXPECT_EQ(changes.countChanged, c.nextCount != 0);
        EXPECT_EQ(changes.count, c.nextCount);
        EXPECT_TRUE(changes.flags.empty());
        EXPECT_EQ(selection.messageCount, c.nextCount ? (int)c.nextCount : c.messageCount);
    }
}

// A message told without flags is told so once, however often the mailbox grows.
TEST_F(MailboxChangesTest, AMessageWithoutFlagsIsToldOnce) {
    SelectThree();
    MailboxChanges changes;
    ASSERT_EQ(FindMailboxChanges(&selection, &changes), 1);
    IndexImage image = ReadIndexImage(selection.indexPath);
    image.records[0].flags = 0;
    WriteIndexImage(selection.indexPath, image);
    DeliverElsewhere(&selection);
    ASSERT_EQ(FindMailboxChanges(&selection, &changes), 1);
    ASSERT_EQ(changes.flags.size(), 1u);
    EXPECT_EQ(changes.flags[0].number, 1u);
    EXPECT_EQ(changes.flags[0].flags, 0u);
    EXPECT_EQ(changes.count, 4u);

    for (uint32_t count = 5; count <= 6; count++) {
        DeliverElsewhere(&selection);
        ASSERT_EQ(FindMailboxChanges(&selection, &changes), 1);
        EXPECT_EQ(changes.count, count);
        EXPECT_TRUE(changes.flags.empty()) << changes.flags.size() << " messages told again at " << count;
    }
}

TEST_F(MailboxChangesTest, RemovalsAreFoundFromTheEndAndTheViewClosesUp) {
    struct Case {
        std::vector<uint32_t> indexUids;  // in file order
        std::vector<uint32_t> toldUids;   // by message number
        std::vector<uint32_t> removed;
        std::vector<uint32_t> toldAfter;
    } cases[] = {
        {{11, 13, 14}, {11, 12, 13, 14}, {2}, {11, 13, 14}},
        {{12}, {11, 12, 13, 14}, {4, 3, 1}, {12}},
        {{14, 11}, {11, 12, 13, 14}, {3, 2}, {11, 14}},  // records out of UID order
        {{11, 13}, {13, 11, 14}, {3}, {13, 11}},         // told UIDs out of order
        {{11, 12}, {11, 12}, {}, {11, 12}},
    };
    for (const Case &c : cases) {
        SelectThree();
        IndexImage image = ReadIndexImage(selection.indexPath);
        IndexRecord model = image.records[0];
        image.records.clear();
        for (uint32_t uid : c.indexUids) {
            model.number = (uint32_t)image.records.size() + 1;
            model.uid = uid;
            image.records.push_back(model);
        }
        image.header.count = (uint32_t)image.records.size();
        WriteIndexImage(selection.indexPath, image);
        ForgetToldFrom(&selection.told, 1);
        for (size_t n = 0; n < c.toldUids.size(); n++) SetTold(&selection.told, (uint32_t)n + 1, c.toldUids[n], 1);
        selection.messageCount = (int)c.toldUids.size();
        MailboxChanges changes;
        ASSERT_EQ(FindRemovedMessages(&selection, &changes), 1);
        EXPECT_EQ(changes.removed, c.removed);
        EXPECT_TRUE(changes.flags.empty() && !changes.countChanged && !changes.statusChanged);
        ASSERT_EQ(selection.messageCount, (int)c.toldAfter.size());
        for (size_t n = 0; n < c.toldAfter.size(); n++)
            EXPECT_EQ(ToldUid(&selection.told, (uint32_t)n + 1), c.toldAfter[n]);
        EXPECT_EQ(ToldUid(&selection.told, (uint32_t)c.toldAfter.size() + 1), 0u);
    }
}

TEST_F(MailboxChangesTest, AnIndexThatCannotBeReadGivesNothing) {
    SelectThree();
    setenv("ORVEX_TIME_SCALE", "1000", 1);
    WriteFileBytes(selection.indexPath, std::string(31, '\0'));  // a short header
    MailboxChanges changes;
    EXPECT_EQ(FindMailboxChanges(&selection, &changes), 0);
    EXPECT_EQ(FindRemovedMessages(&selection, &changes), 0);
}

// A writer adds its record before the header that counts it: a report that
// reads between the two finds no message past the count.
TEST_F(MailboxChangesTest, ARecordThatNoHeaderCountsYetIsNoMessage) {
    SelectThree();
    MailboxChanges changes;
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    ASSERT_TRUE(changes.flags.empty());
    IndexImage image = ReadIndexImage(selection.indexPath);
    IndexRecord added = image.records.back();
    added.number = 4;
    added.uid = image.header.lastUid + 1;
    added.flags = kFlagFlagged;
    image.records.push_back(added);
    WriteIndexImage(selection.indexPath, image);  // the header still counts three
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    EXPECT_TRUE(changes.flags.empty());
    EXPECT_EQ(selection.messageCount, 3);
    EXPECT_EQ(ToldUid(&selection.told, 4), 0u);
}

// Removals and new mail elsewhere that leave the file as long as it was:
// its length is no sign that the index describes it.
TEST_F(MailboxChangesTest, AFileBackToItsOldSizeIsStillSynchronised) {
    SelectThree();
    MailboxChanges changes;
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    ASSERT_EQ(selection.mailboxSize, (int)(3 * Message("Status: R\r\n").size()));
    // Another session expunges message 2; a delivery brings one as long.
    Selection other;
    AimSelection(&other, selection.mailDirectory, selection.mailboxPath, selection.indexPath, "");
    ASSERT_TRUE(SyncUidIndex(&other));
    IndexImage image = ReadIndexImage(selection.indexPath);
    image.records[1].flags |= kFlagDeleted;
    WriteIndexImage(selection.indexPath, image);
    other.mailboxSize = 0;
    ASSERT_TRUE(SyncUidIndex(&other));
    std::vector<uint32_t> expunged;
    ASSERT_EQ(ExpungeMailbox(&other, &expunged), kExpungeDone);
    AppendFileBytes(selection.mailboxPath, Message("Status: R\r\n"));
    ASSERT_EQ(MailboxFileSize(selection.mailboxPath), (unsigned)selection.mailboxSize);

    ASSERT_TRUE(FindRemovedMessages(&selection, &changes));
    EXPECT_EQ(changes.removed, (std::vector<uint32_t>{2}));
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    EXPECT_TRUE(changes.countChanged);
    EXPECT_EQ(changes.count, 3u);
    EXPECT_EQ(selection.messageCount, 3);
}

}  // namespace

namespace {

// What an APPEND of this thread does to the selected mailbox: one message at
// the end of the file, its record added behind the header, and the note of
// the index's identity around that write.
void AppendOwn(Selection *selection, uint32_t flags) {
    uint32_t start = MailboxFileSize(selection->mailboxPath);
    AppendFileBytes(selection->mailboxPath, Message());
    FileHandle index = FileOpen(selection->indexPath, kAccessReadWrite, kShareRead, kOpenExisting);
    ASSERT_NE(index, kInvalidFile);
    IndexHeader header;
    ASSERT_TRUE(ReadIndexHeader(index, &header));
    IndexHeader updated = header;
    updated.count++;
    updated.lastUid++;
    updated.coveredSize = MailboxFileSize(selection->mailboxPath);
    IndexRecord record{};
    record.number = updated.count;
    record.offset = start;
    record.uid = updated.lastUid;
    record.internalDate = IndexTimeNow();
    record.lineCount = 5;
    record.flags = flags;
    FileIdentity before{}, after{};
    ASSERT_TRUE(FileGetIdentity(index, &before));
    ASSERT_EQ(AddIndexRecords(index, &header, &updated, &record, 1), 1);
    ASSERT_TRUE(FileGetIdentity(index, &after));
    NoteOwnIndexAppend(selection->indexPath, &before, &after, &updated, &record);
    FileClose(index);
}

}  // namespace

// The report after the view's own APPEND tells what a full report would, from
// the new record alone; any other report reads every record again, so that
// a flag changed elsewhere meanwhile is still told.
TEST_F(MailboxChangesTest, TheReportAfterAnOwnAppendReadsOnlyItsRecord) {
    SelectThree();
    MailboxChanges changes;
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    struct Step {
        uint32_t flags;
        uint32_t count, recent, unseen, firstUnseen;
    } steps[] = {
        {kFlagSeen, 4, 1, 0, 4},  // nothing unseen: the first unseen is the count
        {0, 5, 2, 1, 5},
        {kFlagSeen, 6, 3, 1, 5},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.count);
        AppendOwn(&selection, step.flags);
        uint64_t reads = WholeIndexReads();
        ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
        EXPECT_EQ(WholeIndexReads(), reads);
        EXPECT_TRUE(changes.countChanged);
        EXPECT_EQ(changes.count, step.count);
        EXPECT_TRUE(changes.statusChanged);
        EXPECT_EQ(changes.recent, step.recent);
        EXPECT_EQ(changes.unseen, step.unseen);
        EXPECT_EQ(changes.firstUnseen, step.firstUnseen);
        EXPECT_EQ(changes.uidValidity, Validity());
        EXPECT_TRUE(changes.flags.empty());
        EXPECT_EQ(selection.messageCount, (int)step.count);
        EXPECT_EQ(ToldAt(&selection.told, step.count).uid, ToldAt(&selection.told, step.count - 1).uid + 1);
    }
    // The entry the APPENDs left serves no other report: it reads every record.
    uint64_t before = WholeIndexReads();
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    EXPECT_GT(WholeIndexReads(), before);
    EXPECT_FALSE(changes.countChanged);
    // A full report of the same state agrees with the last one.
    std::unique_ptr<Selection> fresh = SelectionOfSameFiles(&selection);
    ASSERT_TRUE(fresh);
    fresh->messageCount = 3;
    fresh->mailboxSize = 0;
    MailboxChanges full;
    ASSERT_TRUE(FindMailboxChanges(fresh.get(), &full));
    EXPECT_EQ(full.count, steps[2].count);
    EXPECT_EQ(full.recent, steps[2].recent);
    EXPECT_EQ(full.unseen, steps[2].unseen);
    EXPECT_EQ(full.firstUnseen, steps[2].firstUnseen);

    FlagElsewhere(&selection);
    uint64_t reads = WholeIndexReads();
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    EXPECT_GT(WholeIndexReads(), reads);
    ASSERT_EQ(changes.flags.size(), 1u);
    EXPECT_EQ(changes.flags[0].number, 2u);
}

// A report that found nothing stands while the view's own table is as it
// was, whatever another selection's table (a writer's scratch one) does.
TEST_F(MailboxChangesTest, AnotherTablesChangeLeavesTheQuietReportStanding) {
    SelectThree();
    SleepMs(150);  // the index settles: a quiet report is remembered only then
    MailboxChanges changes;
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    std::unique_ptr<Selection> scratch = SelectionOfSameFiles(&selection);
    ASSERT_TRUE(scratch);
    SetTold(&scratch->told, 1, 7, 0);
    uint64_t reads = WholeIndexReads();
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    EXPECT_EQ(WholeIndexReads(), reads);
    // The view's own table moving sends the next report to the records.
    SetTold(&selection.told, 1, ToldAt(&selection.told, 1).uid, ToldAt(&selection.told, 1).flags);
    ASSERT_TRUE(FindMailboxChanges(&selection, &changes));
    EXPECT_GT(WholeIndexReads(), reads);
    EXPECT_TRUE(changes.flags.empty());
}
