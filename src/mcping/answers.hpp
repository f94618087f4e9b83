#pragma once
// Reading the player counts out of the two forms of a game server's status answer.
// Pure functions: the network side lives in ping.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct PlayerCounts {
    std::int64_t online = -1;
    std::int64_t max = 0;
    bool operator==(const PlayerCounts&) const = default;
};

// What a failed or timed-out ping shows.
inline constexpr PlayerCounts kPingFailed{-1, 0};

// The current form's JSON text: "/players/online" must be an integer that fits a signed
// 64-bit number; "/players/max" is that kind of integer or else 0. None when the text is not
// JSON or carries no such online count.
std::optional<PlayerCounts> status_counts(std::string_view json_text);

// UTF-16 big-endian bytes to UTF-8; an unpaired surrogate becomes U+FFFD. An odd trailing
// byte is ignored (callers always pass whole code units).
std::string utf16be_to_utf8(std::string_view bytes);

// The legacy form's decoded text. A text that starts with "§" is split at U+0000 (online is
// field 4, max field 5); any other text at "§" (online the second-to-last field, max the last).
std::optional<PlayerCounts> legacy_counts(std::string_view text);

// A decimal signed 64-bit number after trimming white space: optional "+" or "-", then digits.
std::optional<std::int64_t> parse_count(std::string_view field);

}  // namespace kv
