// The command dispatcher: cuts one line from a connection's input and sends it
// to the handler that awaits it or to the handler of its command word; the
// commands that take arguments through the argument reader get the bytes
// that continue their arguments as they come.
#pragma once
#include <cstddef>
#include <string_view>

#include "server/connection.h"
#include "server/settings.h"

typedef int (*CommandHandler)(Connection *connection);
// FETCH, STORE, SEARCH and COPY also serve the UID command: their own
// arguments begin at position first of those outside lists (1 after UID's
// sub-command word, 0 here), and uid is 1 from there, 0 here.
typedef int (*UidCommandHandler)(Connection *connection, const ArgumentReader *arguments, int first, int uid);
typedef int (*AppendDataHandler)(Connection *connection, int terminator);
// A command whose arguments the argument reader reads: it runs once they are
// read or refused (arguments->problem says which), and words its own replies.
typedef int (*ArgumentsHandler)(Connection *connection, const ArgumentReader *arguments);

// The states in which a command runs.
enum CommandGroup : int {
    kGroupAnyState = 1,
    kGroupAuthenticated = 2,  // Authenticated or Selected
    kGroupSelected = 3,       // Selected only
};

// One row of the command table: exactly one of the handlers is set.
struct CommandEntry {
    const char *name;
    CommandGroup group;
    CommandHandler handler;
    UidCommandHandler uidHandler;
    ArgumentsHandler argumentsHandler;
    int streamAfter;  // for argumentsHandler and uidHandler: as ArgumentReader's streamAfter
    Extension extension;  // the row is there only while this is on
};

// The row whose name equals word without regard to case, or null; a row of
// an extension that is off is not found.
const CommandEntry *FindCommand(std::string_view word);

// Ends the first line of input with a NUL. Returns 1 with the offset of the
// rest and the line's TerminatorCode, or 0 when input holds no complete line.
int CutLine(Connection *connection, int *rest_r, int *terminator_r);
// Runs line (NUL-terminated, starting with the tag) as a new command: for a
// handler that finds a command where it expected the rest of its own.
void RunCommandLine(Connection *connection, const char *line);
// Handles at most one line (or, while a command's arguments are read, the
// bytes that continue them). Returns the bytes left in input (then equal to
// inputLength), or 0 when input holds no complete line.
int CommandDispatcher(Connection *connection);
