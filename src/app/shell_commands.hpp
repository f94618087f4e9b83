#pragma once
// The shell's own commands: the first answer of the launcher page (`init`), leaving the starter,
// the launcher window's modes and the five window commands, ending the application, and opening
// folders and web addresses with the desktop.

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "core/json.hpp"
#include "directory/endpoint_choice.hpp"

#include <cstdint>
#include <vector>

namespace kv {

// The answer of `init`: {"accounts", "current", "defaultDir", "defaults", "settings", "srv",
// "totalRamMb", "version"} of the configuration, the probes of this start's endpoint resolution
// and the total physical memory in bytes.
json init_reply(const Config& config, const std::vector<ProbeResult>& probes, std::uint64_t total_memory);

// Registers "init", "enter_launcher", "is_from_starter", "window_mode", "window_minimize",
// "window_minimize_self", "window_close", "window_close_self", "quit", "open_dir", "open_url" and
// "console_open_logs".
void register_shell_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
