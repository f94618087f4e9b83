#pragma once
// Standard Base64 (RFC 4648 alphabet with "=" padding), strict on input.

#include <optional>
#include <string>
#include <string_view>

namespace kv {

std::string base64_encode(std::string_view bytes);

// Strict: only the standard alphabet, correct padding, no white space, no trailing bits.
// Anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kv
