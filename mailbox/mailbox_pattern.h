// The mailbox patterns of LIST and LSUB: '*' matches any run of characters,
// '%' a run without a hierarchy delimiter ('/' or '.'), '?' one character;
// everything else is compared without case.
#pragma once
#include <cstddef>
#include <string_view>

// Longest name the matcher looks at (a subscription record's name).
constexpr size_t kPatternNameLimit = 1024;

// Returns 1 when name matches pattern, else 0. A pattern that ends with
// ordinary characters also matches every longer name that begins with what it
// matched; a run of ordinary characters after the last '*' (or after a '%' with
// no delimiter left in the name) must end the name. A name longer than
// kPatternNameLimit never matches.
int MatchMailboxPattern(std::string_view pattern, std::string_view name);
