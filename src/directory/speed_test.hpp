#pragma once
// The download-speed test of the launcher-server presets, on large files the server list names.

#include "directory/endpoint_choice.hpp"
#include "directory/speed_measure.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kv {

struct AppState;

// One candidate file on one endpoint: bytes per second over at most `max_bytes` counted within
// the measuring window; none when the attempt fails (no connection, a refusal, nothing counted,
// a read failure, or the whole attempt running out of time).
boost::asio::awaitable<std::optional<double>> measure_download(LauncherEndpoint endpoint, std::string server_path,
                                                               SpeedLimits limits = {});

// Measures every preset, one after another, on the candidates of the server cache (the first
// that succeeds gives the preset's speed) and stores the list in `speed_cache`. Without any
// candidate every preset gets none and `speed_cache` is left as it was. Never fails.
boost::asio::awaitable<std::vector<PresetSpeed>> speed_test(AppState& st, SpeedLimits limits = {});

}  // namespace kv
