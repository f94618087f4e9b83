/*
 * Checks the pure helpers that turn probe results and config into choices and JSON. They pick the
 * fastest answering probe, truncate durations to whole milliseconds, build the servers, ping and
 * speed answers, and decide which addresses get pinged. No network is involved: ok and failed
 * build ProbeResult values directly.
 */
#include "directory/endpoint_choice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv {
namespace {

// A ProbeResult holds the address, whether it answered, and the milliseconds. A failed probe
// carries 0 ms, so ms alone cannot tell a failure from an instant answer.
ProbeResult ok(std::string addr, std::uint64_t ms) { return {std::move(addr), true, ms}; }
ProbeResult failed(std::string addr) { return {std::move(addr), false, 0}; }

TEST(FastestProbe, PicksTheFirstOfTheSmallest) {
    const struct {
        std::vector<ProbeResult> probes;
        std::optional<std::string> picked;
    } cases[] = {
        {{ok("a", 40), ok("b", 40)}, "a"},
        {{ok("a", 40), ok("b", 39)}, "b"},
        {{failed("a"), ok("b", 500)}, "b"},
        {{ok("a", 10), failed("b"), ok("c", 9), ok("d", 9)}, "c"},
        {{failed("a"), failed("b")}, std::nullopt},
        {{}, std::nullopt},
    };
    // Ties go to the earlier probe: with a at 10 ms and both c and d at 9 ms, c wins. Failed
    // probes are skipped however early they come, and no answering probe gives nullopt.
    for (const auto& c : cases) {
        const auto pick = fastest_probe(c.probes);
        EXPECT_EQ(pick ? std::optional(pick->addr) : std::nullopt, c.picked);
    }
}

// Conversion truncates toward zero, so 1999 µs is 1 ms and 2 s plus 999,999 ns is 2000 ms. A
// negative duration gives 0.
TEST(FastestProbe, MillisecondsAreTruncated) {
    EXPECT_EQ(whole_milliseconds(std::chrono::microseconds(1999)), 1u);
    EXPECT_EQ(whole_milliseconds(std::chrono::seconds(2) + std::chrono::nanoseconds(999'999)), 2000u);
    EXPECT_EQ(whole_milliseconds(std::chrono::nanoseconds(-5)), 0u);
}

TEST(ServersJson, PresetsTakeTheFirstMatchingProbe) {
    Config config;
    config.server = "auto";
    config.host = "b.example";
    config.port = 7241;
    config.presets = {{"Первый", "a:1"}, {"Второй", "a:1"}, {"Третий", "b:2"}, {"Четвёртый", "c:3"}};
    // Each preset takes the first probe whose address equals its own exactly. Both a:1 presets
    // therefore get 12 ms from the first probe, not the later failed one. The probe " c:3" has a
    // leading blank, so it matches nothing and c:3 gets null. active comes from host and port, not
    // from any probe.
    const std::vector<ProbeResult> probes = {ok("a:1", 12), failed("a:1"), failed("b:2"), ok(" c:3", 5)};
    EXPECT_EQ(dump_compact(servers_json(config, probes)),
              R"({"active":"b.example:7241","presets":[)"
              R"({"addr":"a:1","ms":12,"name":"Первый"},{"addr":"a:1","ms":12,"name":"Второй"},)"
              R"({"addr":"b:2","ms":null,"name":"Третий"},{"addr":"c:3","ms":null,"name":"Четвёртый"}],)"
              R"("server":"auto"})");
    config.presets.clear();
    EXPECT_EQ(dump_compact(servers_json(config, {})), R"({"active":"b.example:7241","presets":[],"server":"auto"})");
}

TEST(PingAddresses, ExtraOnlyWhenNewAndParsable) {
    const std::vector<Preset> presets = {{"A", "a.example:7241"}, {"B", "b.example"}};
    const struct {
        std::optional<std::string> extra;
        std::vector<std::string> expected;
    } cases[] = {
        {std::nullopt, {"a.example:7241", "b.example"}},
        {"a.example:7241", {"a.example:7241", "b.example"}},
        {"a.example", {"a.example:7241", "b.example", "a.example"}},
        {"  c.example:9 ", {"a.example:7241", "b.example", "  c.example:9 "}},
        {"c.example:99999", {"a.example:7241", "b.example"}},
        {"bad host", {"a.example:7241", "b.example"}},
        {"", {"a.example:7241", "b.example"}},
    };
    // The extra is appended only when it differs from every preset address and parses as an
    // address. It is kept as given, surrounding blanks included. A port above 65535, a blank
    // inside the host, or an empty string drops it. "a.example" counts as new even though a preset
    // is a.example:7241.
    for (const auto& c : cases) EXPECT_EQ(ping_addresses(presets, c.extra), c.expected) << c.extra.value_or("(none)");
}

TEST(PresetJson, PingsAndSpeeds) {
    // A failed probe shows ms as null, while an answer of 0 ms stays 0.
    EXPECT_EQ(dump_compact(preset_pings_json({ok("a", 0), failed("b"), ok("c", 31)})),
              R"([{"addr":"a","ms":0},{"addr":"b","ms":null},{"addr":"c","ms":31}])");
    // Speeds that are absent, infinite or NaN show as null. Finite speeds keep their value as a
    // float, so 20971520.0 prints with its .0.
    EXPECT_EQ(dump_compact(preset_speeds_json({{"a", 20971520.0},
                                               {"b", std::nullopt},
                                               {"c", std::numeric_limits<double>::infinity()},
                                               {"d", std::nan("")},
                                               {"e", 1.5}})),
              R"([{"addr":"a","bps":20971520.0},{"addr":"b","bps":null},{"addr":"c","bps":null},)"
              R"({"addr":"d","bps":null},{"addr":"e","bps":1.5}])");
}

}  // namespace
}  // namespace kv
