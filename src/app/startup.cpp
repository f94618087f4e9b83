/*
 * Reads the launch switches, puts a "--server" endpoint into the live configuration, and names and
 * deletes the self-update files that sit beside the executable.
 */
#include "app/startup.hpp"

#include <system_error>

namespace kv {

LaunchSwitches parse_launch_switches(const std::vector<std::string>& args) {
    LaunchSwitches s;
    for (const auto& a : args)
        if (a == "--from-starter") s.from_starter = true;
    // The bound i + 1 < size keeps args[i + 1] in range, so a "--server" in last place is skipped;
    // the break stops at the first one, even when its value does not parse.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--server") continue;
        s.server = split_host_port(args[i + 1]);
        break;
    }
    return s;
}

void apply_server_switch(Config& config, const LaunchSwitches& switches) {
    if (!switches.server) return;
    config.host = switches.server->host;
    config.port = switches.server->port;
}

std::filesystem::path self_update_file(const std::filesystem::path& executable, std::string_view ext) {
    std::filesystem::path p = executable;
    p.replace_extension(std::filesystem::path(std::string(ext)));
    return p;
}

void remove_self_update_leftovers(const std::filesystem::path& executable) {
    std::error_code ignored;
    std::filesystem::remove(self_update_file(executable, "old.exe"), ignored);
    std::filesystem::remove(self_update_file(executable, "new.exe"), ignored);
}

}  // namespace kv
