/*
 * Tests the headless shell, which keeps a record of windows and events instead of showing them.
 * Each test builds a HeadlessApp from a ShellSetup whose setup callback makes the first window,
 * then drives it, sometimes from another thread, and calls sync() before reading windows() or
 * events(). The on_run_event callback decides whether an exit request goes through, and once the
 * loop has ended, window work throws and commands fail. Responder is checked to deliver exactly
 * one answer, even when it is dropped unanswered.
 */
#include "shell/headless_app.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kv {
namespace {

using namespace std::chrono_literals;

ShellSetup base_setup() {
    ShellSetup s;
    s.context.command_windows = {"console", "main", "starter"};
    return s;
}

TEST(HeadlessApp, RecordsWindowsAndEventsPerLabel) {
    auto s = base_setup();
    s.setup = [](AppHandle& app) { app.build_window({"starter", "starter.html", 360, 100}); };
    HeadlessApp app(std::move(s));
    std::vector<RecordedEvent> sunk;
    app.set_event_sink([&](const RecordedEvent& e) { sunk.push_back(e); });

    // From a thread that is not the first one, like an async command.
    std::thread([&] {
        app.build_window({"main", "index.html", 560, 340});
        // A second window with a label already in use throws, so "main" keeps the page and size it
        // was first built with until set_inner_size below changes the size.
        EXPECT_THROW(app.build_window({"main", "index.html", 1, 1}), Error);
        app.set_inner_size("main", 1100, 680);
        app.center("main");
        app.emit_to("main", "launch", json{{"p", 1}});
        // No window is labelled "gone", so this event is not recorded: expected holds only the
        // event for "main" and the broadcast.
        app.emit_to("gone", "launch", json{{"p", 2}});
        app.emit("st", json{{"txt", "x"}});
    }).join();
    app.sync();

    auto w = app.windows();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w["main"].page, "index.html");
    EXPECT_EQ(w["main"].width, 1100);
    EXPECT_EQ(w["main"].height, 680);
    EXPECT_EQ(w["main"].centred, 2);
    // An event sent by emit without a label is recorded with std::nullopt as its target.
    const std::vector<RecordedEvent> expected{{"main", "launch", json{{"p", 1}}}, {std::nullopt, "st", json{{"txt", "x"}}}};
    EXPECT_EQ(app.events(), expected);
    EXPECT_EQ(sunk, expected);
    try {
        app.hide("nobody");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("`nobody`"), std::string::npos);
    }

    // A driver without windows still hears what the console would get.
    app.record_events_for_absent_windows(true);
    app.emit_to("console", "log", json{{"t", "a"}});
    app.sync();
    EXPECT_EQ(sunk.back(), (RecordedEvent{"console", "log", json{{"t", "a"}}}));
    EXPECT_EQ(app.events().size(), expected.size() + 1);
}

TEST(HeadlessApp, LastWindowGoneIsAnExitRequestWithoutCodeThatMayBeRefused) {
    std::vector<RunEvent> seen;
    auto s = base_setup();
    s.setup = [](AppHandle& app) { app.build_window({"console", "console.html", 920, 560}); };
    s.on_run_event = [&](AppHandle&, const RunEvent& ev) {
        seen.push_back(ev);
        // Only a request without a code is refused, as when the last window closes;
        // request_exit(0) carries 0 and proceeds.
        return ev.kind == RunEvent::Kind::exit_requested && !ev.exit_code ? RunDecision::prevent_exit
                                                                          : RunDecision::proceed;
    };
    HeadlessApp app(std::move(s));
    app.close("console");
    app.sync();
    EXPECT_TRUE(app.windows().empty());
    app.request_exit(0);
    EXPECT_EQ(app.wait_exit(), 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].exit_code, std::nullopt);
    EXPECT_EQ(seen[2].exit_code, 0);
    // Once the loop has ended, window work is an error rather than a hang.
    EXPECT_THROW(app.build_window({"main", "index.html", 1, 1}), Error);
    // After the loop has ended, the command gets a failure answer instead of waiting forever.
    EXPECT_EQ(app.invoke("main", "x").get(), CommandAnswer::failure("the command ended without an answer"));
}

TEST(HeadlessApp, FailingSetupEndsWithCodeOneAndKeepsTheError) {
    auto s = base_setup();
    // The context is put in front of the message, giving "setup: окно".
    s.setup = [](AppHandle&) { throw Error("окно").context("setup"); };
    HeadlessApp app(std::move(s));
    EXPECT_EQ(app.wait_exit(), 1);
    EXPECT_EQ(app.setup_error(), "setup: окно");
}

TEST(Responder, AnswersOnceAndNeverLeavesThePageWaiting) {
    std::vector<CommandAnswer> got;
    {
        Responder r([&](CommandAnswer a) { got.push_back(std::move(a)); });
        // The copy and r share one answer: after the copy answers, r.answer returns false and
        // reject adds nothing.
        Responder copy = r;
        EXPECT_TRUE(copy.answer(CommandAnswer::success(1)));
        EXPECT_FALSE(r.answer(CommandAnswer::failure("late")));
        r.reject("later");
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], CommandAnswer::success(1));
    got.clear();
    { Responder dropped([&](CommandAnswer a) { got.push_back(std::move(a)); }); }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].ok);
}

}  // namespace
}  // namespace kv
