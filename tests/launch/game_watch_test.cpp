/*
 * Runs the game watch coroutine on the headless app's runtime, with a helper child process as the
 * game, and checks what it reports when that process ends. Each case spawns the child, opens a
 * refresh listener, and hands both to game_watch_task together with an argument file, a restore
 * callback and a pause. The test then waits on the future from co_spawn and syncs the app before
 * reading the recorded events. The event sink set in SetUp stamps the moment of "game-exit", so
 * that moment can be compared with the callback's. The shared console line store is cleared around
 * each test because it outlives the fixture.
 */
#include "launch/game_watch.hpp"

#include "gamelog/console.hpp"
#include "shell/headless_app.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A blocking connect to loopback; a refused connection sets ec, so true means something is
// listening on the port.
bool accepts(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    return !ec;
}

class GameWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::console_lines().clear();
        // The "console" window must exist, because the closing log line is recorded as an event
        // addressed to it.
        app_.build_window({"console", "console.html", 920, 560});
        app_.build_window({"main", "index.html", 900, 600});
        app_.set_event_sink([this](const kv::RecordedEvent& e) {
            if (e.name == "game-exit") exit_seen_at_ = Clock::now();
        });
    }
    void TearDown() override { kv::console_lines().clear(); }

    kv::test::TempFolder temp_;
    kv::HeadlessApp app_{kv::ShellSetup{}};
    // The sink may run on a thread other than the test body's, so the stamp is atomic.
    std::atomic<Clock::time_point> exit_seen_at_{};
};

TEST_F(GameWatchTest, TheEndOfTheGameIsToldToTheConsoleTheTrayAndEveryWindow) {
    const struct {
        std::vector<std::string> args;
        int code;
        // When set, the test reaps the child itself before the watch starts, so the watch's own
        // wait fails.
        bool reaped_elsewhere = false;
    } cases[] = {
        {{"--sleep=300", "--exit=0"}, 0},
        {{"--exit=1"}, 1},
        {{"--signal=9"}, -9},
        {{"--exit=7"}, 0, true},  // the wait fails: the code counts as 0
    };
    // The watch has to leave at least this much time between calling the restore callback and
    // sending "game-exit"; this is checked below.
    const auto pause = 300ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        kv::console_lines().clear();
        // The watch deletes this file when the game ends, whatever its content.
        const auto args_file = temp_.write("client/launch-args.txt", "\"-cp\"");
        auto executor = app_.runtime().executor();
        auto game = kv::platform::ChildProcess::spawn(executor, {KV_TEST_CHILD, c.args, temp_.path(), {}});
        if (c.reaped_elsewhere) {
            // Once the test has reaped the child, the watch cannot get its status and reports code
            // 0 instead of 7.
            ASSERT_TRUE(kv::test::wait_status_for(static_cast<pid_t>(game.id()), kv::test::kChildLimit))
                << "the test child did not end";
        }
        auto refresh = kv::open_refresh_listener(executor, kv::RefreshContext{});
        ASSERT_TRUE(refresh);
        // The port is read now because the listener is moved into the watch on the next statement.
        const auto port = refresh->port();

        std::atomic<int> restored = 0;
        std::atomic<Clock::time_point> restored_at{};
        // The count taken before the watch starts lets the checks look at exactly the two events
        // the watch adds.
        const auto before = app_.events().size();
        auto watch = asio::co_spawn(executor,
                                    kv::game_watch_task(
                                        app_, std::move(game), "hitech", args_file, std::move(refresh),
                                        [&] {
                                            restored_at = Clock::now();
                                            ++restored;
                                        },
                                        pause),
                                    asio::use_future);
        // Only the sleeping case runs long enough for a connection attempt to land while the game
        // is still alive.
        if (c.args.front() == "--sleep=300") {
            EXPECT_TRUE(accepts(port));  // open while the game runs
        }
        ASSERT_EQ(watch.wait_for(10s), std::future_status::ready);
        watch.get();
        app_.sync();
        app_.sync();

        EXPECT_EQ(restored, 1);
        EXPECT_GE(exit_seen_at_.load() - restored_at.load(), pause);
        EXPECT_FALSE(std::filesystem::exists(args_file));
        const auto events = app_.events();
        ASSERT_EQ(events.size(), before + 2);
        // A death by signal appears as the negated signal number, so "--signal=9" gives code -9.
        const std::string closing = "— игра завершилась, код " + std::to_string(c.code) + " —";
        EXPECT_EQ(events[before], (kv::RecordedEvent{"console", "log", {{"t", closing}, {"lvl", "out"}}}));
        EXPECT_EQ(events[before + 1],
                  (kv::RecordedEvent{std::nullopt, "game-exit", {{"code", c.code}, {"srv", "hitech"}}}));
        EXPECT_EQ(kv::console_lines().snapshot().back().t, closing);

        bool refused = false;  // the listener closes on its strand soon after the watch ends
        // Polls at most 100 times, 10 ms apart, so the listener has about one second to close.
        for (int i = 0; i < 100 && !refused; ++i) {
            refused = !accepts(port);
            if (!refused) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(refused);
    }
}

// With no listener, an empty callback, no pause and an argument file that does not exist, the
// watch still ends and reports exit code 3.
TEST_F(GameWatchTest, AMissingArgumentFileAndNoListenerAreFine) {
    auto executor = app_.runtime().executor();
    auto game = kv::platform::ChildProcess::spawn(executor, {KV_TEST_CHILD, {"--exit=3"}, temp_.path(), {}});
    auto watch = asio::co_spawn(
        executor, kv::game_watch_task(app_, std::move(game), "s", temp_ / "none.txt", std::nullopt, {}, 0ms),
        asio::use_future);
    ASSERT_EQ(watch.wait_for(10s), std::future_status::ready);
    watch.get();
    app_.sync();
    app_.sync();
    const auto events = app_.events();
    // The event is searched for anywhere in the list because the console log event is also
    // recorded.
    EXPECT_NE(std::find(events.begin(), events.end(),
                        kv::RecordedEvent{std::nullopt, "game-exit", {{"code", 3}, {"srv", "s"}}}),
              events.end());
}

}  // namespace
