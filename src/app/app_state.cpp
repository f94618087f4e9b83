/*
 * Defines the tray flags and copies the active endpoint under the config lock.
 */
#include "app/app_state.hpp"

namespace kv {

std::atomic<bool> hidden_in_tray{false};
std::atomic<bool> reopened_from_tray{false};

LauncherEndpoint active_server(const AppState& state) {
    auto cfg = state.config.lock();
    return LauncherEndpoint{cfg->host, cfg->port};
}

}  // namespace kv
