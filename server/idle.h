// IDLE (RFC 2177): the client waits for its mailbox's changes instead of
// polling; they are told as they happen, until it sends DONE.
#pragma once
#include <cstdint>

#include "server/connection.h"

// Answers "+ idling" and leaves the connection idling: its next line is
// ReceiveIdleLine's. Returns 0.
int IdleCommand(Connection *connection);
// Takes the line that ends IDLE: DONE completes it, any other line is
// refused and ends it too. Returns 0.
int ReceiveIdleLine(Connection *connection, int terminator);
// The receive of an idling connection: tells the selected mailbox's changes
// as they happen while it waits at most seconds for the client, then
// receives as ReceiveWithTimeout does. Returns what ReceiveWithTimeout returns.
int ReceiveWhileIdle(Connection *connection, char *buffer, int size, uint32_t seconds);
