/*
 * Exercises the game console's line handling: the ordered rules that give each line a level, the
 * store of recent lines, delivery to the console window, resets, the backlog command and the exit
 * payload. All tests share one process-wide store, which SetUp and TearDown empty so that no test
 * sees another's lines. The HeadlessApp records the events each window receives, and its sync runs
 * queued main-thread work. Two syncs are needed because a line reaches the window through a batch
 * hop that itself queues the events.
 */
#include "gamelog/console.hpp"

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "gamelog/log_commands.hpp"
#include "shell/headless_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using kv::ConsoleLine;
using namespace std::chrono_literals;

// Lines starting with any white space and then "at " are err, and "exception" or "caused by" in
// any case anywhere are err, ahead of any bracket tag. Among bracket tags, [warn]/[warning] are
// tried before [info], and [error]/[fatal]/[severe] give err. A level inside a thread tag such as
// [main/WARN] does not count, and every other line is out.
TEST(ConsoleLevel, RulesInTheirOrder) {
    const struct {
        std::string_view line;
        std::string_view level;
    } cases[] = {
        {"\tat net.minecraft.client.Main.main(Main.java:12)", "err"},
        {"  \u3000\u00A0at java.base/Thread.run", "err"},  // Unicode white space before the frame
        {"at ", "err"},                                    // the blank is part of the rule, not trimmed away
        {"Attention: shaders off", "out"},                 // no blank after the two letters
        {"\tat", "out"},
        {"x at y", "out"},        // "AT " must come first
        {"\u200Bat foo", "out"},  // a zero-width space is not white space
        {"java.lang.NullPointerException: boom", "err"},
        {"an exceptional day", "err"},  // any letter case, inside a word
        {"Caused by: java.io.IOException", "err"},
        {"[12:00:01] [Render thread/INFO]: Loading", "out"},  // level inside a thread tag
        {"[12:00:01] [main/WARN]: low memory", "out"},
        {"[12:00:01] [main/ERROR]: broken", "out"},
        {"[main/INFO]: caused by nothing", "err"},  // an err rule holds after all
        {"[Info] ready", "info"},
        {"[info] ready", "info"},
        {"[wArN] slow", "warn"},
        {"[warning] slow", "warn"},
        {"[Warning] [INFO] both", "warn"},  // warn is tried before info
        {"[INFO] [severe] both", "err"},
        {"[Error] x", "err"},
        {"[fatal] x", "err"},
        {"[SEVERE] x", "err"},
        {"[INF0] typo", "out"},
        {"ЕXCEPTION with a Cyrillic Е", "out"},  // only a-z are case-folded
        {"", "out"},
    };
    // The line is streamed into the failure message so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(kv::log_level(c.line), c.level) << c.line;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { kv::console_lines().clear(); }
    void TearDown() override { kv::console_lines().clear(); }

    // Returns the recorded events with the given name once the queued main-thread work has run.
    std::vector<kv::RecordedEvent> events_named(std::string_view name) {
        app_.sync();
        app_.sync();  // the batch hop, then the events it queued
        std::vector<kv::RecordedEvent> out;
        for (auto& e : app_.events())
            if (e.name == name) out.push_back(e);
        return out;
    }

    kv::HeadlessApp app_{kv::ShellSetup{}};
};

TEST_F(ConsoleTest, TheStoreKeepsTheLatest4000Lines) {
    for (int i = 1; i <= 4001; ++i) kv::classify_log_line(app_, "line " + std::to_string(i));
    const auto lines = kv::console_lines().snapshot();
    ASSERT_EQ(lines.size(), 4000u);
    EXPECT_EQ(lines.front().t, "line 2");
    EXPECT_EQ(lines.back().t, "line 4001");
    const auto backlog = kv::console_backlog();
    ASSERT_EQ(backlog.size(), 4000u);
    EXPECT_EQ(backlog.front(), (kv::json{{"t", "line 2"}, {"lvl", "out"}}));
}

// Only the window named "console" receives log events, in the order the lines were classified. An
// empty line is still sent, as out.
TEST_F(ConsoleTest, LinesGoToTheConsoleWindowOnlyInOrder) {
    app_.build_window({"console", "console.html", 920, 560});
    app_.build_window({"main", "index.html", 100, 100});
    kv::classify_log_line(app_, "[INFO] one");
    kv::classify_log_line(app_, "");
    kv::classify_log_line(app_, "Exception three");
    const auto events = events_named("log");
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.target, "console");
    EXPECT_EQ(events[0].payload, (kv::json{{"t", "[INFO] one"}, {"lvl", "info"}}));
    EXPECT_EQ(events[1].payload, (kv::json{{"t", ""}, {"lvl", "out"}}));
    EXPECT_EQ(events[2].payload, (kv::json{{"t", "Exception three"}, {"lvl", "err"}}));
}

// Lines classified before a console window exists produce no event but stay in the store, so a
// window opened later can fetch them as backlog.
TEST_F(ConsoleTest, WithoutAConsoleWindowLinesAreStillStoredForTheBacklog) {
    kv::classify_log_line(app_, "early line");
    EXPECT_TRUE(events_named("log").empty());
    app_.build_window({"console", "console.html", 920, 560});
    EXPECT_EQ(kv::console_backlog(), kv::json::parse(R"([{"t":"early line","lvl":"out"}])"));
}

TEST_F(ConsoleTest, AFloodWhileTheFirstThreadIsBusyQueuesAtMostOneStoreOfEvents) {
    app_.build_window({"console", "console.html", 920, 560});
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(app_.post_to_main([released] { released.wait(); }));
    for (int i = 1; i <= 10000; ++i) kv::classify_log_line(app_, "flood " + std::to_string(i));
    release.set_value();
    const auto events = events_named("log");
    // One batch hop was queued for the whole flood; it sends what the store still holds.
    ASSERT_EQ(events.size(), 4000u);
    EXPECT_EQ(events.front().payload["t"], "flood 6001");
    EXPECT_EQ(events.back().payload["t"], "flood 10000");
    kv::classify_log_line(app_, "after");  // later lines are sent again
    EXPECT_EQ(events_named("log").back().payload["t"], "after");
}

// Reset empties the store and sends log-reset with the given title. Events before and after the
// reset keep their order around it.
TEST_F(ConsoleTest, ResetEmptiesTheStoreAndTellsTheConsole) {
    app_.build_window({"console", "console.html", 920, 560});
    kv::classify_log_line(app_, "old launch");
    app_.sync();
    kv::reset_console(app_, "Выживание");
    kv::classify_log_line(app_, "new launch");
    EXPECT_EQ(kv::console_backlog(), kv::json::parse(R"([{"t":"new launch","lvl":"out"}])"));
    app_.sync();
    app_.sync();
    std::vector<std::string> seen;
    for (const auto& e : app_.events()) seen.push_back(e.name + " " + e.payload.dump());
    EXPECT_EQ(seen,
              (std::vector<std::string>{R"(log {"lvl":"out","t":"old launch"})", R"(log-reset {"title":"Выживание"})",
                                        R"(log {"lvl":"out","t":"new launch"})"}));
}

// The console window reaches the backlog through the dispatcher's command. It answers an empty
// array before any line, then the stored lines with their levels.
TEST_F(ConsoleTest, TheConsolePageGetsTheBacklogThroughItsCommand) {
    kv::AppState state(kv::default_config(), false);
    kv::Dispatcher dispatcher;
    kv::register_log_commands(dispatcher, state);
    kv::ShellSetup setup;
    setup.context.command_windows = {"console"};
    setup.commands = [&](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    kv::HeadlessApp app(std::move(setup));

    auto empty = app.invoke("console", "console_backlog").get();
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, kv::json::array());
    kv::classify_log_line(app, "[WARN] a");
    kv::classify_log_line(app, "b");
    auto answer = app.invoke("console", "console_backlog").get();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, kv::json::parse(R"([{"t":"[WARN] a","lvl":"warn"},{"t":"b","lvl":"out"}])"));
}

// The exit code stays negative in the payload, next to the server name.
TEST(ConsolePayloads, GameExitCarriesSignedCodeAndServer) {
    EXPECT_EQ(kv::game_exit_payload(-1073741819, "hitech").dump(), R"({"code":-1073741819,"srv":"hitech"})");
}

}  // namespace
