#include "directory/speed_test.hpp"

#include "app/app_state.hpp"
#include "devserver/devserver.hpp"
#include "directory/support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;
using kv::run_sync;

ServerProfile java(std::string archive, std::string folder = "") {
    ServerProfile p;
    p.java_archive64 = std::move(archive);
    p.java_path64 = std::move(folder);
    return p;
}

// Short times for the tests; the sizes stay as they are.
SpeedLimits quick() {
    SpeedLimits limits;
    limits.window = 300ms;
    limits.attempt = 1s;
    return limits;
}

class SpeedTest : public ::testing::Test {
protected:
    SpeedTest() {
        files.write("java/big.zip", std::string(1 << 20, 'x'));
        files.write("java/empty.zip", "");
        files.write("j8/lib/rt.jar", std::string(300'000, 'r'));
    }

    test::TempFolder files;
    devserver::DevServer server{devserver::Options{.root = files.path()}};
    std::string addr = "127.0.0.1:" + std::to_string(server.port());
};

TEST_F(SpeedTest, NoCandidateLeavesTheCacheAlone) {
    AppState st(default_config(), false);
    st.config.with_lock([&](auto& c) { c.presets = {{"a", addr}, {"b", "x.example"}}; });
    st.server_cache.replace({java(""), java("/", "//")});
    const auto marker = std::chrono::steady_clock::time_point{} + 5s;
    st.speed_cache.replace(SpeedMeasurement{marker, {{"old", 1.0}}});

    EXPECT_EQ(run_sync(speed_test(st, quick())),
              (std::vector<PresetSpeed>{{addr, std::nullopt}, {"x.example", std::nullopt}}));
    EXPECT_EQ(st.speed_cache.copy().value().taken, marker);
    EXPECT_EQ(server.requests(), 0u);
}

// The settings may replace the presets at any moment: every test sees one whole list, old or new.
// (Under the tsan preset a read of the list after its lock is gone is reported here.)
TEST_F(SpeedTest, PresetsReplacedMeanwhileAreSeenWholeOldOrNew) {
    AppState st(default_config(), false);
    const std::vector<Preset> one{{"a", "a.example:1"}};
    const std::vector<Preset> many(40, Preset{"b", "b.example:2"});
    st.config.with_lock([&](auto& c) { c.presets = one; });
    std::atomic<bool> stop{false};
    std::thread settings([&] {
        for (bool flip = false; !stop.load(); flip = !flip) {
            auto config = st.config.lock();
            config->presets = flip ? one : many;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // No server is cached, so the test ends once it has read the presets.
        const auto speeds = run_sync(speed_test(st, quick()));
        const std::vector<PresetSpeed> expect_one{{"a.example:1", std::nullopt}};
        const std::vector<PresetSpeed> expect_many(40, PresetSpeed{"b.example:2", std::nullopt});
        EXPECT_TRUE(speeds == expect_one || speeds == expect_many);
    }
    stop = true;
    settings.join();
}

TEST_F(SpeedTest, MeasuresEveryPresetAndStoresTheList) {
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    AppState st(default_config(), false);
    st.config.with_lock([&](auto& c) { c.presets = {{"a", addr}, {"b", "bad host"}, {"c", refused}}; });
    st.server_cache.replace({java("/java/big.zip/")});

    const auto before = std::chrono::steady_clock::now();
    const auto speeds = run_sync(speed_test(st, quick()));
    ASSERT_EQ(speeds.size(), 3u);
    EXPECT_EQ(speeds[0].addr, addr);
    ASSERT_TRUE(speeds[0].bps.has_value());
    // 1 MiB on loopback is over within the 0.05 s floor: the floor caps the figure.
    EXPECT_GT(*speeds[0].bps, 0.0);
    EXPECT_LE(*speeds[0].bps, 1048576 / 0.05);
    EXPECT_EQ(speeds[1], (PresetSpeed{"bad host", std::nullopt}));
    EXPECT_EQ(speeds[2], (PresetSpeed{refused, std::nullopt}));

    const auto cached = st.speed_cache.copy();
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->speeds, speeds);
    EXPECT_GE(cached->taken, before);
}

TEST_F(SpeedTest, FailedCandidatesGiveWayToTheNext) {
    // An empty file, a missing one (refused), then the runtime folder's rt.jar.
    AppState st(default_config(), false);
    st.config.with_lock([&](auto& c) { c.presets = {{"a", addr}}; });
    st.server_cache.replace({java("java/empty.zip"), java("java/missing.zip", "/j8/")});

    const auto speeds = run_sync(speed_test(st, quick()));
    ASSERT_TRUE(speeds[0].bps.has_value());
    // empty.zip, missing.zip, j8/jre/lib/rt.jar (missing), j8/lib/rt.jar.
    EXPECT_EQ(server.requests(), 4u);
}

TEST_F(SpeedTest, EveryCandidateFailing) {
    AppState st(default_config(), false);
    st.config.with_lock([&](auto& c) { c.presets = {{"a", addr}}; });
    st.server_cache.replace({java("java/empty.zip"), java("java/missing.zip")});
    EXPECT_EQ(run_sync(speed_test(st, quick())), (std::vector<PresetSpeed>{{addr, std::nullopt}}));
    EXPECT_EQ(st.speed_cache.copy().value().speeds, (std::vector<PresetSpeed>{{addr, std::nullopt}}));
}

TEST_F(SpeedTest, WindowCountsWhatArrivedInTime) {
    // The server sends 100 KiB and then nothing: the window closes, what came counts.
    server.set_faults({devserver::Fault{.path = "java/big.zip", .stall_after = 9 + 100'000}});
    const auto started = std::chrono::steady_clock::now();
    const auto bps = run_sync(measure_download({"127.0.0.1", server.port()}, "java/big.zip", quick()));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(bps.has_value());
    EXPECT_NEAR(*bps, 100'000 / 0.3, 100'000 / 0.3 * 0.3);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1s);
}

TEST_F(SpeedTest, AnnouncedLengthBoundsTheCount) {
    // Announced 0 bytes: nothing is waited for, nothing counted, the attempt fails.
    server.set_faults({devserver::Fault{.path = "java/big.zip", .length = 0}});
    EXPECT_EQ(run_sync(measure_download({"127.0.0.1", server.port()}, "java/big.zip", quick())), std::nullopt);
    // A peer that closes early still counts what it sent.
    server.set_faults({devserver::Fault{.path = "java/big.zip", .close_after = 9 + 50'000}});
    EXPECT_TRUE(run_sync(measure_download({"127.0.0.1", server.port()}, "java/big.zip", quick())).has_value());
}

TEST_F(SpeedTest, WholeAttemptIsBounded) {
    server.set_faults({devserver::Fault{.path = "java/big.zip", .delay = 3000ms}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_sync(measure_download({"127.0.0.1", server.port()}, "java/big.zip", quick())), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace kv
