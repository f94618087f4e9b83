#pragma once
// Choosing the launcher-server endpoint: the results of connection probes and speed
// measurements, and the JSON forms the pages read. Everything here is free of I/O.

#include "config/config.hpp"
#include "config/endpoint.hpp"
#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The outcome of one connection probe.
struct ProbeResult {
    std::string addr;      // the preset address exactly as given
    bool ok = false;       // a TCP connection opened in time
    std::uint64_t ms = 0;  // how long it took to open; meaningful only when ok

    bool operator==(const ProbeResult&) const = default;
};

// One preset's measured download speed.
struct PresetSpeed {
    std::string addr;           // the preset address as given
    std::optional<double> bps;  // bytes per second; none when nothing could be measured

    bool operator==(const PresetSpeed&) const = default;
};

// The last speed measurement, kept in the application state's `speed_cache`.
struct SpeedMeasurement {
    std::chrono::steady_clock::time_point taken;  // when it ended
    std::vector<PresetSpeed> speeds;              // every preset, in preset order
};

// Whole milliseconds of a duration, truncated.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);

// The fastest answering probe: the first ok one, replaced only by a later ok one with a
// strictly smaller ms (ties keep the earlier preset). None when no probe is ok.
std::optional<ProbeResult> fastest_probe(const std::vector<ProbeResult>& probes);

// The `ServersState` object: {"active": "host:port", "presets": [{"addr", "ms", "name"}],
// "server": the stored choice}. A preset's "ms" is that of the first probe with its address
// byte for byte, when that probe is ok; else null.
json servers_json(const Config& config, const std::vector<ProbeResult>& probes);

// The addresses `ping_servers` probes: the presets' addresses in order, then `extra` as given
// when it parses as an address and equals no preset address byte for byte.
std::vector<std::string> ping_addresses(const std::vector<Preset>& presets, const std::optional<std::string>& extra);

// `PresetPing` items, one per probe: {"addr", "ms": ms when ok, else null}.
json preset_pings_json(const std::vector<ProbeResult>& probes);

// `PresetSpeed` items: {"addr", "bps": number, or null when absent or not finite}.
json preset_speed_json(const PresetSpeed& speed);
json preset_speeds_json(const std::vector<PresetSpeed>& speeds);

}  // namespace kv
