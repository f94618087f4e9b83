// The launch pipeline against the reference launcher server, with a stand-in game: the served
// "java" is a script that runs the test helper with the arguments of the client folder's
// "fake-game.args" (one per line) followed by the launcher's own, so a test chooses what the game
// does and can have it echo its command line, environment and folder.

#include "account/scoped_key_folder.hpp"
#include "core/text.hpp"
#include "devserver/devserver.hpp"
#include "gamelog/console.hpp"
#include "launch/argument_file.hpp"
#include "launch/command_forms.hpp"
#include "launch/run_launch.hpp"
#include "shell/headless_app.hpp"
#include "support/env_guard.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "update/zip_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::json;
using kv::test::eventually;
using kv::test::read_file;
using testing::HasSubstr;
using testing::Not;

// The tests check that this exact text never appears in the launch log or the console.
constexpr const char* kToken = "tok-8c1f";
// How long the games that keep running wait for a window that never comes.
constexpr auto kNoWindowLimit = 600ms;

class RunLaunchTest : public ::testing::Test {
protected:
    kv::test::ScopedKeyFolder folders;
    // Restores the environment changed by SetUp and by the locale test.
    kv::test::EnvGuard env;
    // The reference server's file root.
    fs::path root = folders.root() / "root";
    // The launcher's settings folder (settings.dir); its logs and downloads live below it.
    fs::path data = folders.root() / "data";
    fs::path updates = data / "updates";
    std::unique_ptr<kv::devserver::DevServer> server;
    kv::HeadlessApp app{kv::ShellSetup{}};
    std::mutex tray_mutex;
    // The tray callbacks run on the app's thread, hence the mutex.
    std::vector<std::string> tray;  // "move TITLE" and "restore", in order

    void SetUp() override {
        // Temporary files, including the natives mirror, land in the test's own folder.
        env.set("TMPDIR", folders.root() / "tmp");
        fs::create_directories(folders.root() / "tmp");
        // set -f keeps the unquoted $(cat …) from globbing, so each whitespace-separated word of
        // fake-game.args becomes one argument, in front of the launcher's own; the file is read
        // from the working directory, which the launch sets to the client folder.
        serve("java/bin/java", "#!/bin/sh\nset -f\nexec '" KV_TEST_CHILD "' $(cat fake-game.args) \"$@\"\n");
        // Declares the served Java as version 8.
        serve("java/release", "JAVA_VERSION=\"8\"");
        // The asset index for profile version "1.0".
        serve("asset1.0/indexes/1.0.json", "{}");
        serve("Client/minecraft.jar", "jar");
        // Started after the files exist, so the whole tree is served from the first request.
        server = std::make_unique<kv::devserver::DevServer>(kv::devserver::Options{.root = root});
        // The console window's size is checked when the debug setting recreates it.
        app.build_window({"main", "index.html", 1100, 680});
        app.build_window({"console", "console.html", 920, 560});
        kv::console_lines().clear();
    }
    void TearDown() override { kv::console_lines().clear(); }

    void serve(const std::string& path, std::string_view content) { kv::test::write_file(root / path, content); }

    // What the stand-in game of the client does.
    void game_does(const std::vector<std::string>& args, const std::string& client = "Client") {
        std::string text;
        for (const auto& a : args) text += a + "\n";
        kv::test::write_file(updates / client / "fake-game.args", text);
    }

    // A minimal play: folder "Client", asset version "1.0", Java folder "java". Each call makes a
    // new control, so a cancel never carries over to the next launch.
    kv::LaunchInputs inputs() {
        kv::LaunchInputs in;
        in.server_key = "srv";
        in.account = "demo";
        in.token = kToken;
        in.endpoint = server->endpoint();
        in.config = kv::default_config();
        in.config.settings.dir = data.string();
        in.config.host = "127.0.0.1";
        in.config.port = server->port();
        in.profile.name = "Client";
        in.profile.version = "1.0";
        in.profile.main_class = "demo.Main";
        in.profile.java_path64 = "java";
        in.control = std::make_shared<kv::PlayControl>();
        return in;
    }

    // Pauses are zero and retries take milliseconds, so failures and cancels finish quickly.
    kv::LaunchOptions options() {
        kv::LaunchOptions o;
        // A stand-in game that ends by itself ends the wait as it ends, however slow the machine; the
        // games that keep running to show a window that never comes use kNoWindowLimit.
        o.timings.window = {.limit = 60s, .pass = 50ms};
        o.timings.tray_pause = 0ms;
        o.timings.game_exit_pause = 0ms;
        o.timings.transfers.request_spacing = 1ms;
        o.timings.transfers.first_retry_pause = 1ms;
        o.timings.transfers.longest_retry_pause = 2ms;
        o.tray.move_to_tray = [this](kv::AppHandle&, std::string title) { note("move " + title); };
        o.tray.restore_from_tray = [this](kv::AppHandle&) { note("restore"); };
        return o;
    }

    void note(std::string text) {
        std::lock_guard lock(tray_mutex);
        tray.push_back(std::move(text));
    }
    std::vector<std::string> tray_calls() {
        // sync first, so tray calls queued on the app's thread are recorded before the read.
        app.sync();
        std::lock_guard lock(tray_mutex);
        return tray;
    }

    std::future<void> start(kv::LaunchInputs in, kv::LaunchOptions o) {
        // co_spawn with use_future rethrows the launch's exception from get().
        return boost::asio::co_spawn(app.runtime().executor(), kv::run_launch(app, std::move(in), std::move(o)),
                                     boost::asio::use_future);
    }
    // "" on success, else the error the page would see.
    std::string launch(kv::LaunchInputs in, kv::LaunchOptions o) {
        auto done = start(std::move(in), std::move(o));
        // The 60 s cap yields "no end" instead of hanging; a failure becomes the text the page
        // would show.
        if (done.wait_for(60s) != std::future_status::ready) return "no end";
        try {
            done.get();
        } catch (const std::exception& e) {
            return kv::error_text(e);
        }
        return "";
    }

    // The log is named after the server key "srv".
    fs::path log_path() { return data / "logs" / "srv-launch.log"; }
    std::string trace_log() { return read_file(data / "logs" / "launcher-trace.log"); }

    std::vector<kv::RecordedEvent> events(std::string_view name) {
        // sync first, so events emitted on the app's thread are included.
        app.sync();
        std::vector<kv::RecordedEvent> found;
        for (const auto& e : app.events())
            if (e.name == name) found.push_back(e);
        return found;
    }
    bool game_exited() { return !events("game-exit").empty(); }

    // The echo of the stand-in game, once the readers have written it to the launch log.
    json echoed() {
        std::string line;
        EXPECT_TRUE(eventually([&] {
            const std::string log = read_file(log_path());
            const auto at = log.find("{\"args\"");
            if (at == std::string::npos) return false;
            const auto end = log.find('\n', at);
            if (end == std::string::npos) return false;
            line = log.substr(at, end - at);
            return true;
        }));
        return json::parse(line);
    }
};

bool has(const json& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(RunLaunchTest, TheGameGetsItsCommandLineEnvironmentAndFolderAndNeverSeesTheTokenLogged) {
    // A launcher started without any locale, and with Java options of the user's own.
    env.unset("LANG");
    env.unset("LC_ALL");
    env.unset("LC_CTYPE");
    // Set to check that the game's environment drops it.
    env.set("JAVA_TOOL_OPTIONS", "-javaagent:spy.jar");
    for (const bool with_endpoint : {true, false}) {
        SCOPED_TRACE(with_endpoint);
        app.sync();
        // Only this iteration's events are checked further down.
        const auto events_before = app.events().size();
        game_does({"--echo"});
        auto o = options();
        // With no refresh listener there is no refresh property, so the command line starts with
        // -Xms.
        if (!with_endpoint) o.open_refresh = [](auto&&...) { return std::optional<kv::RefreshListener>(); };
        // The echo ends the game at once.
        EXPECT_EQ(launch(inputs(), o), "игра закрылась сразу после запуска. Лог: " + log_path().string());

        const json echo = echoed();
        const std::string log = read_file(log_path());
        const std::string first_line = log.substr(0, log.find('\n'));
        const std::string java = (updates / "java/bin/java").string();
        // The launch log's first line is the command line.
        EXPECT_THAT(first_line, testing::StartsWith(java + (with_endpoint ? " -Dkestrova.refresh=" : " -Xms")));
        EXPECT_THAT(first_line, HasSubstr(" --session <token> --username demo "));
        // An empty line separates the command line from the game's output.
        EXPECT_THAT(log.substr(first_line.size(), 2), "\n\n");
        EXPECT_THAT(log, Not(HasSubstr(kToken)));  // nor in the game's own output
        // The echo as read back from the log shows the token masked as well.
        EXPECT_TRUE(has(echo["args"], "<token>"));
        // The word between the Java path and the next space is the launcher's first argument.
        const std::string refresh_argument = first_line.substr(java.size() + 1, first_line.find(' ', java.size() + 1) - java.size() - 1);
        EXPECT_EQ(echo["args"][0], "--echo");
        // Index 0 comes from fake-game.args, so index 1 is the first argument the launcher passed.
        EXPECT_EQ(echo["args"][1], refresh_argument);  // the launcher's first argument

        EXPECT_EQ(echo["cwd"], (updates / "Client").string());
        bool secret = false, tool_options = false, locale = false;
        for (const std::string entry : echo["env"]) {
            // "KV_REFRESH_SECRET=" is 18 characters and is followed by 64 more.
            secret |= entry.starts_with("KV_REFRESH_SECRET=") && entry.size() == 18 + 64;
            tool_options |= entry.starts_with("JAVA_TOOL_OPTIONS=");
            // With no locale inherited, the game gets LC_ALL=C.UTF-8.
            locale |= entry == "LC_ALL=C.UTF-8";
        }
        EXPECT_EQ(secret, with_endpoint);
        EXPECT_FALSE(tool_options);
        EXPECT_TRUE(locale);
        // Downloads carry no mode: the launch made the Java executable runnable.
        EXPECT_EQ(fs::status(updates / "java/bin/java").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

        // The in-app console also gets the game's echo with the token masked.
        const auto console = kv::console_lines().snapshot();
        EXPECT_TRUE(std::any_of(console.begin(), console.end(), [](const kv::ConsoleLine& l) {
            return l.t.starts_with("{\"args\"") && l.t.find("<token>") != std::string::npos &&
                   l.t.find(kToken) == std::string::npos;
        }));
        const auto all = app.events();
        const std::vector<kv::RecordedEvent> mine(all.begin() + static_cast<long>(events_before), all.end());
        EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](const kv::RecordedEvent& e) {
            // The start event: progress 95, with the version, 2 GB of RAM and a 0 MB client in its
            // info line.
            return e == kv::RecordedEvent{std::nullopt, "launch",
                                          json{{"file", ""}, {"inf", "Minecraft 1.0 · ОЗУ 2 ГБ · клиент 0 МБ"},
                                               {"p", 95.0}, {"srv", "srv"}, {"st", "start"}, {"txt", "Запуск игры…"}}};
        }));
        EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](const kv::RecordedEvent& e) {
            return e == kv::RecordedEvent{"console", "log-reset", json{{"title", "Client"}}};
        }));
        // A game that ended during the wait never reaches the "run" stage.
        EXPECT_TRUE(std::none_of(mine.begin(), mine.end(),
                                 [](const kv::RecordedEvent& e) { return e.name == "launch" && e.payload["st"] == "run"; }));
    }
    // The game never stayed running, so it was never moved to the tray.
    EXPECT_TRUE(tray_calls().empty());
    EXPECT_THAT(trace_log(), HasSubstr("Java запущена, ждём окно игры"));
}

TEST_F(RunLaunchTest, NoWindowInTimeStillRunsAndACancelAfterTheDownloadsChangesNothing) {
    // The game outlives the 600 ms window wait and then exits with code 0.
    game_does({"--sleep=1500", "--exit=0"});
    auto in = inputs();
    const auto control = in.control;
    auto o = options();
    o.timings.window.limit = kNoWindowLimit;
    // The cancel flag is set as the start stage begins, after the downloads, and the launch still
    // succeeds.
    app.set_event_sink([control](const kv::RecordedEvent& e) {
        if (e.name == "launch" && e.payload["st"] == "start") control->cancelled = true;
    });
    EXPECT_EQ(launch(std::move(in), o), "");
    EXPECT_TRUE(control->cancelled);
    const auto launches = events("launch");
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches.back().payload, (json{{"file", ""}, {"inf", "Приятной игры!"}, {"p", 100.0}, {"srv", "srv"},
                                             {"st", "run"}, {"txt", "Игра запущена"}}));
    // With a 50 ms pass the wait reports "Ожидание окна игры" at least twice.
    EXPECT_GE(std::count_if(launches.begin(), launches.end(),
                            [](const auto& e) { return e.payload["inf"] == "Ожидание окна игры"; }),
              2);
    // With no window found, the launcher goes to the tray under the client's title.
    EXPECT_EQ(tray_calls(), std::vector<std::string>{"move Client"});
    const std::string trace = trace_log();
    EXPECT_THAT(trace, HasSubstr("окно игры не найдено за 90 с"));
    EXPECT_THAT(trace, HasSubstr("убираем в трей"));

    // The exit event arrives later, once the game ends after its sleep, and only then is the tray
    // restored.
    ASSERT_TRUE(eventually([&] { return game_exited(); }));
    EXPECT_EQ(events("game-exit").back().payload, (json{{"code", 0}, {"srv", "srv"}}));
    EXPECT_EQ(tray_calls(), (std::vector<std::string>{"move Client", "restore"}));
}

TEST_F(RunLaunchTest, AGameThatEndsDuringTheWaitOrCannotStartFailsThePlayAndTakesItsArgumentFileAlong) {
    // The module-based form with a command line long enough for the argument file.
    for (int i = 0; i < 80; ++i)
        serve("Client/libraries/org/example/" + std::string(60, 'l') + "/library-" + std::to_string(i) + ".jar", "j");
    auto in = inputs();
    // The bootstrap main class selects the module-based command form.
    in.profile.main_class = std::string(kv::kBootstrapLauncherClass);
    const fs::path args_file = updates / "Client" / "launch-args.txt";

    // A game that keeps running: the file is there while it runs, and goes with its end.
    game_does({"--sleep=1200", "--exit=0"});
    auto keeps_running = options();
    keeps_running.timings.window.limit = kNoWindowLimit;
    EXPECT_EQ(launch(in, keeps_running), "");
    ASSERT_TRUE(fs::exists(args_file));
    // Only the owner may read or write it: the file holds the token in plain text.
    EXPECT_EQ(fs::status(args_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string written = read_file(args_file);
    // One quoted argument per line, the token unmasked.
    EXPECT_THAT(written, HasSubstr("\"--accessToken\"\n\"" + std::string(kToken) + "\""));
    EXPECT_GT(written.size(), kv::kArgumentFileThreshold);
    // The log keeps the whole command line, token masked.
    const std::string first_line = read_file(log_path()).substr(0, read_file(log_path()).find('\n'));
    EXPECT_THAT(first_line, HasSubstr("--accessToken <token>"));
    EXPECT_THAT(first_line, HasSubstr("library-79.jar"));
    ASSERT_TRUE(eventually([&] { return game_exited(); }));
    // The file goes once the game has exited.
    EXPECT_FALSE(fs::exists(args_file));

    const struct {
        std::string code;
        std::string text;
    } ends[] = {
        {"1", "игра завершилась сразу после запуска (код 1). Лог: "},
        {"0", "игра закрылась сразу после запуска. Лог: "},
    };
    for (const auto& end : ends) {
        game_does({"--echo"});  // the game is started with the file alone
        // The echo itself exits with code 0, so this expects the code-0 text whatever the case.
        EXPECT_EQ(launch(in, options()), ends[1].text + log_path().string());
        // The game gets only "@" and the file's path as its last argument.
        EXPECT_EQ(echoed()["args"].back(), "@" + args_file.string());
        EXPECT_FALSE(fs::exists(args_file));

        game_does({"--exit=" + end.code});
        // Code 1 names the exit code; code 0 reads as "closed" instead.
        EXPECT_EQ(launch(in, options()), end.text + log_path().string());
        EXPECT_FALSE(fs::exists(args_file));
    }

    // A game that cannot be started at all: the file goes at once.
    serve("badjava/bin/java", "#!/nonexistent/interpreter\n");
    in.profile.java_path64 = "badjava";
    EXPECT_THAT(launch(in, options()),
                testing::StartsWith("не удалось запустить " + (updates / "badjava/bin/java").string() + ": "));
    // The command line was logged before the start was tried.
    EXPECT_THAT(read_file(log_path()), HasSubstr("--accessToken <token>"));  // it got as far as the start
    EXPECT_FALSE(fs::exists(args_file));
}

TEST_F(RunLaunchTest, WhatIsMissingIsNamed) {
    // A release file but no bin/java in it.
    serve("nojava/release", "JAVA_VERSION=\"8\"");
    serve("badjava/bin/java", "#!/nonexistent/interpreter\n");
    // A client folder with files but no jar.
    serve("Empty/options.txt", "");
    // An empty or slash-only javaPath64 counts as unset; "Missing" does not exist on the server,
    // so its file list fails to download.
    const struct {
        std::string java_path;
        std::string client;
        std::string error;  // the beginning of the page's text
    } cases[] = {
        {"", "Client", "для сервера не указана Java (javaPath64)"},
        {"//", "Client", "для сервера не указана Java (javaPath64)"},
        {"nojava", "Client", "не найдена Java в " + (updates / "nojava").string()},
        {"java", "Empty", "в клиенте нет jar-файлов (" + (updates / "Empty").string() + ")"},
        {"java", "Missing", "загрузка клиента: список файлов «Missing»: "},
        {"badjava", "Client", "не удалось запустить " + (updates / "badjava/bin/java").string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto in = inputs();
        in.profile.java_path64 = c.java_path;
        in.profile.name = c.client;
        EXPECT_THAT(launch(std::move(in), options()), testing::StartsWith(c.error));
    }
    // No case got as far as a running game.
    EXPECT_TRUE(tray_calls().empty());
}

TEST_F(RunLaunchTest, TheSettingsArchiveReplacesTheSettingsWhenItIsNewOrTheyAreGone) {
    // The settings archive unpacks into the client's config folder.
    kv::test::write_zip(root / "Client/config.zip", {{"config/server.cfg", "from the server"}});
    // Left over from before, to check that a new archive replaces the whole folder.
    kv::test::write_file(updates / "Client/config/old.cfg", "left from before");
    game_does({"--exit=0"});
    const fs::path settings = updates / "Client/config";

    // The archive was downloaded in this play, so the folder is replaced.
    launch(inputs(), options());  // downloaded in this play: unpacked over a fresh folder
    EXPECT_EQ(read_file(settings / "server.cfg"), "from the server");
    EXPECT_FALSE(fs::exists(settings / "old.cfg"));

    kv::test::write_file(settings / "server.cfg", "changed by the player");
    // Nothing new to download and the folder is present, so the player's change stays.
    launch(inputs(), options());  // current and present: left alone
    EXPECT_EQ(read_file(settings / "server.cfg"), "changed by the player");

    fs::remove_all(settings);
    launch(inputs(), options());  // gone: unpacked again
    EXPECT_EQ(read_file(settings / "server.cfg"), "from the server");
}

TEST_F(RunLaunchTest, TheDebugSettingBringsTheConsoleForwardOrMakesIt) {
    game_does({"--exit=0"});
    auto in = inputs();
    in.config.settings.debug = true;
    // The console exists but is minimized and hidden.
    app.minimize("console");
    app.hide("console");
    launch(in, options());
    auto windows = app.windows();
    // The existing console is shown and focused; no window is added.
    EXPECT_EQ(windows.size(), 2u);
    EXPECT_TRUE(windows["console"].visible);
    EXPECT_FALSE(windows["console"].minimized);
    EXPECT_TRUE(windows["console"].focused);

    app.destroy("console");
    launch(in, options());
    windows = app.windows();
    ASSERT_TRUE(windows.contains("console"));
    // Recreated with the page and size it was first built with.
    EXPECT_EQ(windows["console"].page, "console.html");
    EXPECT_EQ(windows["console"].width, 920);
    EXPECT_EQ(windows["console"].height, 560);

    app.destroy("console");
    in.config.settings.debug = false;
    launch(in, options());
    // Without the debug setting no console is created.
    EXPECT_FALSE(app.windows().contains("console"));
}

TEST_F(RunLaunchTest, ACancelDuringEachUpdateStageEndsTheLaunch) {
    const struct {
        const char* stage;
        kv::devserver::Fault fault;
        // The list stage hangs through a tagged request, every other stage through one file; each
        // delay is 20 s.
        std::string folder;  // the progress names a file of it while the stage fetches; empty: a list
    } cases[] = {
        {"list", {.tag = 2u, .delay = 20s}, ""},
        {"java", {.path = std::string("java/bin/java"), .delay = 20s}, "java/"},
        {"assets", {.path = std::string("asset1.0/indexes/1.0.json"), .delay = 20s}, "asset1.0/"},
        {"client", {.path = std::string("Client/minecraft.jar"), .delay = 20s}, "Client/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        // Each stage must download again, so the hung request is reached.
        fs::remove_all(updates);
        server->set_faults({c.fault});
        const auto requests_before = server->requests();
        auto in = inputs();
        const auto control = in.control;
        auto done = start(std::move(in), options());
        // Waits until the chosen stage is fetching: for the list, any new request; otherwise a
        // progress event naming a file in its folder.
        ASSERT_TRUE(eventually([&] {
            if (c.folder.empty()) return server->requests() > requests_before;
            for (const auto& e : events("launch"))
                if (e.payload["file"].get<std::string>().starts_with(c.folder)) return true;
            return false;
        }));
        control->cancelled = true;
        // 3 s is far below the 20 s delay, so the launch ended on the cancel.
        ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
        std::string error;
        try {
            done.get();
        } catch (const std::exception& e) {
            error = kv::error_text(e);
        }
        // The cancel may come back bare or behind a stage's context.
        EXPECT_TRUE(error == "CANCELLED" || error.ends_with(": CANCELLED")) << error;
        // The progress task went with the downloads.
        const auto progress = events("launch").size();
        // No progress events arrive after the end: the progress task has stopped.
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(events("launch").size(), progress);
        // Cleared so the next case starts with an unhindered server.
        server->set_faults({});
    }
    EXPECT_TRUE(tray_calls().empty());
}

boost::asio::awaitable<void> progress_that_ends(bool fails) {
    if (fails) throw std::runtime_error("progress broke");
    co_return;
}

// Only the downloads' own end lets the launch go on: a progress task that ends first has had
// them cancelled midway.
TEST_F(RunLaunchTest, AProgressTaskThatEndsFirstStopsTheLaunch) {
    game_does({"--exit=0"});
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        // Removing data makes each pass download again, so the progress task ends before the
        // downloads.
        fs::remove_all(data);
        auto o = options();
        o.progress = [fails](kv::AppHandle&, std::string, auto, auto) { return progress_that_ends(fails); };
        // Ending normally and throwing give the same result.
        EXPECT_EQ(launch(inputs(), o), kv::kProgressEndedFirst);
        // No launch log means no game was started.
        EXPECT_FALSE(fs::exists(log_path()));  // no game was started
    }
    EXPECT_TRUE(tray_calls().empty());
}

TEST_F(RunLaunchTest, AClientFolderOutsideAsciiGetsItsNativesFromAnAsciiMirror) {
    // A client folder with a non-ASCII name, with a native library in it.
    serve("Клиент/minecraft.jar", "jar");
    serve("Клиент/natives/liblwjgl.so", "native");
    auto in = inputs();
    in.profile.name = "Клиент";
    game_does({"--echo"}, "Клиент");
    EXPECT_THAT(launch(std::move(in), options()), HasSubstr("игра закрылась сразу после запуска"));
    // The mirror is named with six underscores, one for each letter of the six-letter name.
    const fs::path mirror = folders.root() / "tmp" / "kestrova-natives" / "______";
    EXPECT_TRUE(has(echoed()["args"], "-Djava.library.path=" + mirror.string()));
    // The native library was copied into the mirror.
    EXPECT_EQ(read_file(mirror / "liblwjgl.so"), "native");
}

}  // namespace
