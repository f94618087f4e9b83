/*
 * Measures TCP connect times to preset addresses and uses them to pick and store the active
 * launcher endpoint. probe_endpoint times one connect, bounded by a sleep. probe_all runs several
 * probes concurrently through run_all. resolve_server probes only for the "auto" choice and takes
 * the fastest answer. refresh_active_server writes the resolved endpoint into the locked live
 * configuration, while ping_servers probes for the page and stores nothing.
 */
#include "directory/probe.hpp"

#include "app/app_state.hpp"
#include "config/config_file.hpp"
#include "core/connect_host.hpp"
#include "core/race.hpp"
#include "directory/run_all.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

namespace kv {

namespace asio = boost::asio;

asio::awaitable<ProbeResult> probe_endpoint(std::string addr, std::chrono::steady_clock::duration timeout) {
    // The result starts as not ok, so an early return or a caught exception reports failure with
    // ms 0.
    ProbeResult result{addr, false, 0};
    const auto endpoint = split_host_port(addr);
    if (!endpoint) co_return result;
    // The clock starts before connect_host, so the measured time includes name resolution.
    const auto start = std::chrono::steady_clock::now();
    try {
        // The race ends as soon as the connect ends, refused or not; only a hang waits out the time.
        // The socket belongs to this coroutine's executor, not to the race's strand.
        const auto ex = co_await asio::this_coro::executor;
        auto socket = co_await race_first(connect_host(endpoint->host, endpoint->port, ex), sleep_for(timeout));
        if (!socket) co_return result;
        // A connect that finishes 1800.9 ms after start gives ms 1800, because the value is
        // truncated.
        result.ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
        result.ok = true;
        boost::system::error_code ignored;
        socket->close(ignored);
    } catch (const std::exception&) {
        // A failed connection is only "not ok"; its reason is not shown anywhere.
    }
    co_return result;
}

asio::awaitable<std::vector<ProbeResult>> probe_all(std::vector<std::string> addresses,
                                                    std::chrono::steady_clock::duration timeout) {
    std::vector<asio::awaitable<ProbeResult>> probes;
    probes.reserve(addresses.size());
    for (auto& address : addresses) probes.push_back(probe_endpoint(std::move(address), timeout));
    co_return co_await run_all(std::move(probes));
}

asio::awaitable<Resolution> resolve_server(Config config, std::chrono::steady_clock::duration timeout) {
    Resolution resolution;
    // Any other value, including "Auto", is parsed as an address. An unparsable one yields no
    // endpoint and no probes.
    if (config.server != "auto") {
        resolution.endpoint = split_host_port(config.server);
        co_return resolution;
    }
    std::vector<std::string> addresses;
    for (const auto& preset : config.presets) addresses.push_back(preset.addr);
    resolution.probes = co_await probe_all(std::move(addresses), timeout);
    // When no probe is ok, endpoint stays empty and refresh_active_server leaves the configuration
    // untouched.
    if (const auto pick = fastest_probe(resolution.probes)) resolution.endpoint = split_host_port(pick->addr);
    co_return resolution;
}

void save_live_config(const Config& config) { save_live_record(config); }

asio::awaitable<std::vector<ProbeResult>> refresh_active_server(AppState& st, ConfigSaver save,
                                                                std::chrono::steady_clock::duration timeout) {
    // Resolving works on a copy, so the probes, which can take up to the timeout, run without the
    // configuration lock. The lock is taken only to apply the result.
    Resolution resolution = co_await resolve_server(st.config.copy(), timeout);
    if (resolution.endpoint) {
        auto config = st.config.lock();
        // An unchanged host and port cause no write and no save.
        if (config->host != resolution.endpoint->host || config->port != resolution.endpoint->port) {
            config->host = resolution.endpoint->host;
            config->port = resolution.endpoint->port;
            try {
                // The save runs while the lock is still held, so it writes exactly the values just
                // set.
                save(*config);
            } catch (const std::exception&) {
                // The new endpoint holds for this run even when the file could not be written.
            }
        }
    }
    co_return std::move(resolution.probes);
}

asio::awaitable<json> ping_servers(AppState& st, std::optional<std::string> extra,
                                   std::chrono::steady_clock::duration timeout) {
    // Only the presets are copied under the lock; the probes run after it is released.
    const std::vector<Preset> presets = st.config.with_lock([](const Config& c) { return c.presets; });
    auto probes = co_await probe_all(ping_addresses(presets, extra), timeout);
    co_return preset_pings_json(probes);
}

}  // namespace kv
