// Per-user data protection: a small secret (a password) turned into text that
// only the same user on the same machine can turn back. Every function sets the
// thread's last error (errors.h) when it fails.
#pragma once
#include <cstddef>
#include <string_view>

// What every protected value begins with.
constexpr std::string_view kProtectedPrefix = "orvexdp1:";

// Returns 1 when value is in protected form (begins with kProtectedPrefix).
int IsProtectedUserData(std::string_view value);

// The size of the buffer, NUL included, that the protected form of a secret of
// length bytes needs.
size_t ProtectedUserDataSize(size_t length);

// Protects secret for the calling user into out as text. Returns 1, or 0 with
// out empty (kErrorInsufficientBuffer when out is too small for the whole value;
// it is never cut, since a cut value could not be turned back).
int ProtectUserData(std::string_view secret, char *out, size_t size);

// Turns a protected value back into its secret in out; a value that is not in
// protected form is copied unchanged. Returns 1, or 0 with out empty:
// kErrorInvalidData when the value was altered, is damaged or belongs to another
// user or machine; kErrorInsufficientBuffer when out is too small.
int UnprotectUserData(std::string_view value, char *out, size_t size);
