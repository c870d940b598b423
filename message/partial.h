// PARTIAL: a byte range of one message's text, header, body or body section.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "server/connection.h"
#include "store/uid_index.h"

// The PARTIAL command handler. Returns 0.
int HandlePartial(Connection *connection, const ArgumentReader *arguments);

// Sends "* n FETCH (BODY[section] {count}" and bytes [start, start + length)
// of the header ("0") or body (a part number) that sectionText names.
// Returns 1 done; 0 when the message has no such part (NIL was sent); -1
// after an error reply of its own.
int SendPartialSection(Connection *connection, const IndexRecord *record, const char *sectionText,
                       uint32_t start, uint32_t length, uint32_t end, FileHandle mailboxFile);
