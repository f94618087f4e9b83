#pragma once
// The per-launch secret that the running game shows to the session-refresh endpoint.

#include <string>
#include <string_view>

namespace kv {

inline constexpr std::size_t kRefreshSecretLength = 64;

// 64 lower-case hexadecimal characters (256 bits from the system's secure random source).
// Kept in memory and in the game's environment only; never logged.
std::string make_refresh_secret();

// Whether `candidate` is the secret. The time taken does not depend on where the first
// difference lies.
bool refresh_secret_matches(std::string_view candidate, std::string_view secret);

}  // namespace kv
