#pragma once
// The page commands of the logs: "collect_logs" and "console_backlog".

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

#include <string>

namespace kv {

// Packs the logs of the data folder of the live configuration into "kestrova-logs.zip" on the
// user's desktop (the data folder when there is no desktop) and answers the archive's path.
// Runs on the calling thread, all of it; throws kv::Error.
std::string collect_logs(AppState& state);

// Registers "collect_logs" and "console_backlog" (synchronous, no arguments).
void register_log_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
