// APPEND: one message, sent as a literal, added to the end of a personal
// mailbox with its index record.
#pragma once
#include <cstdint>
#include <string_view>

#include "server/argument_reader.h"
#include "server/connection.h"

// The argument half: takes name, flags and date-time, the message literal's
// count last, and asks for the literal. Returns 0.
int AppendCommand(Connection *connection, const ArgumentReader *arguments);
// Takes one line of the message literal, terminator being how it ended
// (TerminatorCode). The tagged reply is sent once the literal and the line
// that ends the command have arrived. Returns 0.
int ReceiveAppendData(Connection *connection, int terminator);
// Ends an APPEND whose connection ended inside its literal: the mailbox is cut
// back to its bytes before the APPEND, the file closed and the lock released.
void AbandonAppend(Connection *connection);
// The flag bits named in a flag list text: each "\" followed by seen,
// answered, deleted, draft, attached or flagged, without case.
uint32_t AppendFlagBits(std::string_view text);
// Reads an APPEND date-time, "dd-Mon-yyyy hh:mm:ss +zzzz" (the day also one
// digit, with or without a blank before it). Returns 1 with the moment in
// seconds since 1970 (UTC) in seconds_r, 0 when text is no such date-time or
// the moment is outside what the index holds.
int ParseAppendDateTime(std::string_view text, uint32_t *seconds_r);
