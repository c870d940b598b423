// The reply path: every answer to a client goes through SendReply.
#pragma once
#include "server/connection.h"

// Queues text and sends it at once, in chunks of the reply buffer; trace 1
// lets the line reach the protocol trace. Returns 1 on success, 0 when the
// connection failed (closing is then set) or is closing.
int SendReply(Connection *connection, const char *text, int trace);
// Sends what the reply buffer holds. Returns 1 when sent, partly sent or
// postponed; 0 when the connection failed.
int FlushReplyBuffer(Connection *connection);
