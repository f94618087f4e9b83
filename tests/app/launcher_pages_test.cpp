// The pages in the engine users get: the launcher started as the program starts it (its state,
// the whole command table, the compiled-in pages, the GTK shell) under a private Xvfb, against
// the demo network served by the reference launcher server on loopback, walked through the flow
// a user takes. Every window's page must boot without an uncaught script error and draw; what
// each one drew is written as a PNG under build/<preset>/artifacts/screenshots for a person to
// look at.

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/windows.hpp"
#include "config/config_file.hpp"
#include "devserver/devserver.hpp"
#include "shell/asset_table.hpp"
#include "shell/gtk_test_support.hpp"  // defines the leak checker's rules for this program
#include "shell/page_probe.hpp"
#include "support/env_guard.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::page_errors;
using test::page_eval;
using test::wait_for;

const fs::path kDemoRoot = KV_DEMO_ROOT;
const fs::path kScreenshots = KV_SCREENSHOT_DIR;

// The cards of the demo network's servers, each showing its own picture (not a fallback), the
// pictures decoded and no swap of one still under way.
constexpr const char* kCardsWithPictures = R"JS(
  document.querySelectorAll('#row .card').length === 2 &&
  Array.from(document.querySelectorAll('#row img.pic')).every(
    (i) => i.src.startsWith('data:image/jpeg') && i.complete && i.naturalWidth > 0) &&
  !document.querySelector('#row .intro, #win.fade'))JS";

class LauncherPagesTest : public test::XvfbSuite {
protected:
    static void SetUpTestSuite() {
        setenv("GIO_USE_VFS", "local", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // Under Xvfb the engine's accelerated mode runs on software GL, and its snapshots there come
        // out blank, or from a frame before the last, now and then; drawn without it they are what
        // the page shows.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        XvfbSuite::SetUpTestSuite();
    }

    LauncherPagesTest() {
        // The user's own files are never touched: every folder the launcher and the engine use
        // lies in the test's home.
        env_.set("HOME", home_.path());
        env_.set("XDG_CONFIG_HOME", home_ / "config");
        env_.set("XDG_DATA_HOME", home_ / "share");
        env_.set("XDG_CACHE_HOME", home_ / "cache");
        env_.set("KESTROVA_SERVER", ("127.0.0.1:" + std::to_string(server_.port())).c_str());
        env_.unset("KESTROVA_NO_UPDATE");
    }
    ~LauncherPagesTest() override {
        hidden_in_tray = false;
        reopened_from_tray = false;
    }

    // Starts the launcher as its entry does (no "--from-starter": the starter comes first) and
    // runs the scenario beside its loop; gives the loop's exit code.
    int run_launcher(const std::function<void(GtkApp&)>& scenario) {
        Config config = load_config();
        // The demo server is the one preset: the settings page measures its presets, and a test
        // reaches no peer it did not start.
        config.presets = {Preset{"Демо", config.server}};
        AppState state(std::move(config), /*from_starter=*/false);
        Dispatcher dispatcher;
        register_commands(dispatcher, state);
        ShellSetup setup;
        setup.context = app_context(ui_assets());
        setup.commands = [&dispatcher](Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
        setup.setup = [](AppHandle& app) { setup_first_window(app, false); };
        setup.on_run_event = run_event_handler;
        auto app = GtkApp::build(std::move(setup));
        test::ViewScripts probe(test::kPageErrorCollector);
        return test::run_beside_loop(*app, scenario);
    }

    // Waits until the page has settled, then writes what it drew and checks that it is a
    // picture rather than an empty or one-colour window.
    static void screenshot(GtkApp& app, const std::string& label, const std::string& name) {
        wait_for(app, label, test::kPageQuiet);
        // Two frames more: the settled state has been painted.
        page_eval(app, label, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
        const fs::path file = kScreenshots / (name + ".png");
        const test::Snapshot shot = test::save_snapshot(app, label, file);
        std::cout << "screenshot of " << label << ": " << file.string() << " (" << shot.width << "x" << shot.height
                  << ", " << shot.colours << (shot.colours >= 4096 ? "+" : "") << " colours, "
                  << static_cast<int>(shot.covered * 100) << "% covered)" << std::endl;
        // Our windows are panels of (nearly opaque) glass that fill them but for their rounded
        // corners: a page caught while it fades, or drawn in part, leaves more of them clear.
        EXPECT_GT(shot.colours, 64u) << name << ": the page drew next to nothing";
        EXPECT_GT(shot.covered, 0.9) << name << ": the page is not fully drawn";
    }

    static void expect_no_errors(GtkApp& app, const std::string& label) {
        EXPECT_EQ(page_errors(app, label), json::array()) << label;
    }

    // Clicks an element of the page as the pointer would reach its handlers.
    static void click(GtkApp& app, const std::string& label, const std::string& selector) {
        const json done = page_eval(app, label, "const e = document.querySelector(" + json(selector).dump() +
                                                    "); if (!e) return false; e.click(); return true;");
        ASSERT_EQ(done, json(true)) << "nothing to click at " << selector;
    }

    static void type(GtkApp& app, const std::string& label, const std::string& selector, const std::string& text) {
        const json done = page_eval(app, label, "const e = document.querySelector(" + json(selector).dump() +
                                                    "); if (!e) return false; e.focus(); e.value = " +
                                                    json(text).dump() +
                                                    "; e.dispatchEvent(new Event('input', {bubbles: true})); return true;");
        ASSERT_EQ(done, json(true)) << "nothing to type into at " << selector;
    }

    test::TempFolder home_;
    test::EnvGuard env_;
    devserver::DevServer server_{{.root = kDemoRoot / "files",
                                  .servers_file = kDemoRoot / "servers.json",
                                  .users_file = kDemoRoot / "users.json"}};
};

TEST_F(LauncherPagesTest, EveryWindowOfTheDemoFlowBootsWithoutScriptErrorsAndDrawsItsPage) {
    // The starter's update check (the launcher folder's file list) is held a while, long enough
    // to see the starter at work; it goes on by itself.
    server_.set_faults({devserver::Fault{.tag = 2, .delay = 8s}});
    const int code = run_launcher([&](GtkApp& app) {
        wait_for(app, "starter",
                 "document.body.classList.contains('ready') && "
                 "document.getElementById('status').textContent === 'Проверка обновлений'");
        screenshot(app, "starter", "starter");
        expect_no_errors(app, "starter");
        server_.set_faults({});

        // The starter hands over to the launcher window, which boots quickly; with no account
        // yet it opens the sign-in dialog over the cards.
        wait_for(app, "main", std::string(kCardsWithPictures) + " && document.querySelector('.bd.open .in-nick')");
        EXPECT_FALSE(app.window_exists("starter"));
        type(app, "main", ".in-nick", "demo");
        type(app, "main", ".in-pass", "demo");
        screenshot(app, "main", "sign-in");
        click(app, "main", ".d-sub");
        wait_for(app, "main", "!document.querySelector('.bd') && document.querySelector('.pname')?.textContent === 'demo'");
        wait_for(app, "main", std::string(kCardsWithPictures) + " && !document.querySelector('.nt')");
        screenshot(app, "main", "launcher");

        // Settings: the debug mode on (the console window of a play) and saved.
        click(app, "main", ".si[data-go=settings]");
        wait_for(app, "main",
                 "document.querySelector('.pg-set:not(.enter) .b-st')?.textContent.startsWith('подключено')");
        click(app, "main", ".sw-in[data-k=debug]");
        wait_for(app, "main", "document.querySelector('.s-bar.on')");
        screenshot(app, "main", "settings");
        click(app, "main", ".s-bar [data-act=save]");
        wait_for(app, "main", "!document.querySelector('.s-bar.on') && document.querySelector('.nt.ok')");
        click(app, "main", ".si[data-go=main]");
        wait_for(app, "main", kCardsWithPictures);

        // "Играть": the client's game file is held a while, so that the dock shows the download
        // (the play goes on by itself); the demo game ends by itself a few seconds after its window.
        test::write_file(home_ / "kestrova/updates/Классика/demo-game.properties",
                         "window.delay=300\nrun.time=4000\nexit.code=0\njoin=refresh\n");
        server_.set_faults({devserver::Fault{.path = "Классика/minecraft.jar", .delay = 6s}});
        click(app, "main", ".card[data-key=classic] [data-play]");
        wait_for(app, "main", "document.querySelector('.dock.on .d-file:not([hidden])')?.textContent");
        screenshot(app, "main", "progress");
        // Read now: once the game is up, the launcher moves into the tray and the window goes.
        expect_no_errors(app, "main");
        server_.set_faults({});

        // The debug mode's console: the game's output, up to its end.
        wait_for(app, "console", "document.body.textContent.includes('игра завершилась, код 0')", 120s);
        screenshot(app, "console", "console");
        expect_no_errors(app, "console");

        // The game's end brings the launcher window back from the tray; its page boots anew.
        wait_for(app, "main", kCardsWithPictures, 120s);
        EXPECT_FALSE(hidden_in_tray);
        expect_no_errors(app, "main");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv
