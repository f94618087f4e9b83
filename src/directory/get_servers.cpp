/*
 * Fetches the server list from the active endpoint, reads and orders it, attaches player counts
 * and caches the profiles. get_servers runs these steps in a fixed order: request, parse, order,
 * count, reply, and cache last. Because the cache is replaced last, a failure at any earlier step
 * leaves the old cache in place.
 */
#include "directory/get_servers.hpp"

#include "app/app_state.hpp"
#include "core/error.hpp"
#include "directory/run_all.hpp"
#include "mcping/ping.hpp"
#include "proto/exchange.hpp"

namespace kv {

namespace asio = boost::asio;

asio::awaitable<std::vector<std::optional<PlayerCounts>>> player_counts(const std::vector<ListedServer>& servers,
                                                                       std::chrono::steady_clock::duration ping_limit) {
    // A single profile with "online" is enough to skip every ping. The profiles without it then
    // get no count.
    if (has_own_counts(servers)) co_return own_counts(servers);
    std::vector<asio::awaitable<PingResult>> pings;
    pings.reserve(servers.size());
    for (const auto& server : servers)
        pings.push_back(ping_minecraft({server.profile.address, server.profile.port, server.profile.version}, ping_limit));
    // run_all returns one result per server in the order of servers, so counts[i] pairs with
    // servers[i] in server_list_reply.
    co_return co_await run_all(std::move(pings));
}

asio::awaitable<json> get_servers(AppState& st) { co_return co_await get_servers(st, kPingTimeLimit); }

asio::awaitable<json> get_servers(AppState& st, std::chrono::steady_clock::duration ping_limit) {
    const std::string text = co_await proto::tagged_request(active_server(st), proto::RequestTag::server_list, "");
    ServersInfo info;
    try {
        info = parse_servers_info(text);
    } catch (Error& e) {
        throw std::move(e).context("не удалось разобрать список серверов");
    }
    // Read before info is moved into ordered_servers.
    const std::int64_t total_users = info.total_users;
    std::vector<ListedServer> servers = ordered_servers(std::move(info));
    const auto counts = co_await player_counts(servers, ping_limit);
    json reply = server_list_reply(servers, counts, total_users);
    // The reply is built first because cache_profiles consumes servers.
    st.server_cache.replace(cache_profiles(std::move(servers)));
    co_return reply;
}

}  // namespace kv
