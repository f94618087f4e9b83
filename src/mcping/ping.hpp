#pragma once
// The server-list status ping of a game server: how many players are on it.

#include "mcping/answers.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// None: the server was not pinged at all. Otherwise the counts, or kPingFailed.
using PingResult = std::optional<PlayerCounts>;

// The whole ping (both forms, all connections) ends within this time.
inline constexpr std::chrono::milliseconds kPingTimeLimit{2500};

// What the ping reads from a server's profile: its "address", "port" and "version".
struct PingTarget {
    std::string address;
    std::uint16_t port = 0;
    std::string version;
};

// No ping for an empty or loopback address or port 0; the address is taken exactly as stored.
bool is_ping_skipped(std::string_view address, std::uint16_t port);

// Versions 1.0 to 1.6 (and "1", "1.x") only understand the legacy form.
bool is_legacy_only(std::string_view version);

// Never throws. The current form first (unless the version is legacy only), the legacy form
// as its fall-back, everything within `limit`.
boost::asio::awaitable<PingResult> ping_minecraft(PingTarget target,
                                                  std::chrono::steady_clock::duration limit = kPingTimeLimit);

// The legacy exchange alone (bytes FE 01, UTF-16 answer). None on any failure. Has no deadline
// of its own: `ping_minecraft` races it against its limit.
boost::asio::awaitable<std::optional<PlayerCounts>> legacy_ping(std::string host, std::uint16_t port);

// The current form's request bytes: handshake (protocol -1, next state status), then the status
// request. Exposed for the tests of the wire format.
std::string status_request_bytes(std::string_view address, std::uint16_t port);

}  // namespace kv
