// APPEND: the argument half asks for the message literal; the data half
// gathers the literal's lines as they will be stored (quoting body lines that
// begin "From "), in memory and past a bound in a nameless file beside the
// target, and only once the whole literal is in takes the target's lock,
// writes the message to its end with one empty line after it, and adds the
// message's index record. So a client that stops inside its literal keeps no
// other writer out. A failed APPEND cuts the target back to its size before
// the command; the lock notes that size, so that a crash does too.
#include "mailbox/append.h"

#include <cstring>
#include <memory>
#include <string>

#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "platform/crash_points.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/dispatcher.h"
#include "server/reply.h"
#include "server/settings.h"
#include "server/change_report.h"
#include "store/index_append.h"
#include "store/index_sync.h"
#include "store/mailbox_changes.h"
#include "store/mailbox_file.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

namespace {

constexpr const char kSyntaxReply[] = "%s BAD Invalid APPEND syntax\r\n";
constexpr const char kBraceReply[] = "%s BAD Invalid APPEND syntax \"{\" without \"}\"\r\n";
constexpr const char kNoLiteralReply[] = "%s BAD Invalid APPEND syntax no data literal\r\n";
constexpr int kExclusiveOpenAttempts = 40;
constexpr unsigned kExclusiveOpenRetryMs = 100;

// 1 when the message literal was announced "{n+}" and comes unasked.
int LiteralUnasked(const ArgumentReader *arguments) {
    return arguments->problem == kArgumentsFine && arguments->count > 0 &&
           arguments->entries[arguments->count - 1].kind == kArgumentStreamed && arguments->nonSynchronizing &&
           arguments->acceptNonSynchronizing;
}

// A failure of the argument half: nothing was asked for, the command ends;
// a literal that comes unasked is read and dropped first, the reply after it.
void FailArguments(Connection *connection, const char *format) {
    const ArgumentReader *arguments = &connection->command.arguments;
    if (LiteralUnasked(arguments)) {
        FormatTextCut(connection->command.appendWork, sizeof connection->command.appendWork, format,
                      connection->command.tag);
        connection->command.literalLength = (int)arguments->entries[arguments->count - 1].length;
        connection->command.appendReceived = 0;
        connection->command.continuation = ContinuationState::AppendData;
        return;
    }
    SendFormattedReply(connection, format, connection->command.tag);
}

// Places a mailbox name argument (without one leading "/") in appendMailbox.
int TakeMailboxName(Connection *connection, std::string_view name) {
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // A name cut to fit, or ending at a NUL, would be another mailbox's name.
    if (name.empty() || name.size() >= kMailboxNameSize || name.find('\0') != std::string_view::npos) return 0;
    CopyTextCut(connection->command.appendMailbox, sizeof connection->command.appendMailbox, name);
    return 1;
}

// The flag list's words as the client gave them, in parentheses.
void TakeFlags(Connection *connection, const ArgumentReader *arguments, int list) {
    CopyTextCut(connection->command.appendFlags, sizeof connection->command.appendFlags, "(");
    for (int at = list + 1; at < NextArgument(arguments, list); at = NextArgument(arguments, at)) {
        if (at > list + 1) AppendTextCut(connection->command.appendFlags, sizeof connection->command.appendFlags, " ");
        AppendTextCut(connection->command.appendFlags, sizeof connection->command.appendFlags, ArgumentText(arguments, at));
    }
    AppendTextCut(connection->command.appendFlags, sizeof connection->command.appendFlags, ")");
}

// The arguments after the mailbox name: flags, date-time and the message
// literal's announcement; then the target is found and the literal asked for.
void ReadRestOfArguments(Connection *connection, const ArgumentReader *arguments) {
    std::string_view name(connection->command.appendMailbox);
    MailboxNamespace space = NamespaceOf(name);
    if (space != kPersonalNamespace) {
        FailArguments(connection, "%s NO Can't append Read-Only Mailboxes\r\n");
        return;
    }
    int at = ArgumentAt(arguments, 1);
    if (arguments->entries[at].kind == kArgumentList) {
        TakeFlags(connection, arguments, at);
        at = NextArgument(arguments, at);
        if (at >= arguments->count) {
            FailArguments(connection, kSyntaxReply);
            return;
        }
    }
    // What stands between the flags and the literal is the date-time. The
    // internal date is the time of the APPEND, or with the extensions on the
    // client's date-time.
    int last = arguments->count - 1;
    if (ExtensionOn(kExtensionUidPlus) && at < last &&
        !ParseAppendDateTime(ArgumentText(arguments, at), &connection->command.appendDate)) {
        FailArguments(connection, kSyntaxReply);
        return;
    }
    if (arguments->entries[last].kind != kArgumentStreamed) {
        FailArguments(connection, kNoLiteralReply);
        return;
    }
    // A mailbox file holds at most 2^31 - 1 bytes, and the reader saturates
    // a larger count there: such a message is refused before it is asked for.
    if (arguments->entries[last].length >= 0x7FFFFFFFu) {
        FailArguments(connection, "%s NO APPEND message too large\r\n");
        return;
    }
    int count = (int)arguments->entries[last].length;

    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        FailArguments(connection, "%s NO Server Error; Can't get User Directory\r\n");
        return;
    }
    // The same mapping as SELECT, so that APPEND writes the mailbox SELECT opens.
    std::unique_ptr<MailboxFiles> files(new (std::nothrow) MailboxFiles);
    if (!files || !MapMailboxName(name, user.mailDirectory, &connection->host, files.get())) {
        FailArguments(connection, "%s NO Mailbox does not exist\r\n");
        return;
    }
    // INBOX is there before its first SELECT: its files are made as that SELECT makes them.
    if (!PathExists(files->mailboxPath)) IndexMailboxFiles(files.get());
    if (!PathExists(files->mailboxPath)) {
        FailArguments(connection, "%s NO [TRYCREATE] Mailbox does not exist\r\n");
        return;
    }
    CopyTextCut(connection->command.appendPath, sizeof connection->command.appendPath, files->mailboxPath);
    connection->command.literalLength = count;
    connection->command.continuation = ContinuationState::AppendLiteral;
    if (!LiteralUnasked(arguments)) SendReply(connection, kContinuationRequest.data(), 1);
}

// The 24-character ctime form of the local time now.
void CtimeNow(char *out, size_t size) {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    LocalTime now;
    GetLocalTimeNow(&now);
    FormatTextCut(out, size, "%s %s %2u %02u:%02u:%02u %04u", days[now.dayOfWeek % 7],
                  months[(now.month + 11) % 12], now.day, now.hour, now.minute, now.second, now.year);
}

// The line the dispatcher cut, as the client sent it: its text, and the line
// end bytes that followed it in the client's data.
struct ClientLine {
    std::string_view text;
    char end[2];
    size_t endLength;
};

// The dispatcher has put a NUL where the line ends; the byte after it and the
// input length tell where that was, also for lines that hold NULs.
ClientLine CutClientLine(const Connection *connection, int terminator) {
    const char *input = connection->input;
    size_t length = (size_t)connection->inputLength;
    ClientLine line{};
    size_t textLength = 0;
    switch (terminator) {
    case kTerminatorCrLf:
    case kTerminatorLfLf: {
        // The first LF left in input follows the line's NUL.
        const char *lf = (const char *)memchr(input, '\n', length);
        textLength = lf != nullptr && lf > input ? (size_t)(lf - input - 1) : strnlen(input, length);
        line.endLength = 2;
        line.end[0] = terminator == kTerminatorCrLf ? '\r' : '\n';
        line.end[1] = '\n';
        break;
    }
    case kTerminatorLoneCr:
        textLength = length > 0 ? length - 1 : 0;
        line.end[0] = '\r';
        line.endLength = 1;
        break;
    default:
        textLength = strnlen(input, length);
        if (textLength < length) {  // a lone LF stood where the NUL is
            line.end[0] = '\n';
            line.endLength = 1;
        }
        break;
    }
    line.text = std::string_view(input, textLength);
    return line;
}

int WriteBytes(FileHandle file, const char *data, size_t size) {
    if (size == 0) return 1;
    uint32_t wrote = 0;
    return FileWrite(file, data, (uint32_t)size, &wrote) && wrote == size;
}

// The literal's lines gather here as they are to be stored. Each connection
// has a thread of its own, so the buffer is the connection's; it is empty
// between APPENDs. Past kLiteralInMemory bytes they go on into a nameless
// file in the target's folder (gone with its handle, whatever ends the
// process), in writes of kLiteralSpill bytes.
constexpr size_t kLiteralSpill = 64 * 1024;
constexpr size_t kLiteralInMemory = 1024 * 1024;
thread_local std::string pendingLiteral;
thread_local FileHandle spilledLiteral = kInvalidFile;

// Writes what the literal buffer holds to file. Returns 1, 0 when the write failed.
int SpillLiteral(FileHandle file) {
    int ok = WriteBytes(file, pendingLiteral.data(), pendingLiteral.size());
    pendingLiteral.clear();
    return ok;
}

// Opens the file the literal goes on into, in the folder of the target.
// Returns 1, 0 when it cannot be made.
int StartSpilledLiteral(const Connection *connection) {
    char folder[sizeof connection->command.appendPath];
    CopyTextCut(folder, sizeof folder, connection->command.appendPath);
    char *cut = strrchr(folder, '\\');
    char *slash = strrchr(folder, '/');
    if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
    if (cut == nullptr) return 0;
    *cut = '\0';
    spilledLiteral = FileOpenTemporary(folder);
    return spilledLiteral != kInvalidFile;
}

// Adds bytes of the literal. Returns 1, 0 when the file they go on into failed.
int WriteLiteralBytes(const Connection *connection, const char *data, size_t size) {
    pendingLiteral.append(data, size);
    if (spilledLiteral == kInvalidFile) {
        if (pendingLiteral.size() <= kLiteralInMemory) return 1;
        if (!StartSpilledLiteral(connection)) return 0;
    }
    return pendingLiteral.size() < kLiteralSpill || SpillLiteral(spilledLiteral);
}

// Copies what went into the spill file to the end of the target. Returns 1, 0 when a read or write failed.
int CopySpilledLiteral(FileHandle target) {
    if (spilledLiteral == kInvalidFile) return 1;
    static thread_local std::unique_ptr<char[]> block;
    if (!block) block.reset(new (std::nothrow) char[kLiteralSpill]);
    if (!block || FileSeek(spilledLiteral, 0, kSeekBegin) != 0) return 0;
    for (;;) {
        uint32_t got = 0;
        if (!FileRead(spilledLiteral, block.get(), (uint32_t)kLiteralSpill, &got)) return 0;
        if (got == 0) return 1;
        if (!WriteBytes(target, block.get(), got)) return 0;
    }
}

// The literal is dropped with the APPEND; a large buffer is given back.
void DropLiteral() {
    pendingLiteral.clear();
    if (pendingLiteral.capacity() > 2 * kLiteralSpill) std::string().swap(pendingLiteral);
    if (spilledLiteral != kInvalidFile) FileClose(spilledLiteral);
    spilledLiteral = kInvalidFile;
}

// The APPEND has not failed nor finished: its literal is still wanted.
int AppendLive(const Connection *connection) { return connection->command.appendWork[0] == '\0'; }

// Cuts the target back to its bytes before the APPEND and closes it.
void RestoreTarget(Connection *connection) {
    DropLiteral();
    if (connection->command.appendFile == kInvalidFile) return;
    if (FileSeek(connection->command.appendFile, connection->command.appendStart, kSeekBegin) == (int64_t)connection->command.appendStart)
        FileSetEnd(connection->command.appendFile);
    FileFlush(connection->command.appendFile);
    FileClose(connection->command.appendFile);
    connection->command.appendFile = kInvalidFile;
}

void ReleaseLock(Connection *connection) {
    if (connection->selection.lockHeld > 0) {
        connection->selection.lockHeld = 0;
        UnlockMailbox(connection->command.appendPath);
    }
}

// The APPEND failed after its literal was asked for: the target is restored
// and released, the rest of the literal is read and dropped, and the reply
// waits in appendWork for the end of the command.
void FailData(Connection *connection, const char *format, uint32_t error = 0) {
    RestoreTarget(connection);
    ReleaseLock(connection);
    if (strstr(format, "%u") != nullptr)
        FormatTextCut(connection->command.appendWork, sizeof connection->command.appendWork, format, connection->command.tag, error);
    else
        FormatTextCut(connection->command.appendWork, sizeof connection->command.appendWork, format, connection->command.tag);
}

// A selection of the APPEND's target mailbox, apart from the connection's
// own. Returns null when there was no memory for it.
std::unique_ptr<Selection> AppendTarget(const Connection *connection) {
    std::unique_ptr<Selection> target(new (std::nothrow) Selection);
    if (!target) return target;
    char indexPath[kSelectionPathSize];
    IndexPathFor(connection->command.appendPath, indexPath, sizeof indexPath);
    AimSelection(target.get(), connection->selection.mailDirectory, connection->command.appendPath, indexPath, "");
    return target;
}

// Locks and opens the target at its end, once the whole literal is in.
// Returns 1, or 0 after FailData.
int StartData(Connection *connection) {
    connection->command.appendFile = kInvalidFile;
    if (!LockMailbox(connection->command.appendPath)) {
        FailData(connection, "%s NO Error locking mailbox for append\r\n");
        return 0;
    }
    connection->selection.lockHeld = 1;
    // The record of the new message follows the records of all mail before
    // it, delivered mail included; an index that is missing is built at the end.
    {
        std::unique_ptr<Selection> target = AppendTarget(connection);
        if (!target) {
            FailData(connection, "%s NO Error Opening Mailbox for Write\r\n");
            return 0;
        }
        if (PathExists(target->indexPath)) CatchUpIndex(target.get());
    }
    FileHandle file = kInvalidFile;
    for (int attempt = 0; attempt < kExclusiveOpenAttempts; attempt++) {
        // Readers of the indexed messages may go on; no other writer may open it.
        file = FileOpen(connection->command.appendPath, kAccessReadWrite, kShareRead, kOpenExisting);
        if (file != kInvalidFile || GetLastErrorCode() != kErrorSharingViolation) break;
        SleepMs(kExclusiveOpenRetryMs);
    }
    int64_t size = file != kInvalidFile ? FileSeek(file, 0, kSeekEnd) : -1;
    if (size < 0 || size > 0x7FFFFFFF) {
        if (file != kInvalidFile) FileClose(file);
        FailData(connection, "%s NO Error Opening Mailbox for Write\r\n");
        return 0;
    }
    connection->command.appendFile = file;
    connection->command.appendStart = (uint32_t)size;
    // Whatever this APPEND adds from here is cut off again should it not end.
    NoteMailboxEnd(connection->command.appendPath, (uint32_t)size);
    // A file that ends inside a line (a writer that died) would swallow the
    // separator line; the new message starts on a line of its own.
    char last = '\n';
    uint32_t got = 0;
    if (size > 0 && FileSeek(file, size - 1, kSeekBegin) == size - 1 && FileRead(file, &last, 1, &got) && got == 1 &&
        last != '\n') {
        if (FileSeek(file, size, kSeekBegin) != size || !WriteBytes(file, "\r\n", 2)) {
            FailData(connection, "%s NO Error %u Writting to Mailbox \r\n", GetLastErrorCode());
            return 0;
        }
    }
    FileSeek(file, 0, kSeekEnd);
    return 1;
}

// With the extensions on, the APPENDUID code of the message that got uid in
// the open index, for the tagged OK; none when the UIDVALIDITY is unknown.
void NoteAppendUid(Connection *connection, FileHandle index, uint32_t uid) {
    uint32_t validity = ExtensionOn(kExtensionUidPlus) ? IndexUidValidity(index) : 0;
    if (validity != 0)
        FormatTextCut(connection->command.completionCode, sizeof connection->command.completionCode,
                      "APPENDUID %u %u", validity, uid);
}

// Adds the record of the message written from appendStart to the target's
// index when the index covers exactly the bytes before it; otherwise leaves
// the message to the next synchronisation, which indexes what follows the
// covered part. A missing index is built from the file. Returns 1 when the
// index is in order, 0 when writing it failed and it is as it was, -1 when
// it failed and the index may count the message.
int AddAppendRecord(Connection *connection, uint32_t newSize) {
    ForgetOwnIndexAppend();
    std::unique_ptr<Selection> target = AppendTarget(connection);
    if (!target) return 0;
    if (!PathExists(target->indexPath)) {
        FileClose(connection->command.appendFile);
        connection->command.appendFile = kInvalidFile;
        RebuildUidIndex(target.get(), 1);
        // The rebuild read the flags from the file; the message's own come
        // from the command, as do its date and, for the reply, its UID.
        uint32_t flags = AppendFlagBits(connection->command.appendFlags);
        int wanted = flags != 0 || connection->command.appendDate != 0 || ExtensionOn(kExtensionUidPlus);
        FileHandle built = wanted ? OpenWithRetry(target.get(), kIndexOpenWrite) : kInvalidFile;
        if (built != kInvalidFile) {
            IndexHeader header;
            IndexRecord last{};
            IndexRecordReader reader;
            if (ReadIndexHeader(built, &header) && header.count > 0 && StartIndexRecords(&reader, built, header.count) &&
                NextIndexRecord(&reader, &last) && last.offset >= connection->command.appendStart) {
                last.flags |= flags;
                if (connection->command.appendDate != 0) last.internalDate = connection->command.appendDate;
                if (flags != 0 || connection->command.appendDate != 0) {
                    WriteIndexRecordAt(built, last.number, &last);
                    FileFlush(built);
                }
                NoteAppendUid(connection, built, last.uid);
            }
            FileClose(built);
        }
        return 1;
    }
    FileHandle index = OpenWithRetry(target.get(), kIndexOpenWrite);
    // Without its record the message would lose its flags: the APPEND fails instead.
    if (index == kInvalidFile) return 0;
    IndexHeader header;
    int64_t indexSize = FileSize(index);
    if (!ReadIndexHeader(index, &header) || header.formatMark != kIndexFormatMark ||
        header.coveredSize != connection->command.appendStart ||
        indexSize != (int64_t)kIndexWordSize * ((int64_t)header.count + 1)) {
        FileClose(index);
        return 1;
    }
    IndexHeader updated = header;
    uint32_t now = IndexTimeNow();
    updated.count++;
    updated.lastUid++;
    updated.modifiedTime = now;
    updated.coveredSize = newSize;
    IndexRecord record{};
    record.number = updated.count;
    // The separator line follows the line end added to a file that ended inside a line.
    record.offset = header.coveredSize;
    char start[7] = {};
    uint32_t got = 0;
    if (connection->command.appendFile != kInvalidFile &&
        FileSeek(connection->command.appendFile, record.offset, kSeekBegin) == (int64_t)record.offset &&
        FileRead(connection->command.appendFile, start, sizeof start, &got) && got == sizeof start &&
        memcmp(start, "\r\nFrom ", 7) == 0)
        record.offset += 2;
    record.uid = updated.lastUid;
    record.internalDate = connection->command.appendDate != 0 ? connection->command.appendDate : now;
    record.lineCount = (uint32_t)connection->command.appendCount;
    record.flags = AppendFlagBits(connection->command.appendFlags);
    record.reserved1 = header.reserved2;
    record.reserved2 = header.accessTime;
    // The identities around the one write, under the write handle, let the
    // report that follows tell this record without reading every other.
    FileIdentity before{};
    int identified = FileGetIdentity(index, &before);
    // The record first, then the header that counts it: a reader never sees a
    // count without its record.
    int ok = AddIndexRecords(index, &header, &updated, &record, 1);
    if (ok == 1) NoteAppendUid(connection, index, record.uid);
    FileIdentity after{};
    if (ok == 1 && identified && FileGetIdentity(index, &after))
        NoteOwnIndexAppend(target->indexPath, &before, &after, &updated, &record);
    FileClose(index);
    return ok;
}

// All literal bytes are written: the closing empty line, the flush and the
// index record. Leaves the reply in appendWork.
void FinishData(Connection *connection) {
    if (!StartData(connection)) return;
    FileHandle file = connection->command.appendFile;
    // Every message ends with one empty line before the next separator line;
    // a literal that ends inside a line has that line ended first.
    int midLine = connection->command.appendMidLine;
    std::string_view closing = midLine ? "\r\n\r\n" : "\r\n";
    int ok = CopySpilledLiteral(file) && SpillLiteral(file);
    CrashPoint("append-writing");
    ok = ok && FileSetEnd(file) && WriteBytes(file, closing.data(), closing.size()) && FileFlushData(file);
    DropLiteral();
    int64_t size = ok ? FileSize(file) : -1;
    if (!ok || size < 0 || size > 0x7FFFFFFF) {
        FailData(connection, "%s NO Error %u Writting to Mailbox \r\n", GetLastErrorCode());
        return;
    }
    connection->command.appendCount += midLine ? 2 : 1;
    CrashPoint("append-before-record");
    int recorded = AddAppendRecord(connection, (uint32_t)size);
    if (recorded == 0) {
        FailData(connection, "%s NO Error %u Writting to Mailbox \r\n", GetLastErrorCode());
        return;
    }
    if (recorded < 0) {
        // Not cut back: the index may count it. The client hears of the failure.
        uint32_t error = GetLastErrorCode();
        FileClose(connection->command.appendFile);
        connection->command.appendFile = kInvalidFile;
        FailData(connection, "%s NO Error %u Writting to Mailbox \r\n", error);
        return;
    }
    if (connection->command.appendFile != kInvalidFile) FileClose(connection->command.appendFile);
    connection->command.appendFile = kInvalidFile;
    CrashPoint("append-after-record");
    ReleaseLock(connection);
    if (connection->command.completionCode[0] != '\0')
        FormatTextCut(connection->command.appendWork, sizeof connection->command.appendWork,
                      "%s OK [%s] APPEND completed\r\n", connection->command.tag, connection->command.completionCode);
    else
        FormatTextCut(connection->command.appendWork, sizeof connection->command.appendWork,
                      "%s OK APPEND completed\r\n", connection->command.tag);
}

// Adds the part of a line that belongs to the literal, with the separator
// line before the first and the quoting mark, to the literal buffer. Returns
// 1, 0 when a write of the buffer failed.
int WriteLiteralPart(Connection *connection, const ClientLine &line, size_t take) {
    int atLineStart = !connection->command.appendMidLine;
    size_t textTake = take < line.text.size() ? take : line.text.size();
    std::string_view text = line.text.substr(0, textTake);
    int first = connection->command.appendCount == 0 && atLineStart;
    // The separator line as it always was cut, or the quoting mark.
    constexpr size_t kSeparatorSize = kHostNameSize + kUserNameFieldSize + 48;
    char out[kSeparatorSize + 8];
    size_t used = 0;
    if (first && !IsSeparatorLine(text.data(), text.size())) {
        char when[32];
        CtimeNow(when, sizeof when);
        used = FormatTextCut(out, kSeparatorSize, "From %s@%s %s\r\n", connection->userName,
                             connection->host.hostName, when);
        connection->command.appendCount = 1;
        first = 0;
    }
    // A body line that would read as a separator is stored quoted.
    if (!first && atLineStart && IsSeparatorLine(text.data(), text.size())) out[used++] = '>';
    size_t endTake = take - textTake;
    // The literal buffer gathers the pieces. An empty literal has no text at
    // all, not even a pointer to it.
    if (!WriteLiteralBytes(connection, out, used) ||
        (!text.empty() && !WriteLiteralBytes(connection, text.data(), text.size())) ||
        (endTake > 0 && !WriteLiteralBytes(connection, line.end, endTake)))
        return 0;
    for (size_t i = 0; i < endTake; i++)
        if (line.end[i] == '\n') connection->command.appendCount++;
    if (endTake > 0)
        connection->command.appendMidLine = line.end[endTake - 1] != '\n';
    else if (textTake > 0)
        connection->command.appendMidLine = 1;
    return 1;
}

// The command is answered, and the connection takes commands again (after
// the line end of the command line when next is AppendLineEnd).
void EndCommand(Connection *connection, ContinuationState next) {
    char reply[sizeof connection->command.appendWork];
    CopyTextCut(reply, sizeof reply, connection->command.appendWork);
    connection->command.continuation = next;
    if (connection->state != ConnectionState::Selected) {
        SendReply(connection, reply, 1);
        return;
    }
    // The tagged reply and the changes after it leave in one send.
    ReplyBatchScope replies(connection);
    SendReply(connection, reply, 1);
    ReportMailboxChanges(connection);
}

}  // namespace

int ParseAppendDateTime(std::string_view text, uint32_t *seconds_r) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    size_t at = 0;
    // count digits from at as a number; 0 when they are not all there.
    auto digits = [&](size_t count, int *value_r) {
        int value = 0;
        for (size_t i = 0; i < count; i++, at++) {
            if (at >= text.size() || text[at] < '0' || text[at] > '9') return 0;
            value = value * 10 + (text[at] - '0');
        }
        *value_r = value;
        return 1;
    };
    auto expect = [&](char c) { return at < text.size() && text[at++] == c; };
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, zoneHours = 0, zoneMinutes = 0;
    // The day: two digits, or one after a blank or alone.
    if (at < text.size() && text[at] == ' ') at++;
    if (!digits(1, &day)) return 0;
    if (at < text.size() && text[at] >= '0' && text[at] <= '9') day = day * 10 + (text[at++] - '0');
    if (!expect('-') || at + 3 > text.size()) return 0;
    int month = 0;
    while (month < 12 && !EqualNoCase(text.substr(at, 3), months[month])) month++;
    if (month == 12) return 0;
    at += 3;
    if (!expect('-') || !digits(4, &year) || !expect(' ') || !digits(2, &hour) || !expect(':') ||
        !digits(2, &minute) || !expect(':') || !digits(2, &second) || !expect(' ') || at >= text.size())
        return 0;
    char sign = text[at++];
    if ((sign != '+' && sign != '-') || !digits(2, &zoneHours) || !digits(2, &zoneMinutes) || at != text.size())
        return 0;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > monthDays[month] || (month == 1 && day == 29 && !leap) || hour > 23 || minute > 59 ||
        second > 60 || zoneMinutes > 59)
        return 0;
    // Days since 1970-01-01 of the civil date, counting years from March.
    int y = year - (month < 2 ? 1 : 0);
    int era = y / 400;
    int yearOfEra = y - era * 400;
    int m = month + 1;  // 1 to 12
    int dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    int64_t days = (int64_t)era * 146097 + dayOfEra - 719468;
    int64_t zone = (int64_t)(zoneHours * 60 + zoneMinutes) * 60 * (sign == '-' ? -1 : 1);
    int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - zone;
    // The index keeps unsigned seconds, and 0 stands for no date.
    if (seconds <= 0 || seconds > 0xFFFFFFFFll) return 0;
    *seconds_r = (uint32_t)seconds;
    return 1;
}

uint32_t AppendFlagBits(std::string_view text) {
    static const struct {
        std::string_view name;
        uint32_t bit;
    } names[] = {
        {"seen", kFlagSeen},   {"deleted", kFlagDeleted},   {"answered", kFlagAnswered},
        {"draft", kFlagDraft}, {"attached", kFlagAttached}, {"flagged", kFlagFlagged},
    };
    uint32_t bits = 0;
    for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
        std::string_view word = text.substr(at + 1);
        for (const auto &entry : names)
            if (StartsWithNoCase(word, entry.name)) {
                bits |= entry.bit;
                break;
            }
    }
    return bits;
}

int AppendCommand(Connection *connection, const ArgumentReader *arguments) {
    switch (arguments->problem) {
    case kArgumentsFine:
        break;
    case kArgumentsUnclosedBrace:
        FailArguments(connection, kBraceReply);
        return 0;
    case kArgumentsUnclosedList:
        FailArguments(connection, "%s BAD Invalid APPEND syntax \"(\" without \")\"\r\n");
        return 0;
    default:
        FailArguments(connection, kSyntaxReply);
        return 0;
    }
    std::string_view name;
    if (!NameArgumentText(arguments, 0, &name)) {
        FailArguments(connection, kSyntaxReply);
        return 0;
    }
    if (arguments->topCount == 1) {
        // A name sent as a literal was meant to be followed by the rest.
        int literal = arguments->entries[0].kind == kArgumentLiteral;
        FailArguments(connection, literal ? kNoLiteralReply : kSyntaxReply);
        return 0;
    }
    if (!TakeMailboxName(connection, name)) {
        FailArguments(connection, "%s NO Mailbox does not exist\r\n");
        return 0;
    }
    ReadRestOfArguments(connection, arguments);
    return 0;
}

int ReceiveAppendData(Connection *connection, int terminator) {
    ClientLine line = CutClientLine(connection, terminator);
    if (connection->command.continuation == ContinuationState::AppendLineEnd) {
        // The empty line that ends the APPEND's command line is taken
        // quietly; anything else is the client's next command.
        connection->command.continuation = ContinuationState::None;
        if (!line.text.empty()) RunCommandLine(connection, connection->input);
        return 0;
    }
    if (connection->command.continuation == ContinuationState::AppendLiteral) {
        connection->command.continuation = ContinuationState::AppendData;
        connection->command.appendReceived = 0;
        connection->command.appendCount = 0;
        connection->command.appendMidLine = 0;
        connection->command.appendWork[0] = '\0';
        connection->command.appendFile = kInvalidFile;
        DropLiteral();
        // An empty literal is still a message: it gets its separator line, or
        // its record would point at no message and the next synchronisation
        // would renumber the mailbox.
        if (connection->command.literalLength == 0) {
            if (WriteLiteralPart(connection, ClientLine{}, 0))
                FinishData(connection);
            else
                FailData(connection, "%s NO Error %u Writting to Mailbox \r\n", GetLastErrorCode());
        }
    } else if (connection->command.appendReceived >= connection->command.literalLength) {
        // The literal ended inside a line whose end has now arrived.
        if (line.endLength > 0) EndCommand(connection, ContinuationState::None);
        return 0;
    }

    size_t available = line.text.size() + line.endLength;
    size_t remaining = (size_t)(connection->command.literalLength - connection->command.appendReceived);
    size_t take = available < remaining ? available : remaining;
    if (take > 0 && AppendLive(connection) && !WriteLiteralPart(connection, line, take))
        FailData(connection, "%s NO Error %u Writting to Mailbox \r\n", GetLastErrorCode());
    if (AppendLive(connection)) CrashPoint("append-data");
    connection->command.appendReceived += (int)take;
    if (take == remaining && AppendLive(connection) && connection->command.literalLength > 0)
        FinishData(connection);
    if (connection->command.appendReceived < connection->command.literalLength) return 0;
    if (take < available && line.endLength > 0)
        EndCommand(connection, ContinuationState::None);  // the command line ended in this line too
    else if (take == available && line.endLength > 0)
        EndCommand(connection, ContinuationState::AppendLineEnd);  // its line end is still to come
    return 0;
}

void AbandonAppend(Connection *connection) {
    if (connection->command.continuation != ContinuationState::AppendData &&
        connection->command.continuation != ContinuationState::AppendLiteral)
        return;
    RestoreTarget(connection);
    ReleaseLock(connection);
    ResetCommand(connection);
}
