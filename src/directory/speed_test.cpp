#include "directory/speed_test.hpp"

#include "app/app_state.hpp"
#include "core/race.hpp"
#include "proto/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the answer for the measuring window; the count of bytes, or none on a read failure.
asio::awaitable<std::optional<double>> attempt(LauncherEndpoint endpoint, std::string server_path,
                                               SpeedLimits limits) {
    auto exchange = co_await proto::launcher_exchange(std::move(endpoint), proto::RequestKind::file,
                                                      std::move(server_path));
    if (exchange.status != 0) {
        // The refusal's text is read, as with any answer, but only its failure counts.
        co_await proto::read_reply_body(exchange.connection, exchange.length);
        co_return std::nullopt;
    }
    const std::uint64_t wanted = counted_length(exchange.length, limits.max_bytes);
    const auto start = Clock::now();
    std::uint64_t count = 0;
    // One buffer, read whole each time: the data is thrown away, only its amount matters.
    std::vector<char> buffer(limits.buffer_size);
    while (count < wanted) {
        const auto remaining = window_remaining(start, Clock::now(), limits.window);
        if (!remaining) break;
        auto read = co_await race_first(
            exchange.connection.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable)),
            sleep_for(*remaining));
        if (!read) break;  // the window closed while waiting
        const auto [ec, n] = *read;
        if (ec == asio::error::eof) break;
        if (ec) co_return std::nullopt;
        count += n;
    }
    co_return bytes_per_second(count, Clock::now() - start, limits.time_floor_seconds);
}

}  // namespace

asio::awaitable<std::optional<double>> measure_download(LauncherEndpoint endpoint, std::string server_path,
                                                        SpeedLimits limits) {
    try {
        auto result = co_await race_first(attempt(std::move(endpoint), std::move(server_path), limits),
                                          sleep_for(limits.attempt));
        if (!result) co_return std::nullopt;  // the whole attempt ran out of time
        co_return *result;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

asio::awaitable<std::vector<PresetSpeed>> speed_test(AppState& st, SpeedLimits limits) {
    std::vector<std::string> addresses;
    for (const auto& preset : st.config.with_lock([](const Config& c) { return c.presets; }))
        addresses.push_back(preset.addr);
    const std::vector<std::string> candidates = st.server_cache.with_lock(
        [&](const std::vector<ServerProfile>& cache) { return speed_candidates(cache, limits.max_candidates); });

    std::vector<PresetSpeed> speeds;
    speeds.reserve(addresses.size());
    for (auto& address : addresses) speeds.push_back({std::move(address), std::nullopt});
    if (candidates.empty()) co_return speeds;

    // Strictly one measurement at a time, so that they do not share the line.
    for (auto& speed : speeds) {
        const auto endpoint = split_host_port(speed.addr);
        if (!endpoint) continue;
        for (const auto& candidate : candidates) {
            speed.bps = co_await measure_download(*endpoint, candidate, limits);
            if (speed.bps) break;
        }
    }
    st.speed_cache.replace(SpeedMeasurement{Clock::now(), speeds});
    co_return speeds;
}

}  // namespace kv
