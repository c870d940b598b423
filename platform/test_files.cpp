/*
 * Exercises the file calls against a real directory tree, from open dispositions, seeks and name
 * lookup to times, moves, listings, injected faults, links and locks. Each fixture test owns one
 * folder, emptied before it runs, and reaches it two ways: by a Windows path given to the calls
 * under test, and by the native path for checks with plain system calls. A failed call shows in
 * its return value and its reason in the last error code, so that code is read before another call
 * can replace it. Armed faults belong to no handle and outlast the test body, so teardown clears
 * them.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/path_links.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_root.h"

namespace {

// Each test works in its own folder C:\<test name>, also known by its native path.
class FilesTest : public ::testing::Test {
protected:
    std::string win;     // "C:\Name"
    std::string native;  // $ORVEX_ROOT/drive_c/Name
    void SetUp() override {
        // The running test's name becomes the folder name, so tests in this fixture share no
        // files, and a renamed test simply moves to a new folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        win = "C:\\" + name;
        native = std::string(MachineRoot()) + "/drive_c/" + name;
        MakeTestTree(std::string(MachineRoot()) + "/drive_c", {});
        // FTW_DEPTH hands over a folder after its contents, which removal needs, and FTW_PHYS
        // keeps the walk from passing through symbolic links such as those
        // GuardedTreeFollowsNoLink leaves behind. On a first run there is nothing to walk, so the
        // result is not looked at.
        nftw(native.c_str(), RemoveTestEntry, 16, FTW_DEPTH | FTW_PHYS);  // a repeated run starts afresh
        MakeTestTree(native, {});
    }
    // A failed ASSERT leaves the test body at once and skips its own FaultClear. TearDown still
    // runs, so an armed fault cannot reach the next test.
    void TearDown() override { FaultClear(); }
    std::string W(const char *name) const { return win + "\\" + name; }

    // With the default disposition an existing file is emptied and rewritten in place, so it keeps
    // its creation time. Callers that need a fresh file pass kCreateNew, which makes the call
    // return 0 if the name is taken.
    int WriteText(const std::string &path, const std::string &text, uint32_t disposition = kCreateAlways) {
        FileHandle file = FileOpen(path.c_str(), kAccessWrite, kShareNone, disposition);
        if (file == kInvalidFile) return 0;
        uint32_t put = 0;
        int ok = FileWrite(file, text.data(), (uint32_t)text.size(), &put);
        FileClose(file);
        return ok;
    }
    // A failed open comes back as text such as "<error 2>", so a comparison with the expected
    // content fails and shows the code. One read of at most 4096 bytes is made, which bounds the
    // content tests can compare.
    std::string ReadText(const std::string &path) {
        FileHandle file = FileOpen(path.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
        if (file == kInvalidFile) return "<error " + std::to_string(GetLastErrorCode()) + ">";
        char buffer[4096];
        uint32_t got = 0;
        FileRead(file, buffer, sizeof buffer, &got);
        FileClose(file);
        return std::string(buffer, got);
    }
    // Goes round the calls under test and reads the folder with readdir, so names appear in the
    // case stored on disk. readdir promises no order, hence the sort, which is by byte: capitals
    // come before small letters. Names starting with a dot are left out, and a folder that cannot
    // be opened gives an empty list.
    std::vector<std::string> NativeNames() {
        std::vector<std::string> names;
        DIR *dir = opendir(native.c_str());
        while (struct dirent *entry = dir ? readdir(dir) : nullptr)
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        if (dir) closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }
    // EXPECT is used because ASSERT only works in functions returning void. After a failure the
    // test goes on with whatever time is in the variable, 0 if the call set nothing.
    FileTime CreationOf(const std::string &path) {
        FileTime creation = 0, lastWrite = 0;
        EXPECT_TRUE(PathGetTimes(path.c_str(), &creation, &lastWrite)) << path;
        return creation;
    }
};

}  // namespace

// Each row runs one disposition against a missing or an existing file. The existing one holds the
// five bytes of "hello", so a size of 5 means the content was kept and 0 that it was emptied.
// kCreateAlways and kOpenAlways succeed on an existing file and still leave kErrorAlreadyExists,
// so the error code alone does not tell failure.
TEST_F(FilesTest, DispositionsOnMissingAndExistingFiles) {
    struct Case {
        uint32_t disposition;
        int exists;
        int opens;
        uint32_t error;  // the last error afterwards
        int64_t size;    // after the open; -1 when it failed
    } cases[] = {
        {kCreateNew, 0, 1, kErrorSuccess, 0},
        {kCreateNew, 1, 0, kErrorFileExists, -1},
        {kCreateAlways, 0, 1, kErrorSuccess, 0},
        {kCreateAlways, 1, 1, kErrorAlreadyExists, 0},
        {kOpenExisting, 0, 0, kErrorFileNotFound, -1},
        {kOpenExisting, 1, 1, kErrorSuccess, 5},
        {kOpenAlways, 0, 1, kErrorSuccess, 0},
        {kOpenAlways, 1, 1, kErrorAlreadyExists, 5},
        {kTruncateExisting, 0, 0, kErrorFileNotFound, -1},
        {kTruncateExisting, 1, 1, kErrorSuccess, 0},
    };
    for (const Case &c : cases) {
        std::string path = W("target");
        // All rows use the same name, so the file of the row before must go first. In the first
        // row there is nothing to delete, and the failure is ignored.
        PathDelete(path.c_str());
        if (c.exists) {
            ASSERT_TRUE(WriteText(path, "hello"));
        }
        // No row expects this value. An open that succeeds without setting the code would leave it
        // in place and fail the check, so kErrorSuccess has to be written by the open itself.
        SetLastErrorCode(12345);
        FileHandle file = FileOpen(path.c_str(), kAccessReadWrite, kShareNone, c.disposition);
        SCOPED_TRACE("disposition " + std::to_string(c.disposition) + " exists " + std::to_string(c.exists));
        EXPECT_EQ(file != kInvalidFile, c.opens);
        EXPECT_EQ(GetLastErrorCode(), c.error);
        if (file != kInvalidFile) {
            EXPECT_EQ(FileSize(file), c.size);
            FileClose(file);
        }
    }
    // A missing folder is told apart from a missing file.
    EXPECT_EQ(FileOpen(W("nowhere\\x").c_str(), kAccessRead, kShareRead, kOpenExisting), kInvalidFile);
    EXPECT_EQ(GetLastErrorCode(), kErrorPathNotFound);
    // Creating does not make missing parent folders: the error names the path, just as for
    // opening.
    EXPECT_EQ(FileOpen(W("nowhere\\x").c_str(), kAccessWrite, kShareRead, kCreateNew), kInvalidFile);
    EXPECT_EQ(GetLastErrorCode(), kErrorPathNotFound);
    // A folder is not a file.
    EXPECT_EQ(FileOpen(win.c_str(), kAccessRead, kShareRead, kOpenExisting), kInvalidFile);
    EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
}

TEST_F(FilesTest, ReadWriteSeekEndAndHandleAccess) {
    FileHandle file = FileOpen(W("data").c_str(), kAccessReadWrite, kShareNone, kCreateNew);
    ASSERT_NE(file, kInvalidFile);
    uint32_t n = 0;
    ASSERT_TRUE(FileWrite(file, "0123456789", 10, &n));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(FileSeek(file, 4, kSeekBegin), 4);
    // The end is set at the current position, so the seek to 4 decides the new size: "0123456789"
    // becomes "0123".
    ASSERT_TRUE(FileSetEnd(file));
    EXPECT_EQ(FileSize(file), 4);
    // Two back from the end at 4 is position 2. The next read asks for 16 bytes, gets the "23"
    // that is left and stops at 4.
    EXPECT_EQ(FileSeek(file, -2, kSeekEnd), 2);
    char buffer[16];
    ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &n));
    EXPECT_EQ(std::string(buffer, n), "23");
    // Reading at the end is a success with a count of 0, not an error, so readers must look at the
    // count to know when to stop.
    ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);  // end of file
    // A position before the start is refused with -1, so callers have to test for it before using
    // the result as an offset.
    EXPECT_EQ(FileSeek(file, -1, kSeekBegin), -1);
    EXPECT_TRUE(FileFlush(file));
    ASSERT_TRUE(FileClose(file));
    // The second close must be refused as an invalid handle. Nothing is opened in between, so the
    // old value cannot have been given to another file.
    EXPECT_FALSE(FileClose(file));
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidHandle);

    FileHandle reader = FileOpen(W("data").c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    ASSERT_NE(reader, kInvalidFile);
    // The file itself may be written; the refusal comes from the access this handle was opened
    // with. The writer below shows the same for reading.
    EXPECT_FALSE(FileWrite(reader, "x", 1, &n));
    EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
    EXPECT_FALSE(FileSetEnd(reader));
    FileHandle writer = FileOpen(W("data").c_str(), kAccessWrite, kShareReadWrite, kOpenExisting);
    ASSERT_NE(writer, kInvalidFile);
    EXPECT_FALSE(FileRead(writer, buffer, 1, &n));
    EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
    FileClose(writer);
    FileClose(reader);
    EXPECT_FALSE(FileRead(kInvalidFile, buffer, 1, &n));
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidHandle);
}

TEST_F(FilesTest, NamesInAnotherCaseFindTheFileAndNewNamesKeepTheirCase) {
    ASSERT_TRUE(WriteText(W("Inbox.MBX"), "mail"));
    std::string other = win;
    // The whole path is lowered, drive letter and folder included, so the lookups below must
    // ignore case in each part and not just in the file name.
    std::transform(other.begin(), other.end(), other.begin(), ::tolower);
    EXPECT_EQ(ReadText(other + "\\inbox.mbx"), "mail");
    EXPECT_TRUE(PathExists((other + "\\INBOX.mbx").c_str()));
    // Not a second file: the existing one, whatever the case.
    EXPECT_EQ(FileOpen((other + "\\INBOX.MBX").c_str(), kAccessWrite, kShareNone, kCreateNew), kInvalidFile);
    EXPECT_EQ(GetLastErrorCode(), kErrorFileExists);
    ASSERT_TRUE(WriteText(other + "\\NewBox.Mbx", "new"));
    // Read natively, this shows two things: the file written through the lowered folder path
    // landed in the same folder, and both names kept the case they were first given.
    EXPECT_EQ(NativeNames(), (std::vector<std::string>{"Inbox.MBX", "NewBox.Mbx"}));
}

// One file passes through all the stages, so their order matters: "born" is compared again at the
// end, after the time was replaced by "chosen" and the file deleted.
TEST_F(FilesTest, CreationTimeSurvivesRewritesAndSetsAndIsNewForANewFile) {
    std::string path = W("index");
    ASSERT_TRUE(WriteText(path, "first version", kCreateNew));
    FileTime born = CreationOf(path);
    EXPECT_NEAR((double)FileTimeToUnixSeconds(born), (double)time(nullptr), 5.0);
    // Lets the clock move on, so a rewrite that wrongly took a new creation time would differ from
    // "born".
    usleep(2000);

    // Rewrites in place: truncate and write, and a replacing open.
    FileHandle file = FileOpen(path.c_str(), kAccessReadWrite, kShareNone, kOpenExisting);
    ASSERT_NE(file, kInvalidFile);
    uint32_t n;
    // Setting the end at position 0 empties the file without replacing it, which is the first kind
    // of rewrite that must leave the creation time alone.
    FileSeek(file, 0, kSeekBegin);
    ASSERT_TRUE(FileSetEnd(file));
    ASSERT_TRUE(FileWrite(file, "second", 6, &n));
    // The set comes after the write, since writing updates the last write time. The value lies
    // years in the past, so a time taken from the clock could not pass for it.
    ASSERT_TRUE(FileSetLastWriteTime(file, FileTimeFromUnix(1000000000, 0)));
    FileTime creation = 0, lastWrite = 0;
    ASSERT_TRUE(FileGetTimes(file, &creation, &lastWrite));
    EXPECT_EQ(creation, born);
    EXPECT_EQ(lastWrite, FileTimeFromUnix(1000000000, 0));
    FileClose(file);
    ASSERT_TRUE(WriteText(path, "third", kCreateAlways));
    EXPECT_EQ(CreationOf(path), born);

    // A set time holds, by handle and by path.
    FileTime chosen = FileTimeFromUnix(946684800, 1234500);
    file = FileOpen(path.c_str(), kAccessWrite, kShareNone, kOpenExisting);
    ASSERT_TRUE(FileSetCreationTime(file, chosen));
    ASSERT_TRUE(FileGetTimes(file, &creation, nullptr));
    EXPECT_EQ(creation, chosen);
    // Writing after the set shows that neither the write nor the close brings the earlier creation
    // time back.
    ASSERT_TRUE(FileWrite(file, "x", 1, &n));
    FileClose(file);
    EXPECT_EQ(CreationOf(path), chosen);

    // The swap of a rewritten file: the replacement carries the old creation time.
    ASSERT_TRUE(WriteText(W("index.new"), "rewritten", kCreateNew));
    // The new file starts with a time of its own, so the match after the move can only come from
    // the explicit set, carried along by the move and not taken from the file it replaces.
    EXPECT_NE(CreationOf(W("index.new")), chosen);
    file = FileOpen(W("index.new").c_str(), kAccessWrite, kShareNone, kOpenExisting);
    ASSERT_TRUE(FileSetCreationTime(file, chosen));
    FileClose(file);
    ASSERT_TRUE(PathMoveReplace(W("index.new").c_str(), path.c_str()));
    EXPECT_EQ(CreationOf(path), chosen);
    EXPECT_EQ(ReadText(path), "rewritten");

    // Deleted and made again, it is a new file.
    ASSERT_TRUE(PathDelete(path.c_str()));
    ASSERT_TRUE(WriteText(path, "again", kCreateNew));
    // "chosen" lies before "born", so being later than "born" rules out both: the new file has
    // inherited neither time from the one deleted under its name.
    EXPECT_GT(CreationOf(path), born);
}

TEST_F(FilesTest, ReadOnlyAttributeRefusesWritesAndDeletes) {
    std::string path = W("locked");
    ASSERT_TRUE(WriteText(path, "keep"));
    uint32_t attributes = 0;
    ASSERT_TRUE(PathGetAttributes(path.c_str(), &attributes));
    EXPECT_EQ(attributes, (uint32_t)kAttributeNormal);
    ASSERT_TRUE(PathSetReadOnly(path.c_str(), 1));
    ASSERT_TRUE(PathGetAttributes(path.c_str(), &attributes));
    EXPECT_EQ(attributes, (uint32_t)kAttributeReadOnly);

    // These dispositions would otherwise open the existing file, and two of them would empty it.
    // The content check further down proves that nothing was cut before the refusal. kCreateNew is
    // left out, as it fails on an existing file anyway.
    for (uint32_t disposition : {kOpenExisting, kOpenAlways, kCreateAlways, kTruncateExisting}) {
        EXPECT_EQ(FileOpen(path.c_str(), kAccessWrite, kShareReadWrite, disposition), kInvalidFile);
        EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied) << disposition;
    }
    // On a POSIX system deleting a name, or renaming over it, asks for rights on the folder and
    // not on the file. The refusal therefore has to be made by the file calls themselves, here and
    // for the replacing move below.
    EXPECT_FALSE(PathDelete(path.c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
    ASSERT_TRUE(WriteText(W("other"), "new"));
    EXPECT_FALSE(PathMoveReplace(W("other").c_str(), path.c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
    EXPECT_FALSE(PathCopy(W("other").c_str(), path.c_str(), 0));
    EXPECT_EQ(ReadText(path), "keep");

    // Clearing the attribute is enough to make the file deletable again, and it has to happen
    // first.
    ASSERT_TRUE(PathSetReadOnly(path.c_str(), 0));
    EXPECT_TRUE(PathDelete(path.c_str()));
    EXPECT_FALSE(PathExists(path.c_str()));
    ASSERT_TRUE(PathGetAttributes(win.c_str(), &attributes));
    EXPECT_EQ(attributes, (uint32_t)kAttributeDirectory);
}

// The steps build on each other: "a" becomes "c", then "C", then replaces "b", which is afterwards
// the source of the copies. A step added in the middle changes what the later checks find.
TEST_F(FilesTest, MoveCopyAndFolders) {
    ASSERT_TRUE(WriteText(W("a"), "alpha"));
    ASSERT_TRUE(WriteText(W("b"), "beta"));
    // "B" finds the existing "b", so a plain move must refuse although no file has exactly that
    // name. Both contents are read back to show that the refusal changed nothing.
    EXPECT_FALSE(PathMove(W("a").c_str(), W("B").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorAlreadyExists);
    EXPECT_EQ(ReadText(W("a")), "alpha");
    EXPECT_EQ(ReadText(W("b")), "beta");
    ASSERT_TRUE(PathMove(W("a").c_str(), W("c").c_str()));
    EXPECT_FALSE(PathExists(W("a").c_str()));
    // The target name finds the source itself. That must not count as a name already taken, unlike
    // the move to "B" above.
    ASSERT_TRUE(PathMove(W("c").c_str(), W("C").c_str()));  // a change of case only
    ASSERT_TRUE(PathMoveReplace(W("C").c_str(), W("b").c_str()));
    EXPECT_EQ(ReadText(W("b")), "alpha");
    EXPECT_EQ(NativeNames(), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(PathMove(W("missing").c_str(), W("x").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorFileNotFound);

    FileTime sourceBorn = CreationOf(W("b"));
    FileTime sourceWritten = 0;
    // Either result pointer may be null when that time is not wanted.
    PathGetTimes(W("b").c_str(), nullptr, &sourceWritten);
    // Without the pause the copy could get the same creation time as its source, and the strict
    // comparison below would fail.
    usleep(2000);
    // The last argument 1 refuses an existing target and 0 overwrites it, as the two copies to
    // "COPY" show. A copy keeps the last write time of its source but gets a creation time of its
    // own.
    ASSERT_TRUE(PathCopy(W("b").c_str(), W("copy").c_str(), 1));
    EXPECT_EQ(ReadText(W("copy")), "alpha");
    FileTime copyBorn = 0, copyWritten = 0;
    ASSERT_TRUE(PathGetTimes(W("copy").c_str(), &copyBorn, &copyWritten));
    EXPECT_GT(copyBorn, sourceBorn);
    EXPECT_EQ(copyWritten, sourceWritten);
    // The source now differs from the copy, so the content shows whether the refused copy wrote
    // anything.
    ASSERT_TRUE(WriteText(W("b"), "changed"));
    EXPECT_FALSE(PathCopy(W("b").c_str(), W("COPY").c_str(), 1));
    EXPECT_EQ(GetLastErrorCode(), kErrorFileExists);
    EXPECT_EQ(ReadText(W("copy")), "alpha");
    ASSERT_TRUE(PathCopy(W("b").c_str(), W("COPY").c_str(), 0));
    EXPECT_EQ(ReadText(W("copy")), "changed");

    ASSERT_TRUE(DirCreate(W("Sub").c_str()));
    EXPECT_FALSE(DirCreate(W("sub").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorAlreadyExists);
    EXPECT_FALSE(DirCreate(W("no\\such").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorPathNotFound);
    ASSERT_TRUE(WriteText(W("sub\\inner"), "x"));
    // A folder must be empty before it can be removed. The next two checks keep the calls apart:
    // DirRemove refuses a file and PathDelete refuses a folder, each with its own code.
    EXPECT_FALSE(DirRemove(W("SUB").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorDirNotEmpty);
    EXPECT_FALSE(DirRemove(W("b").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorDirectory);
    EXPECT_FALSE(PathDelete(W("sub").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
    ASSERT_TRUE(PathDelete(W("sub\\inner").c_str()));
    EXPECT_TRUE(DirRemove(W("SUB").c_str()));
}

// A rename cannot cross file systems, so both moves here have to copy the data and delete the
// source. A copy would naturally get a new creation time, so the equal times show that the old one
// is carried over in both directions.
TEST_F(FilesTest, MovesBetweenFileSystemsCopyAndKeepTheCreationTime) {
    struct stat here, there;
    // Equal device numbers mean a single file system, where a plain rename would do and the test
    // would prove nothing.
    if (stat(native.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps runs at the same time apart. This is a native path, which the calls
    // take as well as Windows ones.
    std::string away = "/dev/shm/orvex-move-" + std::to_string(getpid());
    ASSERT_TRUE(WriteText(W("travel"), "payload", kCreateNew));
    FileTime born = CreationOf(W("travel"));
    ASSERT_TRUE(PathMove(W("travel").c_str(), away.c_str()));
    EXPECT_FALSE(PathExists(W("travel").c_str()));
    EXPECT_EQ(ReadText(away), "payload");
    EXPECT_EQ(CreationOf(away), born);
    ASSERT_TRUE(WriteText(W("home"), "old"));
    ASSERT_TRUE(PathMoveReplace(away.c_str(), W("home").c_str()));
    EXPECT_FALSE(PathExists(away.c_str()));
    EXPECT_EQ(ReadText(W("home")), "payload");
    EXPECT_EQ(CreationOf(W("home")), born);
    // Only the target is left: the source has gone, and the copying left no further visible name
    // behind.
    EXPECT_EQ(NativeNames(), (std::vector<std::string>{"home"}));
}

TEST_F(FilesTest, OverLongNamesAreRefused) {
    // 256 characters is one more than the 255 that common Linux file systems allow for a single
    // name.
    std::string longName = W(std::string(256, 'n').c_str());
    std::string longPath = win;
    while (longPath.size() < kMaxPath) longPath += "\\" + std::string(20, 'p');
    // The second path breaks only the limit on the whole: its parts have 20 characters each, added
    // until kMaxPath is reached. None of those folders exist, yet the error must be about length
    // and not a missing path, so length has to be judged first.
    for (const std::string &path : {longName, longPath}) {
        EXPECT_EQ(FileOpen(path.c_str(), kAccessWrite, kShareNone, kCreateAlways), kInvalidFile);
        EXPECT_EQ(GetLastErrorCode(), kErrorFilenameExcedRange);
        EXPECT_FALSE(DirCreate(path.c_str()));
        EXPECT_EQ(GetLastErrorCode(), kErrorFilenameExcedRange);
    }
    FindData entry;
    // Search patterns fall under the same length limit, although this one would match any name as
    // a wildcard.
    EXPECT_EQ(DirFindFirst(W(std::string(256, '*').c_str()).c_str(), &entry), kInvalidFind);
    EXPECT_EQ(GetLastErrorCode(), kErrorFilenameExcedRange);
}

// A trailing ".*" also matches a name without a dot, so "*.*" finds "README" and so does
// "readme.*". "?" stands for exactly one character, so "?ent.*" takes "Sent.mbx" but not
// "ent.mbx". The pattern must cover the whole name: "a*b*c" fails on "aXbYcZ" because of the last
// letter.
TEST(Wildcards, MatchAsOnNt) {
    struct Case {
        const char *pattern;
        const char *name;
        int matches;
    } cases[] = {
        {"*.*", "README", 1},      {"*.*", ".", 1},          {"*", "a.b.c", 1},
        {"*.mbx", "Inbox.MBX", 1}, {"*.mbx", "Inbox.mbxx", 0}, {"?ent.*", "Sent.mbx", 1},
        {"?ent.*", "ent.mbx", 0},  {"readme.*", "README", 1}, {"a*b*c", "aXbYbZc", 1},
        {"a*b*c", "aXbYcZ", 0},    {"", "", 1},              {"abc", "ab", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

TEST_F(FilesTest, ListingsMatchWithoutCaseAndIncludeTheDotEntries) {
    MakeTestTree(native, {"Inbox.mbx", "Sent.MBX", "notes.txt", "README", "Sub/"});
    ASSERT_TRUE(WriteText(W("notes.txt"), "12345"));
    // Collects the names of one search, or a single "<error N>" entry if it finds nothing to start
    // with, so both outcomes compare as lists. The first entry is already filled in by
    // DirFindFirst, hence the do loop. The checks on "Sub" and "notes.txt" run in each listing
    // that meets them.
    auto list = [&](const std::string &pattern) {
        std::vector<std::string> names;
        FindData entry;
        FindHandle find = DirFindFirst(pattern.c_str(), &entry);
        if (find == kInvalidFind) return std::vector<std::string>{"<error " + std::to_string(GetLastErrorCode()) + ">"};
        do {
            std::string name = entry.name;
            if (name == "Sub") {
                EXPECT_EQ(entry.attributes & kAttributeDirectory, (uint32_t)kAttributeDirectory);
            }
            if (name == "notes.txt") {
                EXPECT_EQ(entry.size, 5u);
                EXPECT_EQ(entry.attributes, (uint32_t)kAttributeNormal);
                EXPECT_NE(entry.creationTime, 0u);
            }
            names.push_back(name);
        } while (DirFindNext(find, &entry));
        // Zero from DirFindNext ends the list, and only this code tells a normal end from a
        // failure. It is read before DirFindClose, which might change it.
        EXPECT_EQ(GetLastErrorCode(), kErrorNoMoreFiles);
        EXPECT_TRUE(DirFindClose(find));
        return names;
    };
    typedef std::vector<std::string> Names;
    // The order is part of the check: the dot entries come first, then the names sorted without
    // regard to case. By bytes "README" would stand before "notes.txt".
    Names all = {".", "..", "Inbox.mbx", "notes.txt", "README", "Sent.MBX", "Sub"};
    EXPECT_EQ(list(W("*.*")), all);
    EXPECT_EQ(list(W("*")), all);
    EXPECT_EQ(list(native + "/*"), all);
    EXPECT_EQ(list(W("*.mbx")), (Names{"Inbox.mbx", "Sent.MBX"}));
    EXPECT_EQ(list(W("s*")), (Names{"Sent.MBX", "Sub"}));
    EXPECT_EQ(list(W("readme.*")), (Names{"README"}));
    EXPECT_EQ(list(W("INBOX.MBX")), (Names{"Inbox.mbx"}));
    // Code 2 is a folder with no matching name, and code 3 a folder that does not exist.
    EXPECT_EQ(list(W("*.zip")), (Names{"<error 2>"}));
    EXPECT_EQ(list(W("missing\\*.*")), (Names{"<error 3>"}));
}

// The counted fault point sees writes, flushes, moves, creates and deletes in
// the order they happen; the nth fails, once or from then on, and changes nothing.
TEST_F(FilesTest, CountedFaultPointFailsTheNthOperation) {
    // Kept outside the lambda, beside the step number, so the loop below can check why the first
    // failing step failed.
    uint32_t firstError = 0;
    // Runs seven operations in a fixed order: create, write, flush, move, make folder, remove
    // folder, delete. It goes on after a failure and returns the number of steps, so step n here
    // is the nth counted operation.
    auto steps = [&](uint32_t *failedAt_r) {
        *failedAt_r = 0;
        firstError = 0;
        uint32_t step = 0, n = 0;
        auto note = [&](int ok) {
            step++;
            // Only the first failure is recorded. An early one causes others: if the create fails,
            // the move has no source, and its error would hide the injected one.
            if (!ok && !*failedAt_r) {
                *failedAt_r = step;
                firstError = GetLastErrorCode();
            }
        };
        FileHandle file = FileOpen(W("counted").c_str(), kAccessWrite, kShareNone, kCreateAlways);
        note(file != kInvalidFile);
        note(file != kInvalidFile && FileWrite(file, "ab", 2, &n));
        note(file != kInvalidFile && FileFlush(file));
        if (file != kInvalidFile) FileClose(file);
        note(PathMove(W("counted").c_str(), W("moved").c_str()));
        note(DirCreate(W("folder").c_str()));
        note(DirRemove(W("folder").c_str()));
        note(PathDelete(W("moved").c_str()));
        return step;
    };
    uint32_t failedAt = 0;
    FaultStartCounting(kFaultAnyKind);
    ASSERT_EQ(steps(&failedAt), 7u);
    EXPECT_EQ(failedAt, 0u);
    EXPECT_EQ(FaultOperationCount(), 7u);
    // Reads, sizes and opens that cannot create are not counted.
    FaultStartCounting(kFaultMove | kFaultDelete);
    steps(&failedAt);
    // The move, the folder removal and the file deletion: removing a folder counts as a delete.
    EXPECT_EQ(FaultOperationCount(), 3u);

    for (uint32_t nth = 1; nth <= 7; nth++) {
        SCOPED_TRACE(nth);
        FaultSetNthOperation(kFaultAnyKind, nth, kErrorWriteFault, 0);
        steps(&failedAt);
        EXPECT_EQ(failedAt, nth);
        EXPECT_EQ(firstError, kErrorWriteFault);
        // Which names are left depends on the step that failed: at 4 "counted" stays, at 6
        // "folder", at 7 "moved". They have to go, or the next round would fail at a step where no
        // fault was set.
        FaultClear();
        PathDelete(W("counted").c_str());
        PathDelete(W("moved").c_str());
        DirRemove(W("folder").c_str());
    }
    // A move that fails leaves both names as they were.
    FaultSetNthOperation(kFaultMove, 1, 0, 0);
    // Only moves are counted here, so this create passes and the move below is the first. An error
    // given as 0 comes out as kErrorDiskFull.
    FileHandle file = FileOpen(W("kept").c_str(), kAccessWrite, kShareNone, kCreateNew);
    ASSERT_NE(file, kInvalidFile);
    FileClose(file);
    EXPECT_FALSE(PathMove(W("kept").c_str(), W("gone").c_str()));
    EXPECT_EQ(GetLastErrorCode(), kErrorDiskFull);
    EXPECT_TRUE(PathExists(W("kept").c_str()));
    EXPECT_FALSE(PathExists(W("gone").c_str()));
    // A filling disk: from the second write that grows a file on, every one
    // fails, as do creates; writes in place, flushes and moves go ahead.
    FaultSetNthOperation(kFaultAnyKind, 2, 0, 1);
    file = FileOpen(W("kept").c_str(), kAccessWrite, kShareNone, kOpenExisting);
    uint32_t n = 0;
    // Opening an existing file was not counted, so this write is operation 1 and passes. The next,
    // operation 2, is where the disk becomes full.
    EXPECT_TRUE(FileWrite(file, "a", 1, &n));
    EXPECT_FALSE(FileWrite(file, "b", 1, &n));
    EXPECT_EQ(GetLastErrorCode(), kErrorDiskFull);
    EXPECT_FALSE(FileWrite(file, "c", 1, &n));
    EXPECT_EQ(FileSeek(file, 0, kSeekBegin), 0);
    // The file holds one byte, so writing at position 0 replaces "a" without growing the file and
    // needs no space.
    EXPECT_TRUE(FileWrite(file, "z", 1, &n));
    EXPECT_TRUE(FileFlush(file));
    FileClose(file);
    EXPECT_TRUE(PathMove(W("kept").c_str(), W("moved").c_str()));
    EXPECT_EQ(FileOpen(W("new").c_str(), kAccessWrite, kShareNone, kCreateNew), kInvalidFile);
    // The writes of "a", "b" and "c" and the failed create make four. The write in place, the
    // flush and the move are not counted in this mode.
    EXPECT_EQ(FaultOperationCount(), 4u);
    FaultClear();
    EXPECT_EQ(ReadText(W("moved")), "z");
}

TEST_F(FilesTest, FaultPointsFailWritesAndFlushes) {
    FileHandle file = FileOpen(W("faulty").c_str(), kAccessReadWrite, kShareNone, kCreateNew);
    ASSERT_NE(file, kInvalidFile);
    uint32_t n = 0;
    // The number is how many writes still pass: two go through and the third fails whole, with a
    // count of 0. The size stays at 4.
    FaultSetWriteFailure(2, kErrorWriteFault);
    EXPECT_TRUE(FileWrite(file, "ab", 2, &n));
    EXPECT_TRUE(FileWrite(file, "cd", 2, &n));
    EXPECT_FALSE(FileWrite(file, "ef", 2, &n));
    EXPECT_EQ(GetLastErrorCode(), kErrorWriteFault);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(FileFlush(file));
    EXPECT_EQ(GetLastErrorCode(), kErrorWriteFault);
    EXPECT_FALSE(FileWrite(file, "gh", 2, &n));  // a failed disk stays failed
    EXPECT_EQ(FileSize(file), 4);

    // Replaces the write failure with a budget of 6 bytes, counted from here and not from the
    // start of the file. "1234" uses four and "5678" gets only "56" in, so the size is 4 + 6 = 10.
    FaultSetDiskFull(6);
    EXPECT_TRUE(FileWrite(file, "1234", 4, &n));
    EXPECT_TRUE(FileFlush(file));
    EXPECT_FALSE(FileWrite(file, "5678", 4, &n));
    EXPECT_EQ(GetLastErrorCode(), kErrorDiskFull);
    EXPECT_EQ(n, 2u);  // what fitted went to the disk
    EXPECT_FALSE(FileFlush(file));
    EXPECT_EQ(FileSize(file), 10);

    FaultClear();
    // The position stands after the part that fitted, so the same handle goes on at 10 and the
    // file reads "abcd", "1234", "56", "z".
    EXPECT_TRUE(FileWrite(file, "z", 1, &n));
    EXPECT_TRUE(FileFlush(file));
    FileClose(file);
    EXPECT_EQ(ReadText(W("faulty")), "abcd123456z");
}

// Below a guarded directory no function follows a link: one at the end is
// neither opened nor looked through, one on the way is refused, and what
// the links point to stays as it was. New files there are the owner's alone.
TEST_F(FilesTest, GuardedTreeFollowsNoLink) {
    MakeTestTree(native, {"tree/", "tree/sub/", "outside/"});
    ASSERT_TRUE(WriteText(W("outside\\secret.txt"), "secret"));
    std::string tree = native + "/tree";
    // Three places for a link: at the end of a path, as a folder directly below the guarded one,
    // and one level deeper, so a check of the first level alone would not pass.
    ASSERT_EQ(symlink((native + "/outside/secret.txt").c_str(), (tree + "/file.mbx").c_str()), 0);
    ASSERT_EQ(symlink((native + "/outside").c_str(), (tree + "/folder").c_str()), 0);
    ASSERT_EQ(symlink((native + "/outside").c_str(), (tree + "/sub/deeper").c_str()), 0);
    // The links are already there when the guard is set, so it must hold for what the tree
    // contains as well as for later names. "outside" is not guarded and stays readable by its own
    // path.
    ASSERT_TRUE(GuardDirectoryTree(W("tree").c_str()));

    std::string file = W("tree\\file.mbx"), through = W("tree\\folder\\secret.txt");
    std::string deep = W("tree\\sub\\deeper\\secret.txt");
    uint32_t attributes = 0;
    FindData entry;
    for (const std::string &path : {file, through, deep}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileOpen(path.c_str(), kAccessRead, kShareRead, kOpenExisting), kInvalidFile);
        EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
        EXPECT_EQ(FileOpen(path.c_str(), kAccessWrite, kShareNone, kOpenAlways), kInvalidFile);
        EXPECT_FALSE(PathExists(path.c_str()));
        EXPECT_FALSE(PathGetAttributes(path.c_str(), &attributes));
        EXPECT_FALSE(PathSetReadOnly(path.c_str(), 1));
        EXPECT_FALSE(PathGetTimes(path.c_str(), nullptr, nullptr));
        // The source exists, so the failure must come from the target path. A move that went
        // through would also take "sub" away from the checks that follow.
        EXPECT_FALSE(PathMove(W("tree\\sub").c_str(), path.c_str()));
        EXPECT_FALSE(PathCopy(W("outside\\secret.txt").c_str(), path.c_str(), 0));
        // Deleting acts on the link and not on its target, so for the link at the end it is
        // allowed. That is tried last, as the other checks need the link in place.
        if (path != file) {
            EXPECT_FALSE(PathDelete(path.c_str()));
        }
    }
    EXPECT_FALSE(DirCreate(W("tree\\folder\\made").c_str()));
    EXPECT_FALSE(DirCreateAll(W("tree\\folder\\made\\more").c_str()));
    EXPECT_EQ(DirFindFirst(W("tree\\folder\\*").c_str(), &entry), kInvalidFind);
    EXPECT_EQ(DirFindFirst(W("tree\\sub\\deeper\\*").c_str(), &entry), kInvalidFind);
    EXPECT_EQ(ReadText(W("outside\\secret.txt")), "secret");
    std::vector<std::string> outside;
    // The loop only gives "dir" a scope: it runs once if the folder opened and not at all
    // otherwise, which then fails the comparison below.
    for (DIR *dir = opendir((native + "/outside").c_str()); dir; dir = nullptr) {
        while (struct dirent *e = readdir(dir))
            if (e->d_name[0] != '.') outside.push_back(e->d_name);
        closedir(dir);
    }
    EXPECT_EQ(outside, std::vector<std::string>{"secret.txt"});

    // Files of the tree itself work as before, and are created for the owner only.
    ASSERT_TRUE(WriteText(W("tree\\sub\\box.mbx"), "mail"));
    EXPECT_EQ(ReadText(W("tree\\sub\\box.mbx")), "mail");
    struct stat st;
    ASSERT_EQ(stat((tree + "/sub/box.mbx").c_str(), &st), 0);
    // The exact mode is compared: 0666 under the common umask of 022 would give 0644 and fail.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(PathMove(W("tree\\sub\\box.mbx").c_str(), W("tree\\box.mbx").c_str()));
    EXPECT_TRUE(PathDelete(W("tree\\box.mbx").c_str()));
    // The link itself may be removed; its target stays.
    EXPECT_TRUE(PathDelete(file.c_str()));
    EXPECT_EQ(ReadText(W("outside\\secret.txt")), "secret");
}

TEST_F(FilesTest, TemporaryFilesHaveNoNameAndOwnerLocksBelongToEachOpen) {
    FileHandle spill = FileOpenTemporary(win.c_str());
    ASSERT_NE(spill, kInvalidFile);
    uint32_t put = 0, got = 0;
    char back[8] = {};
    ASSERT_TRUE(FileWrite(spill, "spilled", 7, &put));
    ASSERT_EQ(FileSeek(spill, 0, kSeekBegin), 0);
    ASSERT_TRUE(FileRead(spill, back, 7, &got));
    EXPECT_EQ(std::string(back, got), "spilled");
    // Listed while the handle is still open, so the absence of a name is not the work of the
    // close.
    EXPECT_TRUE(NativeNames().empty());
    FileClose(spill);
    EXPECT_EQ(FileOpenTemporary(W("missing").c_str()), kInvalidFile);

    // Two opens of one file in one process: the second is refused while the first holds it.
    ASSERT_TRUE(WriteText(W("lock"), "x"));
    // POSIX record locks belong to the process and would let the second open through. The lock
    // must therefore be tied to each open.
    FileHandle first = FileOpen(W("lock").c_str(), kAccessReadWrite, kShareReadWrite, kOpenExisting);
    FileHandle second = FileOpen(W("lock").c_str(), kAccessReadWrite, kShareReadWrite, kOpenExisting);
    ASSERT_TRUE(FileTakeOwnerLock(first, 0));
    EXPECT_FALSE(FileTakeOwnerLock(second, 0));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorLockViolation);
    EXPECT_TRUE(FileNamedBy(first, W("lock").c_str()));
    ASSERT_TRUE(PathDelete(W("lock").c_str()));
    EXPECT_FALSE(FileNamedBy(first, W("lock").c_str()));
    // "first" still holds the deleted file, so its inode number cannot be reused, and the new file
    // under the same name is sure to be a different one.
    ASSERT_TRUE(WriteText(W("lock"), "y"));
    EXPECT_FALSE(FileNamedBy(first, W("lock").c_str()));  // another file under the name
    FileClose(first);
    // Closing "first" released its lock. "second" is still open on the same deleted file, so it
    // can take the lock now.
    EXPECT_TRUE(FileTakeOwnerLock(second, 0));
    FileClose(second);
}
