// PBKDF2 with HMAC-SHA-256 as the pseudo-random function (RFC 8018).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

// Derives `length` bytes from the password and salt. An iteration count below 2 (the server
// chooses it, and may send 0 or a negative number) yields the first HMAC of every block alone.
// A set stop flag ends the derivation early with an empty result; it is looked at every few
// thousand iterations, so a stop takes effect within a millisecond or so.
std::string pbkdf2HmacSha256(std::string_view password, std::string_view salt, int iterations,
                             std::size_t length, const std::atomic<bool>* stop = nullptr);

}  // namespace crypto
