// The two arguments of RENAME, LIST and LSUB, either of which may be a
// literal: the first is kept in the connection (renameFrom or listReference)
// while the literal of the second is awaited.
#pragma once
#include <cstddef>

#include "server/connection.h"

// The command's own texts and states.
struct ArgumentPairForm {
    ContinuationState firstLiteral;
    ContinuationState secondLiteral;
    const char *syntaxReply;       // no argument at all
    const char *braceReply;        // "{" without "}"
    const char *noSecondReply;     // one argument only
    const char *literalOnlyReply;  // a first literal with nothing after it, when it cannot be split
    int splitLoneFirstLiteral;     // 1: a lone first literal holds both arguments, split at its first blank
};

// Longest argument kept, NUL included.
constexpr size_t kArgumentSize = 256;

enum ArgumentPairResult : int {
    kPairFailed = 0,  // a BAD reply was sent; continuation is None again
    kPairRead = 1,    // first_r and second_r hold both arguments (before quote handling)
    kPairAsked = 2,   // a literal was announced and asked for
};

// Reads the current line of input as the form says. stash is the connection's
// field for the first argument (kArgumentSize bytes).
int ReadArgumentPair(Connection *connection, const ArgumentPairForm *form, char *stash,
                     char first_r[kArgumentSize], char *second_r, size_t secondSize);
