// PBKDF2 with HMAC-SHA-256 as the pseudo-random function (RFC 8018).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

// Derives `length` bytes from the password and salt. An iteration count below 2 (the server
// chooses it, and may send 0 or a negative number) yields the first HMAC of every block alone.
std::string pbkdf2HmacSha256(std::string_view password, std::string_view salt, int iterations,
                             std::size_t length);

}  // namespace crypto
