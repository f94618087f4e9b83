#pragma once
// Connection probes of the launcher-server presets and the choice of the active endpoint.
// None of these report errors: failures show as probes that are not ok.

#include "config/config.hpp"
#include "config/endpoint.hpp"
#include "directory/endpoint_choice.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct AppState;

inline constexpr std::chrono::steady_clock::duration kProbeTimeout = std::chrono::seconds(3);

// How long a TCP connection to the address takes to open (name resolution included); the
// connection is closed at once and nothing is sent. Not ok when the address does not parse,
// the connection fails or it takes longer than `timeout`.
boost::asio::awaitable<ProbeResult> probe_endpoint(std::string addr,
                                                   std::chrono::steady_clock::duration timeout = kProbeTimeout);

// Probes every address at once; results in the order of the addresses.
boost::asio::awaitable<std::vector<ProbeResult>> probe_all(std::vector<std::string> addresses,
                                                           std::chrono::steady_clock::duration timeout = kProbeTimeout);

struct Resolution {
    std::optional<LauncherEndpoint> endpoint;
    std::vector<ProbeResult> probes;  // empty unless the choice is "auto"
};

// The endpoint of the configured choice: for exactly "auto" the fastest preset that answers
// (none when none does), else the choice itself parsed as an address (none when it does not).
boost::asio::awaitable<Resolution> resolve_server(Config config,
                                                  std::chrono::steady_clock::duration timeout = kProbeTimeout);

// Saves the live configuration; the program's is `save_config`, tests hand in their own.
using ConfigSaver = std::function<void(const Config&)>;
void save_live_config(const Config& config);

// Resolves the choice on a copy of the configuration and, when the endpoint changed, writes it
// into the live configuration and saves it under the configuration lock (a failed save is
// ignored). Returns the probes of the resolution.
boost::asio::awaitable<std::vector<ProbeResult>> refresh_active_server(
    AppState& st, ConfigSaver save = save_live_config, std::chrono::steady_clock::duration timeout = kProbeTimeout);

// The `ping_servers` answer: every preset address and a new, parsable `extra`, probed at once;
// one {"addr", "ms"} per address. Nothing is stored.
boost::asio::awaitable<json> ping_servers(AppState& st, std::optional<std::string> extra,
                                          std::chrono::steady_clock::duration timeout = kProbeTimeout);

}  // namespace kv
