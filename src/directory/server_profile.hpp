#pragma once
// The launcher server's list of game servers: how each one is shown, pinged, installed and
// started. Plain values; the shared copy lives in the application state's server cache.

#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One game server. Every field is optional in the list; absent ones keep these defaults.
struct ServerProfile {
    std::string name;         // card title (the key is shown when empty); client folder name
    std::string image;        // picture name
    std::string server_type;  // "serverType"
    std::string version;
    std::string address;      // host of the status ping
    std::uint16_t port = 0;   // port of the status ping; 0 = not pinged
    std::int64_t priority = 0;  // smaller first
    std::string main_class;     // "mainClass"
    std::vector<std::string> tweakers;
    std::string java_path64;     // "javaPath64": server folder of the Java runtime
    std::string java_archive64;  // "javaArchive64": server path of the Java runtime's archive
    std::string java_path32;     // "javaPath32": kept, unused
    std::vector<std::string> jvm_args;        // "jvmArgs"
    std::vector<std::string> update_verify;   // "updateVerify"
    std::vector<std::string> allowed_domains; // "allowedDomains": kept, unused
    bool update_fast_check = false;           // "updateFastCheck": kept, unused
    std::optional<std::int64_t> online;       // the list's own player count
    std::optional<std::int64_t> max_online;   // "maxOnline": the list's own player limit
    std::string description;
    // Every other member of the profile object, as it came, in byte order of the keys.
    // The server cache adds "key": the server's key in the list.
    std::map<std::string, json, std::less<>> extra_members;

    bool operator==(const ServerProfile&) const = default;
};

// The answer of the server-list request.
struct ServersInfo {
    std::int64_t total_online = 0;  // read, but the reply computes its own total
    std::int64_t total_users = 0;
    std::map<std::string, ServerProfile, std::less<>> servers;  // by key, in byte order

    bool operator==(const ServersInfo&) const = default;
};

// Reads the answer text: one JSON value, an object or an array [totalOnline, totalUsers,
// servers]. Throws kv::Error with the reader's message; one bad profile refuses the list.
ServersInfo parse_servers_info(std::string_view text);

// The readers on an already parsed value (repeated keys are no longer visible there).
ServersInfo read_servers_info(const json& value);
ServerProfile read_server_profile(const json& value);

}  // namespace kv
