#include "gamelog/watchdog.hpp"

#include "gamelog/trace.hpp"
#include "shell/headless_app.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kHangLine = "главный поток не отвечает больше 30 с";

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kv::trace_slot().open(dir_ / "launcher-trace.log"));
    }
    void TearDown() override {
        kv::trace_slot().open(dir_ / "closed");  // releases the test's file before it goes
    }

    // The messages of the trace log, without their time column.
    std::vector<std::string> messages() const {
        std::ifstream in(dir_ / "launcher-trace.log");
        std::vector<std::string> out;
        const std::regex form(R"( *\d+ мс  (.*))");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, form)) << line;
            out.push_back(m[1]);
        }
        return out;
    }

    // Runs the watchdog to its end on the shell's run time.
    void watch(std::chrono::seconds duration, kv::WatchdogTimes times = {}) {
        auto done = boost::asio::co_spawn(app_.runtime().executor(), kv::main_thread_watchdog(app_, duration, times),
                                          boost::asio::use_future);
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
        done.get();
    }

    // Keeps the first thread busy for `how_long`, like a command that blocks it. The run time is
    // started first, so that its start-up (slow under a sanitizer) does not eat into the block.
    void block_main_thread(std::chrono::milliseconds how_long) {
        app_.runtime();
        ASSERT_TRUE(app_.post_to_main([how_long] { std::this_thread::sleep_for(how_long); }));
    }

    static int stall_ms(const std::string& message) {
        std::smatch m;
        const std::regex form(R"(главный поток не отвечал (\d+) мс)");
        return std::regex_match(message, m, form) ? std::stoi(m[1]) : -1;
    }

    kv::test::TempFolder temp_;
    fs::path dir_ = temp_.path();
    kv::HeadlessApp app_{kv::ShellSetup{}};
};

TEST_F(WatchdogTest, AResponsiveThreadWritesNothing) {
    watch(1s);
    EXPECT_TRUE(messages().empty());
}

TEST_F(WatchdogTest, AStallIsWrittenOnceWithItsLength) {
    block_main_thread(700ms);
    watch(1s);
    const auto lines = messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(stall_ms(lines[0]), 600) << lines[0];
    EXPECT_LT(stall_ms(lines[0]), 5000) << lines[0];
}

// A thread that hangs past the answer limit is reported as hanging; the next probe queues
// behind the hang and reports its own wait once the thread is free again.
TEST_F(WatchdogTest, AHangPastTheLimitIsReportedAndProbingGoesOn) {
    block_main_thread(1300ms);
    watch(2s, {.answer_limit = 600ms, .probe_pause = 300ms});
    const auto lines = messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kHangLine);
    EXPECT_GT(stall_ms(lines[1]), 250) << lines[1];
    EXPECT_LT(stall_ms(lines[1]), 600) << lines[1];
}

// A refused post counts as an answer: the watchdog neither waits out the 30 s nor writes anything.
TEST_F(WatchdogTest, AnEndedEventLoopIsNoStall) {
    app_.request_exit(0);
    app_.wait_exit();
    watch(1s);
    EXPECT_TRUE(messages().empty());
}

// Probes given up on are still queued when the shell and its run time go away: their late
// answers must touch nothing of the ended watchdog.
TEST_F(WatchdogTest, ProbesLeftQueuedAtShutdownAreHarmless) {
    {
        kv::HeadlessApp app{kv::ShellSetup{}};
        ASSERT_TRUE(app.post_to_main([] { std::this_thread::sleep_for(1500ms); }));
        auto done = boost::asio::co_spawn(app.runtime().executor(),
                                          kv::main_thread_watchdog(app, 1s, {.answer_limit = 200ms, .probe_pause = 100ms}),
                                          boost::asio::use_future);
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    }
    const auto lines = messages();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line, kHangLine);
}

}  // namespace
