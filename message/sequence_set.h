// Message sets as clients write them (1,3:5,7:*), read as sequence numbers
// or, under UID, as unique identifiers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Returns the smallest member of the first element, scanning left to right,
// that holds a member above current; 0 when there is none. A bounded range
// reads the same both ways. Callers pass each result back in; an unbounded
// range never ends, so callers bound the walk.
uint32_t NextInSequenceSet(const char *set, uint32_t current);

// Returns 1 when number is a member of set, where "*" stands for highest and
// a range reads the same both ways (5:3 is 3:5); parenthesised groups must
// each contain it. depth is 0 on the outermost call.
int IsInSequenceSet(const char *set, uint32_t number, uint32_t highest, int depth);

// 1 when set is a sequence set as IMAP writes it: elements separated by
// commas, each a number from 1 to 4294967295, "*", or two of those joined by
// ":". 0 for anything else (0, "2:8:2", "1:", "1,,2", signs, blanks).
int IsSequenceSet(std::string_view set);

// Writes a set that IsSequenceSet takes into normalised_r with each lone "*"
// written as highest, the largest number in use, and each range lower end
// first in numbers (5:3 as 3:5, *:3 as 3:highest, *:* as highest), so that
// the readers above, which know "*" only as an open upper end, take it as
// the client meant; "n:*" with n up to highest stays open. Returns 1, or 0
// (normalised_r emptied) when set is no sequence set.
int NormaliseSequenceSet(std::string_view set, uint32_t highest, std::string *normalised_r);
