// How long a refused LOGIN waits before its reply, so that passwords cannot
// be guessed at the speed of the hash: nothing for the first few failures in
// a row of a user name or of a client address, then a delay that doubles
// with each further failure up to a bound. A success clears both counts.
// The counts are shared by every connection of the process.
#pragma once
#include <cstdint>

// The delay after failures refusals in a row: 0 up to freeFailures, then
// firstMs doubling with each further one, never more than mostMs.
uint32_t LoginDelayFor(uint32_t failures, uint32_t freeFailures, uint32_t firstMs, uint32_t mostMs);
// Counts a refusal of userName from address (network order). Returns the
// milliseconds its reply waits, from the larger of the two counts and the
// server's settings.
uint32_t NoteLoginFailure(const char *userName, uint32_t address);
// Clears the failures of userName and of address.
void NoteLoginSuccess(const char *userName, uint32_t address);
