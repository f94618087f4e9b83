#pragma once
// The launcher page's server list: fetched, read, ordered, counted and cached.

#include "core/json.hpp"
#include "directory/server_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace kv {

struct AppState;

// The player counts of the list: its own when any profile carries "online" (nobody is pinged),
// else a status ping of every server, all at once. `ping_limit` bounds each ping.
boost::asio::awaitable<std::vector<std::optional<PlayerCounts>>> player_counts(
    const std::vector<ListedServer>& servers, std::chrono::steady_clock::duration ping_limit);

// Requests the list from the active endpoint and answers the `ServerListReply`; on success the
// server cache holds exactly this list's profiles. Errors: the request's, or "не удалось
// разобрать список серверов" above the reader's message; the cache is then left as it was.
boost::asio::awaitable<json> get_servers(AppState& st);
boost::asio::awaitable<json> get_servers(AppState& st, std::chrono::steady_clock::duration ping_limit);

}  // namespace kv
