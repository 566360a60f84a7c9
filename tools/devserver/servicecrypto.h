#pragma once

// The few cryptographic pieces of the development service: random bytes, tokens and codes, and
// the salted password hash.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenholt::devserver {

// Bytes from the system's cryptographic random source. Throws std::runtime_error when it fails.
std::string randomBytes(std::size_t count);

// A random token: 32 random bytes as 64 lower-case hex digits.
std::string randomToken();

// `length` characters drawn uniformly from `alphabet` (at most 256 characters).
std::string randomCode(std::size_t length, std::string_view alphabet);

// PBKDF2-HMAC-SHA256 of the password with the salt: 32 bytes.
std::string passwordHash(std::string_view password, std::string_view salt, int iterations);

// Compares two byte strings in time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

std::string toHex(std::string_view bytes);

} // namespace quenholt::devserver
