// The one name argument of CREATE and DELETE: a personal mailbox other than INBOX.
#pragma once
#include <cstddef>

#include "security/orvexsec.h"
#include "server/argument_reader.h"
#include "server/connection.h"

// Reads the argument (word names the command in its syntax replies) and
// checks it: a safe personal name, not INBOX, of a user the library knows.
// Returns 1 with the name and the user's record; 0 when the command has
// ended with its reply (reservedReply for a name it may not touch).
int ReadPersonalNameArgument(Connection *connection, const ArgumentReader *arguments, const char *word,
                             const char *reservedReply, char *name, size_t size, UserRecord *user_r);
