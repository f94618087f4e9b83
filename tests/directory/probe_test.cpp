/*
 * Tests the network probing layer against local helper sockets. probe_all probes many addresses at
 * once and reports results in input order, and probe_endpoint ends quickly on refusal.
 * resolve_server turns the configured choice into an endpoint, probing presets only for "auto".
 * refresh_active_server writes the chosen endpoint into the shared config and saves it only on a
 * change. ping_servers builds the page's ping list. SlowNames delays name lookups and counts them,
 * so the tests can show that numeric addresses skip resolution.
 */
#include "directory/probe.hpp"

#include "app/app_state.hpp"
#include "core/error.hpp"
#include "directory/support.hpp"
#include "support/slow_names.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;
using kv::run_sync;

TEST(ProbeEndpoint, OpenRefusedUnparsableAndSilent) {
    test::OpenPort open;
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    test::SilentPort silent;

    const auto started = std::chrono::steady_clock::now();
    // The five inputs are an accepting port, a refused port, an unparsable string, the open
    // address with a leading blank, and a silent port that fails only after the 300 ms timeout.
    const auto probes = run_sync(probe_all({open.address(), refused, "not an address", " " + open.address(),
                                            silent.address()},
                                           300ms));
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(probes.size(), 5u);
    EXPECT_EQ(probes[0].addr, open.address());
    EXPECT_TRUE(probes[0].ok);
    // An answer within the timeout carries its measured ms. Every failure here carries 0.
    EXPECT_LT(probes[0].ms, 300u);
    EXPECT_EQ(probes[1], (ProbeResult{refused, false, 0}));
    EXPECT_EQ(probes[2], (ProbeResult{"not an address", false, 0}));
    EXPECT_EQ(probes[3].addr, " " + open.address());  // as given, blanks kept
    EXPECT_TRUE(probes[3].ok);
    EXPECT_EQ(probes[4], (ProbeResult{silent.address(), false, 0}));
    // All at once: the silent one sets the pace, not the sum.
    EXPECT_GE(took, 300ms);
    // The 2 s bound leaves room for scheduling on top of the one 300 ms wait.
    EXPECT_LT(took, 2s);
}

TEST(ProbeEndpoint, RefusalEndsWithoutWaitingForTheTimeOut) {
    const auto started = std::chrono::steady_clock::now();
    // Uses probe_endpoint's default timeout. A refusal must come back in under 1 s.
    const auto probe = run_sync(probe_endpoint("127.0.0.1:" + std::to_string(test::closed_port())));
    EXPECT_FALSE(probe.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(ProbeEndpoint, NumericPresetAnswersWhileNamesHang) {
    // Lookups of the two names outlast the probes; the numeric address needs no lookup at all,
    // so its probe answers and "auto" picks it.
    test::OpenPort open;
    // Lookups take 2 s, four times the 500 ms probe timeout, so both named presets fail with 0 ms.
    test::SlowNames slow(2s);
    const int numeric_lookups = test::SlowNames::lookups_of("127.0.0.1");
    const std::string a = "a.slow.test:" + std::to_string(open.port());
    const std::string b = "b.slow.test:" + std::to_string(open.port());

    Config config = default_config();
    config.presets = {{"a", a}, {"b", b}, {"numeric", open.address()}};
    const auto r = run_sync(resolve_server(config, 500ms));
    ASSERT_EQ(r.probes.size(), 3u);
    EXPECT_EQ(r.probes[0], (ProbeResult{a, false, 0}));
    EXPECT_EQ(r.probes[1], (ProbeResult{b, false, 0}));
    EXPECT_TRUE(r.probes[2].ok);
    // The endpoint splits the numeric preset into host and port.
    EXPECT_EQ(r.endpoint, (LauncherEndpoint{"127.0.0.1", open.port()}));
    EXPECT_EQ(test::SlowNames::lookups_of("127.0.0.1"), numeric_lookups);
}

// A default config with the given server choice and preset list.
Config with_choice(std::string choice, std::vector<Preset> presets) {
    Config config = default_config();
    config.server = std::move(choice);
    config.presets = std::move(presets);
    return config;
}

TEST(ResolveServer, Choices) {
    test::OpenPort a, b;
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());

    // "auto": the answering preset, never a failed one even when it comes first.
    auto r = run_sync(resolve_server(with_choice("auto", {{"x", refused}, {"y", a.address()}}), 300ms));
    // Preset x is refused and y answers, so y's host and port become the endpoint.
    EXPECT_EQ(r.endpoint, (LauncherEndpoint{"127.0.0.1", a.port()}));
    ASSERT_EQ(r.probes.size(), 2u);
    EXPECT_FALSE(r.probes[0].ok);
    EXPECT_TRUE(r.probes[1].ok);

    // Nothing answers, or no presets: no endpoint.
    r = run_sync(resolve_server(with_choice("auto", {{"x", refused}, {"y", "bad host"}}), 300ms));
    EXPECT_EQ(r.endpoint, std::nullopt);
    // Probes are reported in preset order, each with 0 ms when it fails.
    EXPECT_EQ(r.probes, (std::vector<ProbeResult>{{refused, false, 0}, {"bad host", false, 0}}));
    r = run_sync(resolve_server(with_choice("auto", {}), 300ms));
    EXPECT_EQ(r.endpoint, std::nullopt);
    EXPECT_TRUE(r.probes.empty());

    // Any other choice is an address of its own, resolved without probing.
    r = run_sync(resolve_server(with_choice(b.address(), {{"x", a.address()}, {"y", b.address()}}), 300ms));
    EXPECT_EQ(r.endpoint, (LauncherEndpoint{"127.0.0.1", b.port()}));
    EXPECT_TRUE(r.probes.empty());
    // The match on "auto" is case-sensitive. "Auto" is taken as a host name and, with no port
    // given, gets 7241.
    r = run_sync(resolve_server(with_choice("Auto", {{"x", a.address()}}), 300ms));
    EXPECT_EQ(r.endpoint, (LauncherEndpoint{"Auto", 7241}));
    EXPECT_TRUE(r.probes.empty());
    // An unparsable choice gives no endpoint.
    r = run_sync(resolve_server(with_choice("bad host", {{"x", a.address()}}), 300ms));
    EXPECT_EQ(r.endpoint, std::nullopt);
}

TEST(RefreshActiveServer, StoresAndSavesOnlyAChange) {
    test::OpenPort open;
    // The preset is the open port, while host and port start as old.example:7241. The record
    // lambda collects every config the saver is given.
    Config config = with_choice("auto", {{"x", open.address()}});
    config.host = "old.example";
    config.port = 7241;
    AppState st(config, false);
    std::vector<Config> saved;
    const ConfigSaver record = [&](const Config& c) { saved.push_back(c); };

    // The first refresh moves host and port to the open port and calls the saver once with the new
    // config.
    auto probes = run_sync(refresh_active_server(st, record, 300ms));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(probes[0].ok);
    EXPECT_EQ(st.config.copy().host, "127.0.0.1");
    EXPECT_EQ(st.config.copy().port, open.port());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], st.config.copy());

    // The same endpoint again: nothing is saved.
    run_sync(refresh_active_server(st, record, 300ms));
    EXPECT_EQ(saved.size(), 1u);
}

TEST(RefreshActiveServer, KeepsTheOldEndpointWhenNothingAnswersAndIgnoresSaveFailures) {
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    // The only preset refuses, so "auto" finds no endpoint.
    Config config = with_choice("auto", {{"x", refused}});
    config.host = "old.example";
    config.port = 7241;
    AppState st(config, false);
    // A saver that always throws. The test expects refresh_active_server not to pass that Error
    // on.
    const ConfigSaver failing = [](const Config&) { throw Error("disk full"); };

    auto probes = run_sync(refresh_active_server(st, failing, 300ms));
    EXPECT_EQ(probes, (std::vector<ProbeResult>{{refused, false, 0}}));
    // With nothing answering, host stays old.example.
    EXPECT_EQ(st.config.copy().host, "old.example");

    // Setting a fixed address under the lock makes the next refresh resolve it directly, without
    // probes. The throwing saver still does not stop the new host and port from being stored, and
    // server keeps the choice string.
    st.config.with_lock([](auto& c) { c.server = "new.example:9000"; });
    probes = run_sync(refresh_active_server(st, failing, 300ms));
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(st.config.copy().host, "new.example");
    EXPECT_EQ(st.config.copy().port, 9000);
    EXPECT_EQ(st.config.copy().server, "new.example:9000");
}

TEST(PingServers, PresetsThenANewExtra) {
    test::OpenPort open;
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    AppState st(with_choice("auto", {{"x", open.address()}, {"y", refused}}), false);

    // The extra is appended after the presets exactly as given, blanks included. Presets keep
    // their order, and an answer's ms is an unsigned number.
    json answer = run_sync(ping_servers(st, " " + open.address() + " ", 300ms));
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0]["addr"], open.address());
    EXPECT_TRUE(answer[0]["ms"].is_number_unsigned());
    EXPECT_EQ(answer[1], json::parse(R"({"addr": ")" + refused + R"(", "ms": null})"));
    EXPECT_EQ(answer[2]["addr"], " " + open.address() + " ");
    EXPECT_TRUE(answer[2]["ms"].is_number_unsigned());

    // An extra equal to a preset, one with a blank in the host, or none at all adds nothing.
    answer = run_sync(ping_servers(st, refused, 300ms));
    EXPECT_EQ(answer.size(), 2u);
    answer = run_sync(ping_servers(st, "no such:host", 300ms));
    EXPECT_EQ(answer.size(), 2u);
    answer = run_sync(ping_servers(st, std::nullopt, 300ms));
    EXPECT_EQ(answer.size(), 2u);
}

}  // namespace
}  // namespace kv
