/*
 * Turns a parsed server list into ordered entries, the launcher page's reply and the profiles for
 * the cache. ordered_servers fixes the order once. own_counts or the pings produce counts aligned
 * with that order, and server_list_reply pairs entries with counts by index and sums the totals.
 * cache_profiles consumes the entries last and stamps each profile with its key.
 */
#include "directory/server_list.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace kv {

std::vector<ListedServer> ordered_servers(ServersInfo info) {
    std::vector<ListedServer> servers;
    servers.reserve(info.servers.size());
    // Map iteration yields keys in byte order, and the stable sort keeps that order among equal
    // priorities. For example, b (0), a (1), c (0) becomes b, c, a.
    for (auto& [key, profile] : info.servers) servers.push_back({key, std::move(profile)});
    std::stable_sort(servers.begin(), servers.end(), [](const ListedServer& a, const ListedServer& b) {
        return a.profile.priority < b.profile.priority;
    });
    return servers;
}

bool has_own_counts(const std::vector<ListedServer>& servers) {
    return std::any_of(servers.begin(), servers.end(),
                       [](const ListedServer& s) { return s.profile.online.has_value(); });
}

std::vector<std::optional<PlayerCounts>> own_counts(const std::vector<ListedServer>& servers) {
    std::vector<std::optional<PlayerCounts>> counts;
    counts.reserve(servers.size());
    for (const auto& server : servers) {
        // "online" without "maxOnline" gives max 0. A profile with only "maxOnline" gets no count
        // at all.
        if (server.profile.online) counts.push_back(PlayerCounts{*server.profile.online, server.profile.max_online.value_or(0)});
        else counts.push_back(std::nullopt);
    }
    return counts;
}

json server_list_reply(const std::vector<ListedServer>& servers,
                       const std::vector<std::optional<PlayerCounts>>& counts, std::int64_t total_users) {
    json cards = json::array();
    std::int64_t total_online = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const ListedServer& server = servers[i];
        // A counts vector shorter than servers makes the remaining servers count as missing,
        // rather than reading past its end.
        const PlayerCounts* count = i < counts.size() && counts[i] ? &*counts[i] : nullptr;
        json card = json::object();
        card["key"] = server.key;
        card["name"] = server.profile.name.empty() ? server.key : server.profile.name;
        card["version"] = server.profile.version;
        card["serverType"] = server.profile.server_type;
        card["description"] = server.profile.description;
        card["online"] = count ? json(count->online) : json(nullptr);
        card["max"] = count ? count->max : 0;
        card["image"] = server.profile.image;
        cards.push_back(std::move(card));
        // Only positive counts are added. For example, a total of max-5 plus 10 stays at max.
        if (count && count->online > 0) {
            // Counts come from outside; a sum past the 64-bit range stays at its largest value
            // instead of wrapping into a negative total.
            constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
            total_online = count->online > kMax - total_online ? kMax : total_online + count->online;
        }
    }
    json reply = json::object();
    reply["servers"] = std::move(cards);
    reply["totalOnline"] = total_online;
    reply["totalUsers"] = total_users;
    return reply;
}

std::vector<ServerProfile> cache_profiles(std::vector<ListedServer> servers) {
    std::vector<ServerProfile> profiles;
    profiles.reserve(servers.size());
    for (auto& server : servers) {
        // insert_or_assign overwrites any "key" member that came in with the profile.
        server.profile.extra_members.insert_or_assign("key", json(server.key));
        profiles.push_back(std::move(server.profile));
    }
    return profiles;
}

}  // namespace kv
