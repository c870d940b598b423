// The search key evaluator: whether one message satisfies a list of SEARCH
// keys, read from its index record and its stored text.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "store/uid_index.h"

// Key texts longer than this are refused, never cut into another search.
constexpr size_t kSearchKeysSize = 256;
// Whole search texts as the client wrote them.
constexpr size_t kSearchTextSize = 1024;
// Levels of evaluation, the outermost included, that parentheses and OR may open.
constexpr int kSearchDepthLimit = 10;

enum SearchMatch : int {
    kSearchHolds = 1,
    kSearchFails = 0,
    kSearchInvalid = -1,     // the keys cannot be read
    kSearchTextMissing = -2, // the message's stored text is not where the index says
};

// Evaluates keys on the message of record (size bytes as stored, separator
// line included); depth is 0 on the outermost call. With record null only
// checks that the keys can be read. Returns a SearchMatch.
int MatchSearchKeys(const IndexRecord *record, const IndexHeader *header, FileHandle mailboxFile,
                    const char *keys, const char *charset, uint32_t size, int depth);

// text holds the two operands of OR. Ends the first with a NUL and places the
// start of the second in second_r. Returns the position just after the second
// operand, or null when the two cannot be read.
char *SplitOrOperands(char *text, char **second_r);
