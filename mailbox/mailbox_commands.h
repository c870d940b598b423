// Handlers of the mailbox commands. Each reads its arguments from the
// connection's input, which holds the current line starting with the tag (or
// the line that carries an announced literal), and returns 0.
#pragma once
#include "server/connection.h"

int SelectCommand(Connection *connection);
int ExamineCommand(Connection *connection);
int SubscribeCommand(Connection *connection);
int UnsubscribeCommand(Connection *connection);
// Opens the news group named by mailboxName read-only for SELECT or EXAMINE
// (commandWord); mailDirectory names the user's mail directory.
int SelectNewsGroup(Connection *connection, const char *commandWord);
