// Records added at the end of a UID index with the header that counts them,
// all or nothing as far as the disk allows.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "store/selection.h"
#include "store/uid_index.h"

// Writes count records behind the header's records of an open index, then
// updated as the new header, and flushes both. Returns 1 when
// done; 0 when it failed and the index is as it was; -1 when it failed and
// the header on the disk may count the records (they are then all there).
int AddIndexRecords(FileHandle index, const IndexHeader *header, const IndexHeader *updated,
                    const IndexRecord *records, uint32_t count);

// Returns 1 when the index at selection's indexPath, header and length,
// describes the whole file at its mailboxPath.
int IndexCoversFile(const Selection *selection);

// For a writer that holds the mailbox lock of selection's mailboxPath: when
// the index at indexPath does not describe the whole file (mail delivered
// since), indexes what it lacks. Reads only the header when nothing is
// missing. Returns 1 when the index then covers the file.
int CatchUpIndex(Selection *selection);
