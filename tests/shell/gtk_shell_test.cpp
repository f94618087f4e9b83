// The GTK shell with real windows and pages under Xvfb.

#include "app/dispatcher.hpp"
#include "core/error.hpp"
#include "shell/fixture_assets.hpp"
#include "shell/gtk_leak_rules.hpp"  // defines the leak checker's rules for this program
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk_test_support.hpp"
#include "shell/gtk_pages.hpp"
#include "shell/xvfb.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::page_eval;
using test::wait_loaded;
// The same bound as the page helpers, so report waits and page loads give up after the same time.
constexpr auto kBound = test::kPageBound;

// One call of the command "report": the label of the calling window, the name the page gave, and
// its value (null when the page sent none).
struct Report {
    std::string window;
    std::string name;
    json value;
};

// What the fixture pages report through the command "report", in arrival order.
class Mailbox {
public:
    void push(Report r) {
        std::lock_guard lock(m_);
        items_.push_back(std::move(r));
        // Wakes every waiter, since each waits for its own name and window and rescans the list
        // itself.
        cv_.notify_all();
    }
    // Waits for the n-th report (counting from 1) with this name; throws after the bound.
    Report wait(const std::string& name, std::string window = {}, std::size_t n = 1) {
        std::unique_lock lock(m_);
        std::optional<Report> found;
        // The predicate rescans the whole list from the start on each wake-up, so reports that
        // arrived before the wait began count too; with name "ping" and n = 2 the second matching
        // entry is returned. An empty window matches any window.
        cv_.wait_for(lock, kBound, [&] {
            std::size_t seen = 0;
            for (const auto& r : items_)
                if (r.name == name && (window.empty() || r.window == window) && ++seen == n) {
                    found = r;
                    return true;
                }
            return false;
        });
        // On time-out wait_for returns with found still empty, which is what ends up here.
        if (!found) throw std::runtime_error("no report " + name + " from " + window);
        return *found;
    }
    std::vector<Report> all() {
        std::lock_guard lock(m_);
        // Returns a copy taken under the lock, so callers can iterate while pages keep reporting.
        return items_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Report> items_;
};

// The page's allocation, the size of the window on the X server and its origin there.
std::array<int, 6> window_geometry(GtkApp& app, const std::string& label) {
    // [0], [1] are the web view's allocated width and height, [2], [3] the window's size, [4], [5]
    // its origin.
    std::array<int, 6> g{};
    app.run_on_main([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(gtk::native_webview(app, label)), &a);
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk::native_window(app, label)));
        // The position outputs are not needed and are passed as null.
        gdk_window_get_geometry(window, nullptr, nullptr, &g[2], &g[3]);  // asks the X server
        gdk_window_get_origin(window, &g[4], &g[5]);
        g[0] = a.width, g[1] = a.height;
    });
    return g;
}

class GtkShellTest : public test::XvfbSuite {
protected:
    void SetUp() override {
        dispatcher_.add_sync("echo", [](Call& c) {
            (void)c.arg<std::string>("s");
            return c.args();
        });
        dispatcher_.add_async("later", [](Call& c) -> boost::asio::awaitable<json> {
            // Answers n + 1, so the page's check for 42 means it reached the dispatcher with 41.
            co_return c.arg<int>("n") + 1;
        });
        dispatcher_.add_sync("fail", [](Call&) -> json {
            // The page sees the whole chain, outer context first: "снаружи: корень".
            throw Error("корень").context("снаружи");
        });
        dispatcher_.add_sync("report", [this](Call& c) {
            // Records the calling window's label, so tests can tell which page reported.
            mailbox_.push({c.window(), c.arg<std::string>("name"), c.args().value("value", json())});
            return json();
        });
    }

    ShellSetup setup(std::function<void(AppHandle&)> first) {
        ShellSetup s;
        s.context.window_title = "Kestrova";
        s.context.assets = &test::fixture_assets();
        // Only these labels may invoke commands; the test with a window "other" relies on that
        // label being absent.
        s.context.command_windows = {"console", "main", "starter"};
        s.commands = [this](Invocation inv) { return dispatcher_.dispatch(std::move(inv)); };
        s.setup = std::move(first);
        // Records every run event; an exit is refused only when the flag is set, the event asks to
        // exit and it carries no code. Closing the last window gives no code and is refused;
        // request_exit(3) carries 3 and proceeds.
        s.on_run_event = [this](AppHandle&, const RunEvent& ev) {
            std::lock_guard lock(run_events_mutex_);
            run_events_.push_back(ev);
            return prevent_unforced_exit_ && ev.kind == RunEvent::Kind::exit_requested && !ev.exit_code
                       ? RunDecision::prevent_exit
                       : RunDecision::proceed;
        };
        return s;
    }

    // Runs the loop on this (the first) thread and the scenario on another; the scenario ends
    // the loop with exit code 0 unless it ended it itself.
    int run(ShellSetup s, std::function<void(GtkApp&)> scenario) {
        auto app = GtkApp::build(std::move(s));
        // The loop runs on this thread and the scenario on another, which run_beside_loop joins.
        return test::run_beside_loop(*app, scenario);
    }

    Dispatcher dispatcher_;
    Mailbox mailbox_;
    std::mutex run_events_mutex_;
    std::vector<RunEvent> run_events_;
    // Set by a test before building the app; only the run-event hook reads it.
    bool prevent_unforced_exit_ = false;
};

TEST_F(GtkShellTest, FixturePageInvokesCommandsAndGetsAnswersOrErrorTexts) {
    auto s = setup([](AppHandle& app) { app.build_window({"main", "invoke.html", 400, 300}); });
    run(std::move(s), [&](GtkApp&) {
        // The invoke page sends one report named "invoke" holding all its results.
        const json r = mailbox_.wait("invoke", "main").value;
        EXPECT_EQ(r["echo"], (json{{"s", "привет"}, {"n", 7}, {"list", {1, 2}}}));
        EXPECT_EQ(r["later"], 42);
        // The error text is the whole chain, as a plain string.
        EXPECT_EQ(r["fail"], "снаружи: корень");
        EXPECT_EQ(r["failType"], "string");
        EXPECT_EQ(r["unknown"], "command no_such not found");
        // rfind at position 0 checks only the prefix; what follows the colon is not fixed by the
        // test.
        EXPECT_EQ(r["badArg"].get<std::string>().rfind("invalid args `s` for command `echo`: ", 0), 0u) << r["badArg"];
        // Served from the table with its content type; text is UTF-8 without a charset tag in the page.
        EXPECT_EQ(r["contentType"], "text/html");
        EXPECT_EQ(r["charset"], "UTF-8");
        EXPECT_EQ(r["text"], "Проверка");
        EXPECT_EQ(r["json"], (json{{"key", "значение"}}));
    });
}

TEST_F(GtkShellTest, EventsReachAllWindowsOrOnlyTheTargetLabel) {
    auto s = setup([](AppHandle& app) {
        app.build_window({"main", "events.html", 300, 200});
        app.build_window({"console", "events.html", 300, 200});
    });
    run(std::move(s), [&](GtkApp& app) {
        mailbox_.wait("ready", "main");
        mailbox_.wait("ready", "console");
        app.emit_to("console", "ping", json{{"n", 1}});
        app.emit_to("main", "ping", json{{"n", 2}});
        // No window has this label, so the event goes nowhere; the final count of two pings
        // depends on that.
        app.emit_to("nobody", "ping", json{{"n", 3}});
        app.emit("once", json{{"all", true}});
        app.emit("once", json{{"all", "again"}});
        // Events to one window arrive in order, so once main has seen n 2 and both have seen
        // "once", nothing else is on its way.
        EXPECT_EQ(mailbox_.wait("ping", "console").value, (json{{"n", 1}}));
        EXPECT_EQ(mailbox_.wait("ping", "main").value, (json{{"n", 2}}));
        EXPECT_EQ(mailbox_.wait("once", "main").value, (json{{"all", true}}));
        EXPECT_EQ(mailbox_.wait("once", "console").value, (json{{"all", true}}));
        // A script round trip to each page after the waits gives any stray event still queued
        // there time to report before counting.
        page_eval(app, "main", "return 1");  // one more round trip to each page
        page_eval(app, "console", "return 1");
        int pings = 0, onces = 0;
        for (const auto& r : mailbox_.all()) {
            pings += r.name == "ping";
            onces += r.name == "once";
        }
        EXPECT_EQ(pings, 2);
        EXPECT_EQ(onces, 2);  // the listener that removed itself saw only the first
    });
}

TEST_F(GtkShellTest, OnlyRegisteredNamesFromTheThreeWindowsAreAdmitted) {
    auto s = setup([](AppHandle& app) {
        app.build_window({"main", "blank.html", 300, 200});
        app.build_window({"other", "blank.html", 300, 200});
    });
    run(std::move(s), [&](GtkApp& app) {
        wait_loaded(app, "main");
        wait_loaded(app, "other");
        const std::string call = R"(
            try { return 'resolved ' + JSON.stringify(await kestrova.invoke(name, {s: 'x'})); }
            catch (e) { return 'rejected ' + e; })";
        auto invoke = [&](const std::string& label, const std::string& name) {
            // dump() turns the name into a quoted, escaped script string literal.
            return page_eval(app, label, "const name = " + json(name).dump() + ";" + call).get<std::string>();
        };
        EXPECT_EQ(invoke("main", "echo"), R"(resolved {"s":"x"})");
        EXPECT_EQ(invoke("main", "Echo"), "rejected command Echo not found");
        // The trailing space is kept, so the error text shows two spaces.
        EXPECT_EQ(invoke("main", "echo "), "rejected command echo  not found");
        // A registered name from a window outside command_windows gets the same not-found text as
        // an unknown name.
        EXPECT_EQ(invoke("other", "echo"), "rejected command echo not found");
        // Nothing reached the dispatcher from "other".
        for (const auto& r : mailbox_.all()) EXPECT_NE(r.window, "other");
    });
}

TEST_F(GtkShellTest, FramesInsideOurPagesNeitherLoadNorReachTheCommands) {
    auto s = setup([](AppHandle& app) { app.build_window({"main", "frames.html", 300, 200}); });
    run(std::move(s), [&](GtkApp& app) {
        const json r = mailbox_.wait("frames", "main").value;
        // No srcdoc, data: or own-origin frame ever ran; the top frame still reaches commands.
        EXPECT_EQ(r["seen"], json::array()) << r.dump(1);
        EXPECT_NE(r["ownFrame"], "kestrova://localhost/blank.html");
        EXPECT_EQ(r["top"], "top");
        // A message posted to the handlers by hand, not through the page API, is refused as well.
        const std::string by_hand = R"(
            const handlers = window.webkit.messageHandlers;
            handlers.kvdrag.postMessage('');
            return await handlers.kv.postMessage(
                JSON.stringify({cmd: 'report', args: {name: 'frame', value: 'by hand'}}));)";
        EXPECT_EQ(page_eval(app, "main", by_hand), R"({"err":"invalid command invocation"})");
        // The hand-posted drag message must not have started a move.
        EXPECT_EQ(app.run_on_main([&] { return gtk::drag_requests(app, "main"); }), 0);
        for (const auto& m : mailbox_.all()) EXPECT_NE(m.name, "frame") << m.value;
    });
}

TEST_F(GtkShellTest, WindowOptionsSizeAndLabels) {
    auto s = setup([](AppHandle& app) { app.build_window({"main", "blank.html", 560, 340}); });
    // One default icon is set, which the icon list checked below must hold.
    s.context.default_icon_png = test::tiny_png();
    run(std::move(s), [&](GtkApp& app) {
        wait_loaded(app, "main");
        app.run_on_main([&] {
            GtkWindow* win = gtk::native_window(app, "main");
            EXPECT_FALSE(gtk_window_get_decorated(win));
            EXPECT_FALSE(gtk_window_get_resizable(win));
            EXPECT_STREQ(gtk_window_get_title(win), "Kestrova");
            EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));
            GList* icons = gtk_window_get_default_icon_list();
            EXPECT_EQ(g_list_length(icons), 1u);
            g_list_free(icons);
            GdkRGBA bg;
            webkit_web_view_get_background_color(gtk::native_webview(app, "main"), &bg);
            // The web view's background is fully transparent.
            EXPECT_EQ(bg.alpha, 0.0);
            // Checked only where the screen offers an RGBA visual.
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(win)))) {
                EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(win)), rgba);
            }
        });
        // The size is allocated by the toolkit's own layout pass, which a loaded machine may run
        // after the page has loaded: wait for it within the bound.
        const auto allocation = [&] {
            GtkAllocation a{};
            app.run_on_main([&] { gtk_widget_get_allocation(GTK_WIDGET(gtk::native_webview(app, "main")), &a); });
            return std::pair(a.width, a.height);
        };
        // Polls until the allocation matches or the bound runs out; the EXPECT after the loop then
        // reports the last value seen.
        for (auto end = std::chrono::steady_clock::now() + kBound;
             allocation() != std::pair(560, 340) && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(allocation(), std::pair(560, 340));
        // Centred when made: 560 x 340 on the 1920 x 1080 screen of the test display.
        auto origin = [&] {
            std::pair<int, int> xy;
            app.run_on_main([&] {
                gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtk::native_window(app, "main"))), &xy.first,
                                      &xy.second);
            });
            return xy;
        };
        for (auto end = std::chrono::steady_clock::now() + kBound;
             origin() != std::pair(680, 370) && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        // 680 = (1920 - 560) / 2 and 370 = (1080 - 340) / 2.
        EXPECT_EQ(origin(), std::pair(680, 370));
        try {
            // A second window with an existing label must throw an Error whose text names the
            // label in backticks.
            app.build_window({"main", "blank.html", 100, 100});
            ADD_FAILURE() << "a second window main was made";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("`main`"), std::string::npos) << e.what();
        }
        // An unknown label is an error, not a silent no-op.
        EXPECT_THROW(app.minimize("nobody"), Error);

        // Resized both ways and centred on the 1920 x 1080 screen of the test display (no window
        // manager moves it): the page's allocation and the window on the X server both follow.
        struct Step {
            int width, height, x, y;
        };
        // 410 = (1920 - 1100) / 2, 200 = (1080 - 680) / 2; grows, shrinks back, then grows again,
        // so each direction is checked.
        const Step steps[] = {{1100, 680, 410, 200}, {560, 340, 680, 370}, {1100, 680, 410, 200}};
        for (const Step& step : steps) {
            app.set_inner_size("main", step.width, step.height);
            app.center("main");
            const std::array<int, 6> expected{step.width, step.height, step.width, step.height, step.x, step.y};
            std::array<int, 6> seen{};
            // Polls until all six values match at once, since allocation, X size and origin may
            // update at different times.
            for (const auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
                seen = window_geometry(app, "main");
                if (seen == expected) break;
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_EQ(seen, expected) << "to " << step.width << " x " << step.height
                                      << " (page allocation, X window size, origin)";
        }
        EXPECT_TRUE(app.window_exists("main"));
    });
}

TEST_F(GtkShellTest, DragRegionAttributeStartsAMoveOnlyOnMarkedElements) {
    auto s = setup([](AppHandle& app) { app.build_window({"main", "drag.html", 300, 200}); });
    run(std::move(s), [&](GtkApp& app) {
        EXPECT_EQ(mailbox_.wait("api", "main").value,
                  (json{{"invoke", "function"}, {"listen", "function"}, {"frozen", true}, {"replaceable", false}}));
        const std::string press = R"(
            const ev = () => new MouseEvent('mousedown', {button: 0, bubbles: true});
            document.getElementById('plain').dispatchEvent(ev());
            document.getElementById('inner').dispatchEvent(ev());
            document.getElementById('bar').dispatchEvent(new MouseEvent('mousedown', {button: 2, bubbles: true}));
            document.getElementById('bar').dispatchEvent(ev());
            return true;)";
        // Four presses: on the unmarked element, on the inner element, a right-button press and a
        // left-button press on the bar; exactly one drag request is expected from them.
        page_eval(app, "main", press);
        const auto end = std::chrono::steady_clock::now() + kBound;
        // Waits for the first drag request before checking, as it arrives asynchronously.
        while (app.run_on_main([&] { return gtk::drag_requests(app, "main"); }) < 1 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        // One more round trip, so a late second request would be counted before the check.
        page_eval(app, "main", "return 1");
        EXPECT_EQ(app.run_on_main([&] { return gtk::drag_requests(app, "main"); }), 1);
    });
}

TEST_F(GtkShellTest, LastWindowGoneAsksToExitWithoutCodeAndMayBeRefused) {
    // Makes the run-event hook refuse the code-less exit that closing the last window asks for.
    prevent_unforced_exit_ = true;
    auto s = setup([](AppHandle& app) { app.build_window({"console", "blank.html", 300, 200}); });
    // Built by hand rather than through run(), as this test needs the loop's exit code and the
    // event list.
    auto app = GtkApp::build(std::move(s));
    std::thread t([&] {
        wait_loaded(*app, "console");
        // Closing the only window asks to exit without a code; the hook refuses it and the loop
        // keeps running.
        app->close("console");
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (app->window_exists("console") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        // The refused exit left the loop running: it still answers.
        EXPECT_FALSE(app->window_exists("console"));
        // Carries a code, so the hook lets it through and the loop ends with 3.
        app->request_exit(3);
    });
    // Blocks this (the first) thread until the loop ends.
    const int code = app->run();
    t.join();
    EXPECT_EQ(code, 3);
    std::lock_guard lock(run_events_mutex_);
    // Exactly three events: ready, the refused exit without a code, and the exit with 3.
    ASSERT_EQ(run_events_.size(), 3u);
    EXPECT_EQ(run_events_[0].kind, RunEvent::Kind::ready);
    EXPECT_EQ(run_events_[1].kind, RunEvent::Kind::exit_requested);
    EXPECT_EQ(run_events_[1].exit_code, std::nullopt);
    EXPECT_EQ(run_events_[2].exit_code, 3);
}

TEST_F(GtkShellTest, FailingSetupHookEndsTheLoop) {
    // The setup hook throws before any window exists; the loop ends at once with code 1.
    auto s = setup([](AppHandle&) { throw Error("no window"); });
    auto app = GtkApp::build(std::move(s));
    EXPECT_EQ(app->run(), 1);
}

}  // namespace
}  // namespace kv
