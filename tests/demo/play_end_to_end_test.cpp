// A whole play of the demo network's game under a private X display: through `kvctl invoke play`
// as a child process, and through the GTK launcher with its tray. The reference launcher server
// serves the assembled demo root; the game joins through the real bridge with a spoilt token, so
// the launch's refresh endpoint has to renew the session for it.

#include "account/login_command.hpp"
#include "account/scoped_key_folder.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "config/config_file.hpp"
#include "core/json.hpp"
#include "core/run_sync.hpp"
#include "devserver/devserver.hpp"
#include "directory/get_servers.hpp"
#include "shell/fixture_assets.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk_test_support.hpp"
#include "shell/tray_host.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::json;
using kv::test::read_file;
using testing::HasSubstr;

const fs::path kDemoRoot = KV_DEMO_ROOT;

// Generous: a cold start of Java and of the web engine on a loaded machine can take seconds.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = 60s) {
    return kv::test::eventually(std::move(condition), limit);
}

class PlayEndToEnd : public kv::test::XvfbSuite {
protected:
    kv::test::ScopedKeyFolder folders;
    fs::path home = folders.root() / "home";
    kv::devserver::DevServer server{{.root = kDemoRoot / "files",
                                     .servers_file = kDemoRoot / "servers.json",
                                     .users_file = kDemoRoot / "users.json"}};

    void SetUp() override {
        fs::create_directories(home);
        folders.point("HOME", home);
        folders.point("KESTROVA_SERVER", "127.0.0.1:" + std::to_string(server.port()));
        kv::hidden_in_tray = false;
    }
    void TearDown() override { kv::hidden_in_tray = false; }

    // What the demo game does in its client folder.
    void demo_game_does(const std::string& settings) {
        kv::test::write_file(home / "kestrova" / "updates" / "Классика" / "demo-game.properties", settings);
    }
    std::string trace_log() { return read_file(home / "kestrova" / "logs" / "launcher-trace.log"); }
};

struct ChildRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs kvctl with this process's environment, but without any locale (Java then has to be given
// one that can read the Cyrillic client folder), and waits for its end (at most two minutes).
ChildRun kvctl(const fs::path& output, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("LANG=") || entry.starts_with("LC_") || entry.starts_with("LANGUAGE=")) continue;
        env.emplace_back(entry);
    }
    const fs::path out = output.string() + ".out", err = output.string() + ".err";
    const pid_t pid =
        kv::test::spawn_with_output_files(KV_KVCTL_PROGRAM, args, kv::test::c_strings(env).data(), out, err);
    const int exit_code = kv::test::wait_exit_code(pid, "kvctl");
    return {exit_code, read_file(out), read_file(err)};
}

std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

TEST_F(PlayEndToEnd, KvctlPlaysTheDemoGameAndFollowsItToItsEnd) {
    const ChildRun login = kvctl(folders.root() / "login", {"invoke", "login", R"({"login":"demo","password":"demo","remember":true})"});
    ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
    demo_game_does("window.delay=300\nrun.time=4000\nexit.code=3\njoin=refresh\n");

    const ChildRun play = kvctl(folders.root() / "play", {"invoke", "play", R"({"server":"classic"})"});
    EXPECT_EQ(play.exit_code, 0) << play.err;
    const std::vector<json> lines = json_lines(play.out);
    ASSERT_GE(lines.size(), 3u) << play.out;

    std::ptrdiff_t run_at = -1, answer_at = -1;
    std::set<std::string> levels;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& line = lines[i];
        if (line.contains("ok") || line.contains("err")) {
            answer_at = static_cast<std::ptrdiff_t>(i);
            EXPECT_EQ(line, (json{{"ok", nullptr}}));
        } else if (line["event"] == "launch" && line["payload"]["st"] == "run") {
            run_at = static_cast<std::ptrdiff_t>(i);
            EXPECT_EQ(line["payload"]["p"], 100.0);
        } else if (line["event"] == "log") {
            EXPECT_EQ(line["target"], "console");
            levels.insert(line["payload"]["lvl"].get<std::string>());
            texts.push_back(line["payload"]["t"].get<std::string>());
        }
    }
    EXPECT_GE(run_at, 0);
    EXPECT_GT(answer_at, run_at);  // the answer comes once the game is up...
    EXPECT_EQ(lines.back(), (json{{"event", "game-exit"}, {"target", nullptr},
                                  {"payload", {{"code", 3}, {"srv", "classic"}}}}));  // ...and kvctl stays to its end
    EXPECT_EQ(levels, (std::set<std::string>{"err", "info", "out", "warn"}));
    EXPECT_THAT(texts, testing::IsSupersetOf(std::vector<std::string>{
                           "[INFO] Join with a spoilt token accepted: the launcher refreshed the session",
                           "[INFO] Window shown: 854x480", "[INFO] Exiting with code 3",
                           "— игра завершилась, код 3 —"}));
    EXPECT_THAT(texts, testing::Contains(testing::StartsWith("[INFO] Game folder ")));
    const std::string trace = trace_log();
    EXPECT_THAT(trace, HasSubstr("окно игры появилось"));
    EXPECT_THAT(trace, HasSubstr("сессия обновлена для игры"));
    EXPECT_THAT(trace, HasSubstr("play: готово"));
}

TEST_F(PlayEndToEnd, TheGtkLauncherSitsInTheTrayWhileTheGameRuns) {
    kv::AppState state(kv::load_config(), false);
    kv::run_sync(kv::login_account(state, "demo", "demo", true));
    kv::run_sync(kv::get_servers(state));
    demo_game_does("window.delay=300\nrun.time=6000\nexit.code=0\njoin=direct\n");
    // A notification area shows the tray icon, as a desktop panel would.
    kv::test::TrayHost tray_host;
    kv::Dispatcher dispatcher;
    kv::register_commands(dispatcher, state);

    kv::ShellSetup s;
    s.context.window_title = "Kestrova";
    s.context.assets = &kv::test::fixture_assets();
    s.context.command_windows = {"console", "main", "starter"};
    s.context.default_icon_png = kv::test::tiny_png();
    s.commands = [&dispatcher](kv::Invocation inv) { return dispatcher.dispatch(std::move(inv)); };
    s.setup = [](kv::AppHandle& app) { kv::build_window(app, "main", "blank.html", 300, 200); };
    s.on_run_event = kv::run_event_handler;
    auto app = kv::GtkApp::build(std::move(s));
    kv::GtkApp& a = *app;

    std::thread scenario([&] {
        const auto in_tray = [&] { return !a.window_exists("main") && a.find_tray_icon(kv::kTrayIconId).has_value(); };
        const auto back = [&] { return a.window_exists("main") && !a.find_tray_icon(kv::kTrayIconId).has_value(); };
        try {
            auto answer = std::make_shared<std::promise<kv::CommandAnswer>>();
            auto answered = answer->get_future();
            a.post_to_main([&, answer] {
                dispatcher.dispatch(kv::Invocation{"play", json{{"server", "classic"}}, "main", &a,
                                                   kv::Responder([answer](kv::CommandAnswer x) { answer->set_value(x); })});
            });
            ASSERT_EQ(answered.wait_for(120s), std::future_status::ready);
            EXPECT_EQ(answered.get(), kv::CommandAnswer::success(nullptr));
            EXPECT_TRUE(eventually(in_tray));
            EXPECT_TRUE(kv::hidden_in_tray);
            // The game ends after its run time, and the launcher window is back.
            EXPECT_TRUE(eventually(back));
            EXPECT_TRUE(eventually([] { return !kv::hidden_in_tray; }));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "scenario: " << e.what();
        }
        a.request_exit(0);
    });
    EXPECT_EQ(app->run(), 0);
    scenario.join();
    app.reset();

    const std::string trace = trace_log();
    EXPECT_THAT(trace, HasSubstr("окно игры появилось"));
    EXPECT_THAT(trace, HasSubstr("трей: окно уничтожено (Ok(()))"));
}

}  // namespace
