/*
 * Tests the launcher's startup pieces, mostly through a headless shell. They cover parsing the
 * command line and applying its server switch to the config, clearing self-update leftovers beside
 * the executable, and the exit decision made from run events. They also cover the first window,
 * the shared app state, the app context, the big-stack thread and the starter-to-launcher
 * commands. The run-event cases share the global `hidden_in_tray` flag, so that test sets the flag
 * for each case and resets it at the end.
 */
#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/shell_commands.hpp"
#include "app/startup.hpp"
#include "app/windows.hpp"

#include "config/config.hpp"
#include "core/error.hpp"
#include "shell/headless_app.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <pthread.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(LaunchSwitches, TableOfCommandLines) {
    using V = std::vector<std::string>;
    // This is the endpoint a bare host produces: with no ":port" the port comes out as 7241, as
    // the "example.org" and "--from-starter" host cases show.
    const LauncherEndpoint example{"example.org", 7241};
    struct Case { V args; bool from_starter; std::optional<LauncherEndpoint> server; };
    // Switch matching is exact and case-sensitive. Changed case, a single dash, a trailing space
    // or an "=value" form all leave both results at their defaults, and a "--server" host that
    // fails to parse gives no endpoint.
    const Case cases[] = {
        {{"kestrova"}, false, std::nullopt},
        {{"kestrova", "--from-starter"}, true, std::nullopt},
        {{"--from-starter"}, true, std::nullopt},  // the program path takes part like any element
        {{"kestrova", "x", "--from-starter", "y"}, true, std::nullopt},
        {{"kestrova", "--From-Starter", "--FROM-STARTER", "-from-starter", "--from-starter "}, false, std::nullopt},
        {{"kestrova", "--server", "example.org"}, false, example},
        {{"kestrova", "--server", "example.org:9000"}, false, LauncherEndpoint{"example.org", 9000}},
        {{"kestrova", "--server", "10.0.0.1:1", "--from-starter"}, true, LauncherEndpoint{"10.0.0.1", 1}},
        // Right after "--server" the switch both counts and is parsed as the host text.
        {{"kestrova", "--server", "--from-starter"}, true, LauncherEndpoint{"--from-starter", 7241}},
        {{"kestrova", "--server"}, false, std::nullopt},  // last element: ignored
        {{"kestrova", "--server", "bad host!"}, false, std::nullopt},
        // Only the first "--server" is looked at.
        {{"kestrova", "--server", "bad host!", "--server", "example.org"}, false, std::nullopt},
        {{"kestrova", "--server", "example.org", "--server", "other.org"}, false, example},
        {{"kestrova", "--Server", "example.org"}, false, std::nullopt},
        {{"kestrova", "--server=example.org"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = parse_launch_switches(c.args);
        std::string line;
        // The joined arguments go into every failure message, so a failing row of the table can be
        // identified.
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(s.from_starter, c.from_starter) << line;
        EXPECT_EQ(s.server, c.server) << line;
    }
}

TEST(LaunchSwitches, ServerSwitchChangesOnlyTheActiveEndpoint) {
    Config cfg = default_config();
    const Config before = cfg;
    // With no endpoint the config stays equal to the original in every field. With one, only
    // `host` and `port` change, while the stored `server` and `presets` keep their earlier values.
    apply_server_switch(cfg, LaunchSwitches{false, std::nullopt});
    EXPECT_EQ(cfg, before);
    apply_server_switch(cfg, LaunchSwitches{true, LauncherEndpoint{"example.org", 9000}});
    EXPECT_EQ(cfg.host, "example.org");
    EXPECT_EQ(cfg.port, 9000);
    EXPECT_EQ(cfg.server, before.server);
    EXPECT_EQ(cfg.presets, before.presets);
}

class Leftovers : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing when the folder is already gone.
        fs::permissions(dir_, fs::perms::owner_all, ec);  // a case may have locked it
    }
    void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    kv::test::TempFolder temp_;
    // Members are initialised in declaration order, so `temp_` exists before its path is read
    // here; declaring `dir_` first would read an unbuilt folder.
    fs::path dir_ = temp_.path();
};

TEST_F(Leftovers, NamesBesideTheExecutable) {
    // The executable's last extension is replaced: "kestrova.exe" plus "new.exe" gives
    // "kestrova.new.exe". A dot in a folder name such as "k.v1" is left alone.
    EXPECT_EQ(self_update_file("/opt/k/kestrova", "old.exe"), fs::path("/opt/k/kestrova.old.exe"));
    EXPECT_EQ(self_update_file("/opt/k/kestrova.exe", "new.exe"), fs::path("/opt/k/kestrova.new.exe"));
    EXPECT_EQ(self_update_file("/opt/k.v1/run.bin", "old.exe"), fs::path("/opt/k.v1/run.old.exe"));
}

TEST_F(Leftovers, RemovesBothAndNothingElseIgnoringFailures) {
    const fs::path exe = dir_ / "kestrova";
    touch(exe);
    touch(dir_ / "kestrova.old.exe");
    touch(dir_ / "kestrova.new.exe");
    // A partial download and another program's leftover must survive, so only the two exact names
    // are deleted.
    touch(dir_ / "kestrova.new.exe.kvpart");
    touch(dir_ / "other.old.exe");
    remove_self_update_leftovers(exe);
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_FALSE(fs::exists(dir_ / "kestrova.old.exe"));
    EXPECT_FALSE(fs::exists(dir_ / "kestrova.new.exe"));
    EXPECT_TRUE(fs::exists(dir_ / "kestrova.new.exe.kvpart"));
    EXPECT_TRUE(fs::exists(dir_ / "other.old.exe"));

    // Nothing to delete: silent.
    EXPECT_NO_THROW(remove_self_update_leftovers(exe));
    // One that cannot be deleted (a folder with content) stays; the other still goes.
    fs::create_directories(dir_ / "kestrova.old.exe" / "inner");
    touch(dir_ / "kestrova.new.exe");
    EXPECT_NO_THROW(remove_self_update_leftovers(exe));
    EXPECT_TRUE(fs::exists(dir_ / "kestrova.old.exe"));
    EXPECT_FALSE(fs::exists(dir_ / "kestrova.new.exe"));
}

// `hidden_in_tray` is process-wide state read by the handler, and it is reset at the end so later
// tests start outside the tray.
TEST(RunEventHandler, StaysAliveOnlyForAnUncodedExitWhileInTheTray) {
    HeadlessApp app{ShellSetup{}};
    struct Case { RunEvent event; bool in_tray; RunDecision expected; };
    using K = RunEvent::Kind;
    // Only an exit request without a code while in the tray is refused. An explicit code, even 0,
    // always lets the exit proceed, and other event kinds proceed too.
    const Case cases[] = {
        {{K::exit_requested, std::nullopt}, true, RunDecision::prevent_exit},
        {{K::exit_requested, std::nullopt}, false, RunDecision::proceed},
        {{K::exit_requested, 0}, true, RunDecision::proceed},
        {{K::exit_requested, 0}, false, RunDecision::proceed},
        {{K::exit_requested, 3}, true, RunDecision::proceed},
        {{K::ready, std::nullopt}, true, RunDecision::proceed},
    };
    for (const auto& c : cases) {
        hidden_in_tray = c.in_tray;
        EXPECT_EQ(run_event_handler(app, c.event), c.expected)
            << static_cast<int>(c.event.kind) << " " << c.event.exit_code.value_or(-1) << " " << c.in_tray;
    }
    hidden_in_tray = false;
}

TEST(FirstWindow, StarterOrLauncherBySwitchAndLabelsAreUnique) {
    for (bool from_starter : {false, true}) {
        // A fresh app is made for each choice. The second `setup_first_window` on the same app
        // throws because the label is taken, and the window count stays at 1.
        HeadlessApp app{ShellSetup{}};
        setup_first_window(app, from_starter);
        const auto w = app.windows();
        ASSERT_EQ(w.size(), 1u);
        if (from_starter) {
            EXPECT_EQ(w.at("main").page, "index.html");
            EXPECT_EQ(w.at("main").width, 1100);
            EXPECT_EQ(w.at("main").height, 680);
        } else {
            EXPECT_EQ(w.at("starter").page, "starter.html");
            EXPECT_EQ(w.at("starter").width, 360);
            EXPECT_EQ(w.at("starter").height, 100);
        }
        EXPECT_THROW(setup_first_window(app, from_starter), Error);
        EXPECT_EQ(app.windows().size(), 1u);
    }
}

TEST(AppState, ActiveServerIsACopyOfTheLiveEndpoint) {
    Config cfg = default_config();
    cfg.host = "example.org";
    cfg.port = 9000;
    AppState st(cfg, true);
    // The result is built from the config each time it is called, so the port changed afterwards
    // under the lock shows up in the next call.
    EXPECT_EQ(active_server(st), (LauncherEndpoint{"example.org", 9000}));
    st.config.with_lock([](auto& c) { c.port = 1; });
    EXPECT_EQ(active_server(st).port, 1);
    EXPECT_TRUE(st.from_starter);
    EXPECT_EQ(st.play_slot.copy(), nullptr);
}

TEST(AppContext, IdentityIconAndCommandWindows) {
    const AppContext c = app_context(ui_assets());
    EXPECT_EQ(c.version_text, "0.1.0");
    EXPECT_EQ(c.version, (SemVer{0, 1, 0}));
    EXPECT_EQ(c.product_name, "Launcher");
    EXPECT_EQ(c.window_title, "Kestrova");
    EXPECT_EQ(c.assets, &ui_assets());
    ASSERT_TRUE(c.default_icon_png);
    EXPECT_EQ(c.default_icon_png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    // These are the labels that are allowed to invoke commands.
    EXPECT_EQ(c.command_windows, (std::set<std::string, std::less<>>{"console", "main", "starter"}));
    // Without the icon among the pages the context simply has none.
    const AssetTable empty{std::span<const AssetEntry>()};
    EXPECT_FALSE(app_context(empty).default_icon_png);

    // Only three dot-separated numbers without leading zeros, suffix or surrounding space are
    // accepted, as each rejected form here shows.
    for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-rc", " 0.1.0"})
        EXPECT_THROW(parse_semver(bad), Error) << bad;
}

TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    // 8u << 20 is 8,388,608 bytes. The check is `>=` because the thread library may round the
    // requested size up. The bool reports that the body ran, and an exception thrown inside
    // reaches the caller.
    const bool ran = run_on_thread_with_stack(8u << 20, [&] {
        pthread_attr_t attr;
        // A failing ASSERT inside the lambda returns only from the lambda; the `ran` and stack
        // checks that follow still run.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_TRUE(ran);
    EXPECT_GE(stack, 8u << 20);
    EXPECT_THROW(run_on_thread_with_stack(8u << 20, [] { throw Error("inside"); }), Error);
}

TEST(ShellCommands, EnterLauncherOpensMainClosesStarterAndQuitExits) {
    Config cfg = default_config();
    AppState st(cfg, false);
    Dispatcher d;
    register_shell_commands(d, st);
    ShellSetup s;
    s.context.command_windows = {"console", "main", "starter"};
    // Commands are registered on the dispatcher before the app takes the setup, and every
    // invocation is routed through it.
    s.commands = [&](Invocation inv) { return d.dispatch(std::move(inv)); };
    s.setup = [](AppHandle& app) { setup_first_window(app, false); };
    HeadlessApp app(std::move(s));

    // A string "quick" is rejected with `ok` false, and nothing changes, since a later call still
    // finds "starter" open.
    EXPECT_EQ(app.invoke("starter", "enter_launcher", {{"quick", "yes"}}).get().ok, false);
    EXPECT_EQ(app.invoke("starter", "enter_launcher", {{"quick", false}}).get(), CommandAnswer::success(nullptr));
    auto w = app.windows();
    EXPECT_FALSE(w.contains("starter"));
    EXPECT_EQ(w.at("main").width, 560);
    EXPECT_EQ(w.at("main").height, 340);
    EXPECT_FALSE(st.from_starter);

    // A second call: the shell's error, and `from_starter` has already taken the new value.
    const auto again = app.invoke("main", "enter_launcher", {{"quick", true}}).get();
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.value.get<std::string>().find("`main`"), std::string::npos);
    EXPECT_TRUE(st.from_starter);

    EXPECT_EQ(app.invoke("main", "quit").get(), CommandAnswer::success(nullptr));
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace kv
