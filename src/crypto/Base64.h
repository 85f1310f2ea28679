// Base64 over the standard alphabet (RFC 4648) with "=" padding and no line breaks.
#pragma once

#include <string>
#include <string_view>

namespace crypto {

std::string base64Encode(std::string_view bytes);

// Decodes `text`, tolerating leading tabs and spaces, trailing tabs, spaces, line feeds,
// carriage returns and "-", and anything after the first "=" that ends a group. Returns an empty
// byte string on any other deviation; callers treat empty as "not decodable".
std::string base64Decode(std::string_view text);

}  // namespace crypto
