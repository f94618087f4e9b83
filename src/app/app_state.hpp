#pragma once
// The one state record of the process and the two process-wide tray flags.
//
// Threading: each guarded field has a lock of its own, taken briefly and never while waiting
// for anything; when `config` and the session tokens are both needed, `config` is locked first.
// `from_starter` and the flags are lock-free atomics.

#include "app/guarded.hpp"
#include "config/config.hpp"
#include "config/endpoint.hpp"
#include "directory/endpoint_choice.hpp"
#include "directory/server_profile.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

struct PlayControl;

struct AppState {
    AppState(Config config, bool from_starter) : config(std::move(config)), from_starter(from_starter) {}

    // The profiles of the last successful `get_servers`, in the order of its answer, each with
    // "key" in its `extra_members`. Replaced whole by `get_servers`; read by `play` and the speed test.
    Guarded<std::vector<ServerProfile>> server_cache;
    // The running play's control; empty while no play runs. Set and cleared by `play`,
    // read by `cancel_play`.
    Guarded<std::shared_ptr<PlayControl>> play_slot;
    // The last speed measurement of the presets; written only by the speed test, read by `play`.
    Guarded<std::optional<SpeedMeasurement>> speed_cache;
    // The live configuration.
    Guarded<Config> config;
    // Started with "--from-starter", later what `enter_launcher` was told ("quick").
    std::atomic<bool> from_starter;
};

// The active launcher-server endpoint: host and port copied under the configuration lock.
LauncherEndpoint active_server(const AppState& state);

// The launcher window has been destroyed and the launcher lives in the tray.
extern std::atomic<bool> hidden_in_tray;
// One-shot: "main" was re-created from the tray, so its page shall boot quickly.
extern std::atomic<bool> reopened_from_tray;

}  // namespace kv
