#include "store/index_append.h"

#include <cstring>
#include <memory>
#include <new>

#include "store/index_sync.h"
#include "store/mailbox_file.h"

int AddIndexRecords(FileHandle index, const IndexHeader *header, const IndexHeader *updated,
                    const IndexRecord *records, uint32_t count) {
    int64_t oldSize = (int64_t)kIndexWordSize * ((int64_t)header->count + 1);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[(size_t)count * kIndexWordSize + 1]);
    if (!bytes) return 0;
    for (uint32_t i = 0; i < count; i++) EncodeIndexRecord(&records[i], bytes.get() + (size_t)i * kIndexWordSize);
    uint32_t size = count * kIndexWordSize;
    uint32_t wrote = 0;
    // No flush between records and header: a crash between the two would
    // leave records the old header does not count, which a later check
    // rebuilds from the file just as it would a header without its records.
    // The one flush after both makes the change durable.
    if (FileSeek(index, oldSize, kSeekBegin) != oldSize || !FileWrite(index, bytes.get(), size, &wrote) ||
        wrote != size) {
        // The header still counts the old records: the stray bytes go.
        if (FileSeek(index, oldSize, kSeekBegin) == oldSize) FileSetEnd(index);
        return 0;
    }
    if (WriteIndexHeader(index, updated) && FileFlushData(index)) return 1;
    // What reached the file decides: the old header is kept by cutting the
    // records off; a new or torn one must keep them (a torn header makes the
    // next synchronisation rebuild the index from the mailbox file).
    IndexHeader onDisk;
    int old = ReadIndexHeader(index, &onDisk) && memcmp(&onDisk, header, sizeof onDisk) == 0;
    if (!old) old = WriteIndexHeader(index, header) && FileFlushData(index);
    if (old && FileSeek(index, oldSize, kSeekBegin) == oldSize && FileSetEnd(index)) return 0;
    WriteIndexHeader(index, updated);
    return -1;
}

int IndexCoversFile(const Selection *selection) {
    FileHandle index = FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    if (index == kInvalidFile) return 0;
    IndexHeader header;
    int covers = ReadIndexHeader(index, &header) && header.formatMark == kIndexFormatMark &&
                 FileSize(index) == (int64_t)kIndexWordSize * ((int64_t)header.count + 1) &&
                 header.coveredSize == MailboxFileSize(selection->mailboxPath);
    FileClose(index);
    return covers;
}

int CatchUpIndex(Selection *selection) {
    if (IndexCoversFile(selection)) return 1;
    // A selection of its own: the caller's counts and told table stay as the client knows them.
    std::unique_ptr<Selection> scratch = SelectionOfSameFiles(selection);
    if (!scratch) return 0;
    SyncUidIndexHeld(scratch.get());
    return IndexCoversFile(selection);
}
