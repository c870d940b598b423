// Handlers of the mailbox commands. Each takes its arguments as the argument
// reader read them (or refused them) and returns 0.
#pragma once
#include "server/argument_reader.h"
#include "server/connection.h"

int SelectCommand(Connection *connection, const ArgumentReader *arguments);
int ExamineCommand(Connection *connection, const ArgumentReader *arguments);
int SubscribeCommand(Connection *connection, const ArgumentReader *arguments);
int UnsubscribeCommand(Connection *connection, const ArgumentReader *arguments);
// Opens the news group named by mailboxName read-only for SELECT or EXAMINE
// (commandWord); mailDirectory names the user's mail directory.
int SelectNewsGroup(Connection *connection, const char *commandWord);
