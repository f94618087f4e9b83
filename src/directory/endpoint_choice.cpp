/*
 * Turns probe and speed results into the endpoint choice and the JSON the launcher pages read,
 * without any I/O. Probe results arrive in the order their addresses were probed. servers_json
 * matches them back to presets by exact address. fastest_probe picks the one that becomes the
 * active endpoint, and ping_addresses builds the address list that ping_servers probes.
 */
#include "directory/endpoint_choice.hpp"

#include <cmath>

namespace kv {

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
    // A negative duration is clamped to 0, because converting a negative count such as -5 ms to an
    // unsigned value would wrap to a number near 2^64.
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::optional<ProbeResult> fastest_probe(const std::vector<ProbeResult>& probes) {
    std::optional<ProbeResult> pick;
    for (const auto& probe : probes) {
        if (!probe.ok) continue;
        // Failed probes are skipped even when their ms is smaller. With [a: 40 ok, b: 40 ok, c: 10
        // not ok], the result is a.
        if (!pick || probe.ms < pick->ms) pick = probe;
    }
    return pick;
}

json servers_json(const Config& config, const std::vector<ProbeResult>& probes) {
    json presets = json::array();
    for (const auto& preset : config.presets) {
        json ms = nullptr;
        for (const auto& probe : probes) {
            // The break fires on the first address match even when that probe failed, so a later
            // ok probe with the same address is never used.
            if (probe.addr != preset.addr) continue;
            if (probe.ok) ms = probe.ms;
            break;
        }
        json item = json::object();
        item["name"] = preset.name;
        item["addr"] = preset.addr;
        item["ms"] = std::move(ms);
        presets.push_back(std::move(item));
    }
    json state = json::object();
    state["server"] = config.server;
    // Shows the endpoint actually in use, for example "a.b:25565", even when "server" holds
    // "auto".
    state["active"] = config.host + ":" + std::to_string(config.port);
    state["presets"] = std::move(presets);
    return state;
}

std::vector<std::string> ping_addresses(const std::vector<Preset>& presets, const std::optional<std::string>& extra) {
    std::vector<std::string> addresses;
    addresses.reserve(presets.size() + 1);
    for (const auto& preset : presets) addresses.push_back(preset.addr);
    // With presets ["x:1"], an extra of "x:1" adds nothing and "x:2" is appended. An extra that
    // does not parse is dropped.
    if (extra && split_host_port(*extra)) {
        bool known = false;
        for (const auto& address : addresses) known = known || address == *extra;
        if (!known) addresses.push_back(*extra);
    }
    return addresses;
}

json preset_pings_json(const std::vector<ProbeResult>& probes) {
    json items = json::array();
    for (const auto& probe : probes) {
        json item = json::object();
        item["addr"] = probe.addr;
        item["ms"] = probe.ok ? json(probe.ms) : json(nullptr);
        items.push_back(std::move(item));
    }
    return items;
}

json preset_speed_json(const PresetSpeed& speed) {
    json item = json::object();
    item["addr"] = speed.addr;
    // NaN and infinities become null, since JSON has no number for them.
    item["bps"] = speed.bps && std::isfinite(*speed.bps) ? json(*speed.bps) : json(nullptr);
    return item;
}

json preset_speeds_json(const std::vector<PresetSpeed>& speeds) {
    json items = json::array();
    for (const auto& speed : speeds) items.push_back(preset_speed_json(speed));
    return items;
}

}  // namespace kv
