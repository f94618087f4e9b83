/*
 * Tests the Dispatcher by routing a headless shell's invocations to it and waiting on each
 * returned future. A fixture registers sync and async bodies that record how often they ran and on
 * which thread, then builds a HeadlessApp whose command hook calls `d.dispatch`. The tests cover
 * exact name and window matching, argument errors that stop the body, the thread each kind of body
 * runs on, and many overlapping async calls. They also check a body that answers twice, a task cut
 * off when the shell ends, and registering a name twice.
 */
#include "app/dispatcher.hpp"

#include "core/error.hpp"
#include "shell/headless_app.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv {
namespace {

struct DispatcherTest : ::testing::Test {
    DispatcherTest() {
        // Counts its runs and records whether it ran on the first thread; it echoes the server and
        // the window the call came from.
        d.add_sync("play_sync", [this](Call& c) -> json {
            const auto server = c.arg<std::string>("server");
            ++sync_runs;
            sync_on_main = c.app().on_main_thread();
            return json{{"server", server}, {"window", c.window()}};
        });
        // The server "bad" makes it throw an error wrapped in one context, which the tests expect
        // as "outer: root".
        d.add_async("play", [this](Call& c) -> boost::asio::awaitable<json> {
            const auto server = c.arg<std::string>("server");
            const auto extra = c.optional_arg<std::string>("extra");
            async_on_main = c.app().on_main_thread();
            ++async_runs;
            if (server == "bad") throw Error("корень").context("загрузка клиента");
            co_return json{{"server", server}, {"extra", extra.value_or("-")}};
        });
        // Answers through its responder and then also returns a value; only the first answer may
        // reach the caller.
        d.add_sync("twice", [](Call& c) -> json {
            c.responder().resolve("first");
            return "second";
        });
        // Takes only a real boolean: the string "true" and the number 1 both fail as argument
        // errors.
        d.add_sync("flags", [](Call& c) -> json { return c.arg<bool>("quick"); });
    }

    // Blocks until the dispatcher answers the invocation.
    CommandAnswer call(const std::string& window, const std::string& name, json args = json::object()) {
        return app.invoke(window, name, std::move(args)).get();
    }

    ShellSetup shell() {
        ShellSetup s;
        // The shell accepts commands only from these windows, matched exactly.
        s.context.command_windows = {"console", "main", "starter"};
        s.commands = [this](Invocation inv) { return d.dispatch(std::move(inv)); };
        return s;
    }

    Dispatcher d;
    std::atomic<int> sync_runs{0}, async_runs{0};
    // `async_on_main` starts true, so a false value proves the async body set it.
    std::atomic<bool> sync_on_main{false}, async_on_main{true};
    // Declared last so it is built after `d` and the counters and destroyed before them, while
    // tasks may still touch them.
    HeadlessApp app{shell()};
};

TEST_F(DispatcherTest, NamesMatchExactlyAndOnlyFromTheThreeWindows) {
    EXPECT_EQ(call("main", "play_sync", {{"server", "a"}}), CommandAnswer::success({{"server", "a"}, {"window", "main"}}));
    EXPECT_EQ(call("console", "play_sync", {{"server", "a"}}).ok, true);
    EXPECT_EQ(call("starter", "play_sync", {{"server", "a"}}).ok, true);
    // Each refused case is a case or whitespace change, an unknown name, or an unknown window, and
    // each answers "command <name> not found".
    const std::pair<const char*, const char*> refused[] = {
        {"main", "Play_sync"}, {"main", "play_sync "}, {"main", " play_sync"}, {"main", "PLAY"},
        {"main", ""},          {"main", "nothing"},    {"other", "play_sync"}, {"", "play_sync"},
        {"Main", "play_sync"},
    };
    for (const auto& [window, name] : refused)
        EXPECT_EQ(call(window, name, {{"server", "a"}}),
                  CommandAnswer::failure(std::string("command ") + name + " not found"))
            << window << " " << name;
    // Only the three accepted calls ran the body; no refused call reached it.
    EXPECT_EQ(sync_runs, 3);
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyAndCommandAndTheBodyDoesNotRun) {
    struct Case { const char* name; json args; std::string prefix; };
    const Case cases[] = {
        {"play_sync", json::object(), "invalid args `server` for command `play_sync`: "},
        {"play_sync", {{"server", 5}}, "invalid args `server` for command `play_sync`: "},
        {"play_sync", {{"server", nullptr}}, "invalid args `server` for command `play_sync`: "},
        {"play_sync", json::array(), "invalid args `server` for command `play_sync`: "},
        {"play", {{"Server", "a"}}, "invalid args `server` for command `play`: "},
        {"play", {{"server", "a"}, {"extra", 1}}, "invalid args `extra` for command `play`: "},
        {"flags", {{"quick", "true"}}, "invalid args `quick` for command `flags`: "},
        {"flags", {{"quick", 1}}, "invalid args `quick` for command `flags`: "},
    };
    for (const auto& c : cases) {
        const auto a = call("main", c.name, c.args);
        ASSERT_FALSE(a.ok) << c.args;
        const auto text = a.value.get<std::string>();
        // An `rfind` at position 0 checks that the text starts with the prefix.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        // The JSON library's own exception text must not reach the page.
        EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
    }
    EXPECT_EQ(sync_runs, 0);
    EXPECT_EQ(call("flags", "flags", {}).ok, false);  // window "flags" is no command window
}

TEST_F(DispatcherTest, SyncRunsOnTheFirstThreadAsyncOnTheRunTime) {
    EXPECT_TRUE(call("main", "play_sync", {{"server", "a"}}).ok);
    EXPECT_TRUE(sync_on_main);
    EXPECT_EQ(call("main", "play", {{"server", "a"}}), CommandAnswer::success({{"server", "a"}, {"extra", "-"}}));
    EXPECT_FALSE(async_on_main);
    // A null `extra` counts as absent, so the default "-" is used.
    EXPECT_EQ(call("main", "play", {{"server", "a"}, {"extra", nullptr}}).value["extra"], "-");
    EXPECT_EQ(call("main", "play", {{"server", "a"}, {"extra", "x"}}).value["extra"], "x");
    // A failing body answers with its whole chain, outermost first.
    EXPECT_EQ(call("main", "play", {{"server", "bad"}}), CommandAnswer::failure("загрузка клиента: корень"));
}

TEST_F(DispatcherTest, ManyAsyncCallsEachAnswerTheirOwnInvocationOnce) {
    std::vector<std::future<CommandAnswer>> pending;
    // All 50 invocations are sent before any is awaited, so they overlap on the runtime.
    for (int i = 0; i < 50; ++i) pending.push_back(app.invoke("main", "play", {{"server", std::to_string(i)}}));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(pending[i].get().value["server"], std::to_string(i));
    EXPECT_EQ(async_runs, 50);
    // A body that answers itself and then returns: the page gets the first answer only (the
    // promise behind `invoke` would throw on a second one).
    EXPECT_EQ(call("main", "twice"), CommandAnswer::success("first"));
}

TEST(Dispatcher, ATaskStillRunningWhenTheShellEndsAnswersWithAnError) {
    Dispatcher d;
    d.add_async("hang", [](Call& c) -> boost::asio::awaitable<json> {
        // The one-hour timer keeps the task pending until the app below is destroyed.
        boost::asio::steady_timer t(c.app().runtime().executor(), std::chrono::hours(1));
        co_await t.async_wait(boost::asio::use_awaitable);
        co_return json();
    });
    std::future<CommandAnswer> answer;
    {
        ShellSetup s;
        s.context.command_windows = {"main"};
        s.commands = [&](Invocation inv) { return d.dispatch(std::move(inv)); };
        HeadlessApp app(std::move(s));
        answer = app.invoke("main", "hang");
        app.sync();
    }
    // The wait is bounded so that a lost answer fails the test instead of hanging it.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), CommandAnswer::failure("the command ended without an answer"));
}

TEST(Dispatcher, RegisteringANameTwiceIsAFault) {
    Dispatcher d;
    d.add_sync("quit", [](Call&) { return json(); });
    // A duplicate name throws even across sync and async, and the first registration stays in
    // place.
    EXPECT_THROW(d.add_async("quit", [](Call&) -> boost::asio::awaitable<json> { co_return json(); }), Error);
    EXPECT_TRUE(d.contains("quit"));
    // Lookup is case-sensitive.
    EXPECT_FALSE(d.contains("Quit"));
}

}  // namespace
}  // namespace kv
