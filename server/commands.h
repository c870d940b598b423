// Handlers of the commands that need no mailbox. Each reads its arguments from
// the connection's input, which holds the current line starting with the tag,
// and returns 0.
#pragma once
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
// Handles a LOGIN line, or the next line while LOGIN awaits a literal.
int LoginCommand(Connection *connection);
// 1 when userName exists on the connection's host, may log in, and password is
// accepted for this service; else 0.
int CheckLogin(Connection *connection);
