// Message sets as clients write them (1,3:5,7:*), read as sequence numbers
// or, under UID, as unique identifiers.
#pragma once
#include <cstddef>
#include <cstdint>

// Returns the smallest member of the first element, scanning left to right,
// that holds a member above current; 0 when there is none. A bounded range
// reads the same both ways. Callers pass each result back in; an unbounded
// range never ends, so callers bound the walk.
uint32_t NextInSequenceSet(const char *set, uint32_t current);

// Returns 1 when number is a member of set, where "*" stands for highest and
// a range reads the same both ways (5:3 is 3:5); parenthesised groups must
// each contain it. depth is 0 on the outermost call.
int IsInSequenceSet(const char *set, uint32_t number, uint32_t highest, int depth);

// Room a set may gain when its "*" ends are written as numbers.
constexpr size_t kSetStarRoom = 64;

// Writes set into resolved_r with each element that is a lone "*" written as
// highest, the largest number in use, so that a client can name the last
// message, and each range whose lower end comes second or is "*" written
// lower end first in numbers (5:3 as 3:5, *:3 as 3:highest), so that readers
// that know no "*" take it as the client meant; returns 0 when the result
// does not fit in size bytes.
int ResolveLoneStars(const char *set, uint32_t highest, char *resolved_r, size_t size);
