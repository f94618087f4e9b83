#pragma once
// From a read server list to the launcher page's cards and to the server cache.

#include "core/json.hpp"
#include "directory/server_profile.hpp"
#include "mcping/answers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// One server of the list with its key.
struct ListedServer {
    std::string key;
    ServerProfile profile;
};

// The servers in byte order of their keys, then stably sorted by priority (smaller first),
// so servers of equal priority keep the byte order of their keys.
std::vector<ListedServer> ordered_servers(ServersInfo info);

// True when the list carries its own counts: some profile has "online". Then nobody is pinged.
bool has_own_counts(const std::vector<ListedServer>& servers);

// The list's own counts, one per server: none without "online"; else its "online" and its
// "maxOnline" (0 without one).
std::vector<std::optional<PlayerCounts>> own_counts(const std::vector<ListedServer>& servers);

// The `ServerListReply`: {"servers": cards in list order, "totalOnline", "totalUsers"}, every
// object with its keys in byte order. `counts` holds one entry per server; a missing count
// gives "online" null and "max" 0.
json server_list_reply(const std::vector<ListedServer>& servers,
                       const std::vector<std::optional<PlayerCounts>>& counts, std::int64_t total_users);

// The profiles as the server cache holds them: in list order, each with the member "key" of
// its `extra_members` set to its key (replacing a "key" the profile carried).
std::vector<ServerProfile> cache_profiles(std::vector<ListedServer> servers);

}  // namespace kv
