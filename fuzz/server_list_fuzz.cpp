// The server list (tagged request 1): read into records, ordered, turned into the launcher
// page's cards and into the server cache, as the list command does it. A ping that is due
// counts as failed here: the network is not part of this reader.

#include "core/error.hpp"
#include "core/json.hpp"
#include "directory/server_list.hpp"
#include "directory/server_profile.hpp"
#include "fuzz_support.hpp"
#include "mcping/ping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::ServersInfo info;
    try {
        info = kv::parse_servers_info(kv::fuzz::as_text(data, size));
    } catch (const kv::Error&) {
        return 0;
    }
    const std::int64_t total_users = info.total_users;
    const std::size_t server_count = info.servers.size();
    std::vector<kv::ListedServer> servers = kv::ordered_servers(std::move(info));
    KV_FUZZ_CHECK(servers.size() == server_count);

    std::vector<std::optional<kv::PlayerCounts>> counts;
    if (kv::has_own_counts(servers)) {
        counts = kv::own_counts(servers);
    } else {
        for (const auto& server : servers)
            counts.push_back(kv::is_ping_skipped(server.profile.address, server.profile.port)
                                 ? std::nullopt
                                 : std::optional(kv::kPingFailed));
    }
    const kv::json reply = kv::server_list_reply(servers, counts, total_users);
    KV_FUZZ_CHECK(reply["servers"].size() == servers.size());
    KV_FUZZ_CHECK(reply["totalOnline"].get<std::int64_t>() >= 0);
    KV_FUZZ_CHECK(kv::parse_json(kv::dump_compact(reply)) == reply);

    std::vector<std::string> keys;
    for (const auto& server : servers) keys.push_back(server.key);
    const std::vector<kv::ServerProfile> cached = kv::cache_profiles(std::move(servers));
    for (std::size_t i = 0; i < cached.size(); ++i) KV_FUZZ_CHECK(cached[i].extra_members.at("key") == keys[i]);
    return 0;
}
