// The two arguments of RENAME, LIST and LSUB, each an atom, a quoted string
// or a literal, as the argument reader read them.
#pragma once
#include <cstddef>

#include "server/argument_reader.h"
#include "server/connection.h"

// The command's own texts.
struct ArgumentPairForm {
    const char *syntaxReply;       // no argument at all, or one too long or not a name
    const char *braceReply;        // "{" without "}"
    const char *noSecondReply;     // one argument only
    const char *literalOnlyReply;  // a lone literal, when it cannot be split
    int splitLoneFirstLiteral;     // 1: a lone literal holds both arguments, split at its first blank
};

// Longest argument kept, NUL included.
constexpr size_t kArgumentSize = 256;

enum ArgumentPairResult : int {
    kPairFailed = 0,       // a BAD reply was sent
    kPairRead = 1,         // first_r and second_r hold both arguments
    kPairFirstEmpty = 2,   // the first is an empty literal: no name at all
    kPairSecondEmpty = 3,  // the second is an empty literal, the first is not
};

// Reads the two arguments as the form says; a literal that holds a quoted
// string stands for that string, as for any mailbox name, and atoms after the
// first make one second name with blanks.
int ReadArgumentPair(Connection *connection, const ArgumentReader *arguments, const ArgumentPairForm *form,
                     char first_r[kArgumentSize], char second_r[kArgumentSize]);
