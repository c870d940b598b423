// Handlers of the commands that need no mailbox. Each reads its arguments from
// the connection's input, which holds the current line starting with the tag,
// and returns 0.
#pragma once
#include <string_view>

#include "server/connection.h"

// Sends the greeting; 1 when it was sent.
int SendGreeting(Connection *connection);
int CapabilityCommand(Connection *connection);
int NoopCommand(Connection *connection);
int CheckCommand(Connection *connection);
int LogoutCommand(Connection *connection);
int AuthenticateCommand(Connection *connection);
// Answers STARTTLS; the handshake itself begins once the reply is out.
int StartTlsCommand(Connection *connection);
// The commands below take their arguments from the argument reader.
int IdCommand(Connection *connection, const ArgumentReader *arguments);
int EnableCommand(Connection *connection, const ArgumentReader *arguments);
// Handles a LOGIN line, or the next line while LOGIN awaits a literal.
int LoginCommand(Connection *connection);
// Checks password (cut to its 32 characters) for the connection's userName
// as LOGIN does: the user's tree guarded, the success logged and answered
// "OK commandWord completed" (Authenticated then), a refusal logged and
// answered after the delay its failures so far ask. Returns 1 when let in.
int VerifyCredentials(Connection *connection, std::string_view password, const char *commandWord);
// 1 when userName exists on the connection's host, may log in, and password is
// accepted for this service; else 0.
int CheckLogin(Connection *connection);
