// Small operations on byte strings: hexadecimal text, XOR and a constant-time comparison.
#pragma once

#include <string>
#include <string_view>

namespace crypto {

// Two digits per byte, high nibble first, letters in the case that `lowerCase` asks for.
std::string hexEncode(std::string_view bytes, bool lowerCase);

// As long as the longer input: the common prefix XORed byte by byte, the rest of the longer one
// copied unchanged.
std::string xorBytes(std::string_view a, std::string_view b);

// Equality whose running time depends only on the lengths, for comparing proofs and digests with
// values an attacker may probe.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace crypto
