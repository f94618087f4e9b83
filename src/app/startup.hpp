#pragma once
// The pure steps of start-up: the command-line switches and the self-update leftovers.

#include "config/config.hpp"
#include "config/endpoint.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct LaunchSwitches {
    bool from_starter = false;                 // "--from-starter" anywhere
    std::optional<LauncherEndpoint> server;    // the value after the first "--server", when it parses
    bool operator==(const LaunchSwitches&) const = default;
};

// Reads the switches from the whole command line, program path included. Nothing in it is an
// error: unknown elements are ignored, an unparsable "--server" value changes nothing, and only
// the first "--server" is looked at (ignored when it is the last element).
LaunchSwitches parse_launch_switches(const std::vector<std::string>& args);

// Puts a "--server" endpoint into the live configuration as the active endpoint; the user's
// choice (`server`) stays as it is.
void apply_server_switch(Config& config, const LaunchSwitches& switches);

// A self-update file beside the executable: its path with the extension replaced by `ext`
// ("old.exe", "new.exe"): "kestrova" and "kestrova.exe" both give "kestrova.old.exe".
std::filesystem::path self_update_file(const std::filesystem::path& executable, std::string_view ext);

// Deletes the old-executable and then the new-executable file beside the executable; every
// failure (missing, in use, no access) is ignored and the next start tries again.
void remove_self_update_leftovers(const std::filesystem::path& executable);

}  // namespace kv
