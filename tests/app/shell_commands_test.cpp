// The shell's own commands through the dispatcher on the headless shell.

#include "app/command_fixture.hpp"
#include "app/settings_commands.hpp"
#include "app/shell_commands.hpp"

#include "config/config_format.hpp"
#include "config/folders.hpp"
#include "core/path_text.hpp"
#include "devserver/devserver.hpp"
#include "directory/support.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

class ShellCommandsTest : public test::CommandFixture {
protected:
    // Loopback plus the dev server's own port, the address the presets below use.
    std::string reference_address() const { return "127.0.0.1:" + std::to_string(server.port()); }

    devserver::DevServer server{devserver::Options{.root = home.path()}};
};

// The endpoint old.example:7241 is no preset address, so a test can see whether `init` resolved
// it; the settings differ from the defaults in every field but debug.
Config two_accounts(std::vector<Preset> presets) {
    Config c = default_config();
    c.presets = std::move(presets);
    c.host = "old.example";
    c.port = 7241;
    c.accounts = {{"Alpha", "t1", std::nullopt, std::nullopt}, {"Бета", "t2", std::nullopt, std::nullopt}};
    c.current = "Бета";
    c.settings = Settings{3000, " /games ", true, false, true};
    return c;
}

TEST_F(ShellCommandsTest, InitFromTheStarterAnswersWithoutAProbe) {
    // A home whose name is not UTF-8: the default folder is answered with U+FFFD in its place.
    const fs::path odd_home = home.path() / "\xff";
    env.set("HOME", odd_home);
    start(two_accounts({{"Местный", reference_address()}}), /*from_starter=*/true);

    const CommandAnswer answer = call("init");
    ASSERT_TRUE(answer.ok) << answer.value;
    const json expected = {
        {"accounts", {"Alpha", "Бета"}},
        {"current", "Бета"},
        {"defaultDir", path_to_utf8(home.path()) + "/\xEF\xBF\xBD/kestrova"},
        {"defaults", {{"ram", 2048}, {"dir", ""}, {"fullscreen", false}, {"debug", false}, {"redownload", false}}},
        {"settings", {{"ram", 3000}, {"dir", " /games "}, {"fullscreen", true}, {"debug", false}, {"redownload", true}}},
        // No probe: the endpoint is the configured one and no preset has a time.
        {"srv",
         {{"active", "old.example:7241"},
          {"presets", {{{"addr", reference_address()}, {"ms", nullptr}, {"name", "Местный"}}}},
          {"server", "auto"}}},
        {"totalRamMb", platform::total_physical_memory() / (1024 * 1024)},
        {"version", "0.1.0"},
    };
    EXPECT_EQ(answer.value, expected);
    std::vector<std::string> keys;
    // Walking the items pins exactly these eight keys, in this order, with none extra.
    for (const auto& item : answer.value.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"accounts", "current", "defaultDir", "defaults", "settings", "srv",
                                              "totalRamMb", "version"}));
    EXPECT_GT(answer.value["totalRamMb"].get<std::uint64_t>(), 0u);
    // Started from the starter, `init` neither resolves nor saves, so no config file exists yet.
    EXPECT_FALSE(fs::exists(config_file()));  // nothing resolved, nothing saved
}

TEST_F(ShellCommandsTest, InitResolvesTheEndpointFirstAndAnswersWithIt) {
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
    Config config = two_accounts({{"Мёртвый", refused}, {"Живой", reference_address()}});
    // With no current account, `init` answers `current` as JSON null.
    config.current.reset();
    start(config, /*from_starter=*/false);

    const CommandAnswer answer = call("init");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["current"], nullptr);
    const json& srv = answer.value["srv"];
    EXPECT_EQ(srv["active"], reference_address());
    EXPECT_EQ(srv["presets"][0]["ms"], nullptr);
    // The refused preset gets no time; the reference preset is timed and becomes the endpoint,
    // which is saved together with the accounts.
    EXPECT_TRUE(srv["presets"][1]["ms"].is_number_unsigned()) << srv;
    // The new endpoint is stored and saved, with the rest of the record.
    const Config saved = read_config_file(config_file());
    EXPECT_EQ(saved.host, "127.0.0.1");
    EXPECT_EQ(saved.port, server.port());
    EXPECT_EQ(saved.accounts, config.accounts);
    EXPECT_EQ(live().host, "127.0.0.1");
}

TEST_F(ShellCommandsTest, EnterLauncherQuickOpensTheFullWindowAndClosesTheStarter) {
    // Only a "starter" window exists, and the call comes from it.
    start(default_config(), /*from_starter=*/false, {"starter"});
    EXPECT_EQ(call("enter_launcher", {{"quick", true}}, "starter"), CommandAnswer::success(nullptr));
    const auto windows = app->windows();
    // The starter window is closed and "main" is opened with index.html at 1100 by 680; the shared
    // state now records a start from the starter.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows.at("main").page, "index.html");
    EXPECT_EQ(windows.at("main").width, 1100);
    EXPECT_EQ(windows.at("main").height, 680);
    EXPECT_TRUE(state->from_starter);
}

TEST_F(ShellCommandsTest, IsFromStarterReportsATrayReopeningOnce) {
    start(default_config(), /*from_starter=*/false);
    EXPECT_EQ(call("is_from_starter"), CommandAnswer::success(false));
    reopened_from_tray = true;
    // The tray flag answers true once and is cleared by that answer, so the next call is false
    // again.
    EXPECT_EQ(call("is_from_starter"), CommandAnswer::success(true));
    EXPECT_EQ(call("is_from_starter"), CommandAnswer::success(false));

    // Started from the starter: always true, and the tray's flag is left for later.
    start(default_config(), /*from_starter=*/true);
    reopened_from_tray = true;
    // From the starter every answer is true, and the tray flag is left untouched.
    EXPECT_EQ(call("is_from_starter"), CommandAnswer::success(true));
    EXPECT_EQ(call("is_from_starter"), CommandAnswer::success(true));
    EXPECT_TRUE(reopened_from_tray);
    // `enter_launcher` takes the new value even when its window fails ("main" exists here); from
    // then on the flag is consumed again.
    EXPECT_FALSE(call("enter_launcher", {{"quick", false}}, "starter").ok);
    EXPECT_EQ(call("is_from_starter"), CommandAnswer::success(true));
    EXPECT_FALSE(reopened_from_tray);
}

TEST_F(ShellCommandsTest, WindowModeSizesAndCentresTheCallingWindow) {
    start(default_config(), false, {"main", "console"});
    EXPECT_EQ(call("window_mode", {{"splash", true}}), CommandAnswer::success(nullptr));
    auto main = app->windows().at("main");
    // Splash mode is 560 by 340 and full mode is 1100 by 680; `centred` grows by one with each
    // centring, from 2 to 3.
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(560.0, 340.0));
    EXPECT_EQ(main.centred, 2);
    EXPECT_EQ(call("window_mode", {{"splash", false}}), CommandAnswer::success(nullptr));
    main = app->windows().at("main");
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(1100.0, 680.0));
    EXPECT_EQ(main.centred, 3);
    // The console window keeps its width of 300, since only the window that called is resized.
    EXPECT_EQ(app->windows().at("console").width, 300);  // only the calling window

    // A calling window that is gone: the shell's error, nothing centred.
    EXPECT_EQ(call("window_mode", {{"splash", true}}, "starter"), CommandAnswer::failure(no_window_text("starter")));
    // A non-boolean splash is refused in decoding, and neither failure centres anything.
    EXPECT_FALSE(call("window_mode", {{"splash", "yes"}}).ok);
    EXPECT_EQ(app->windows().at("main").centred, 3);
}

TEST_F(ShellCommandsTest, MinimiseAndCloseActOnTheCallingWindowAndIgnoreFailures) {
    start(default_config(), false, {"main", "console"});
    EXPECT_EQ(call("window_minimize", {}, "console"), CommandAnswer::success(nullptr));
    EXPECT_TRUE(app->windows().at("console").minimized);
    EXPECT_FALSE(app->windows().at("main").minimized);
    EXPECT_EQ(call("window_minimize_self"), CommandAnswer::success(nullptr));
    EXPECT_TRUE(app->windows().at("main").minimized);
    // Minimising a window that does not exist still answers success.
    EXPECT_EQ(call("window_minimize", {}, "starter"), CommandAnswer::success(nullptr));

    EXPECT_EQ(call("window_close_self", {}, "console"), CommandAnswer::success(nullptr));
    EXPECT_FALSE(app->windows().contains("console"));
    // Closing a missing window answers success too; only "main" is left.
    EXPECT_EQ(call("window_close_self", {}, "starter"), CommandAnswer::success(nullptr));
    EXPECT_EQ(app->windows().size(), 1u);
}

TEST_F(ShellCommandsTest, WindowCloseAndQuitEndWithCodeZeroAlsoFromTheTray) {
    // Each of the four runs starts afresh; whether the window is hidden in the tray or not, both
    // commands end the app with code 0.
    for (const char* command : {"window_close", "quit"}) {
        for (bool in_tray : {false, true}) {
            start(default_config(), false);
            hidden_in_tray = in_tray;
            EXPECT_EQ(call(command), CommandAnswer::success(nullptr));
            EXPECT_EQ(app->wait_exit(), 0) << command << " " << in_tray;
            // The app ends while "main" is still in its window list.
            EXPECT_TRUE(app->windows().contains("main"));
        }
    }
}

TEST_F(ShellCommandsTest, OpenDirTakesBlanksAsTheDataFolderAndAnyOtherTextAsGiven) {
    Config config = default_config();
    config.settings.dir = "  " + (home.path() / "data").string() + " ";
    start(config, false);

    // Empty text and Unicode blanks (U+3000, U+00A0) all mean the configured data folder, whose
    // own surrounding spaces are trimmed; it is created and opened each time, three opens in all.
    for (const char* blanks : {"", " \t", "\u3000\u00a0"})
        EXPECT_EQ(call("open_dir", {{"dir", blanks}}), CommandAnswer::success(nullptr)) << blanks;
    EXPECT_TRUE(fs::is_directory(home.path() / "data"));
    EXPECT_EQ(desktop().opened_folders(), std::vector<fs::path>(3, home.path() / "data"));

    // Blanks around a path belong to it.
    const std::string spaced = (home.path() / " inner folder ").string() + "  ";
    EXPECT_EQ(call("open_dir", {{"dir", spaced}}), CommandAnswer::success(nullptr));
    EXPECT_TRUE(fs::is_directory(spaced));
    EXPECT_EQ(desktop().opened_folders().back(), fs::path(spaced));

    // The default data folder when the setting is empty.
    state->config.with_lock([&](Config& c) { c.settings.dir = ""; });
    EXPECT_TRUE(call("open_dir", {{"dir", " "}}).ok);
    // With an empty setting the default is the home folder plus kestrova.
    EXPECT_EQ(desktop().opened_folders().back(), home.path() / "kestrova");

    // Only folders are handed to the desktop; its own failure is passed on.
    const auto file = home.write("notes.txt", "x");
    EXPECT_EQ(call("open_dir", {{"dir", file.string()}}), CommandAnswer::failure("Not a directory"));
    desktop().set_open_failure("no handler for folders");
    EXPECT_EQ(call("open_dir", {{"dir", ""}}), CommandAnswer::failure("no handler for folders"));
    // Three blank calls, the spaced path and the default make five; the file and the failed open
    // add nothing.
    EXPECT_EQ(desktop().opened_folders().size(), 5u);
    // A dir that is not text is refused in decoding.
    EXPECT_FALSE(call("open_dir", {{"dir", 5}}).ok);
}

TEST_F(ShellCommandsTest, OpenDirRefusesAFolderTextWithANulAndMakesNothing) {
    using namespace std::string_literals;
    Config config = default_config();
    config.settings.dir = (home.path() / "data").string() + "\0/x"s;
    start(config, false);
    // Blank text falls back to the setting, which also holds a NUL, so both calls are refused and
    // nothing is created or opened.
    for (const std::string& dir : {(home.path() / "o").string() + "\0/../../etc"s, ""s})
        EXPECT_EQ(call("open_dir", {{"dir", dir}}), CommandAnswer::failure(kFolderTextWithNul)) << dir;
    EXPECT_FALSE(fs::exists(home.path() / "o"));
    EXPECT_FALSE(fs::exists(home.path() / "data"));
    EXPECT_TRUE(desktop().opened_folders().empty());
}

TEST_F(ShellCommandsTest, OpenUrlHandsOnlyWebAddressesToTheDesktop) {
    start(default_config(), false);
    const std::vector<std::string> accepted = {"https://", "http://", "https://example.org/rules",
                                               "http://example.org/a b?x=1&y=$(touch z)"};
    const std::vector<std::string> refused = {
        "",          "HTTPS://example.org", "Http://example.org", "ftp://example.org", " https://example.org",
        "https:/x",  "file:///etc/passwd",  "javascript:alert(1)", "/usr/bin/xterm",   "httpx://example.org",
    };
    for (const auto& url : accepted) EXPECT_EQ(call("open_url", {{"url", url}}), CommandAnswer::success(nullptr)) << url;
    for (const auto& url : refused) EXPECT_EQ(call("open_url", {{"url", url}}), CommandAnswer::failure("bad url")) << url;
    // The desktop receives exactly the accepted addresses, in the order they were sent.
    EXPECT_EQ(desktop().opened_addresses(), accepted);

    desktop().set_open_failure("no browser");
    EXPECT_EQ(call("open_url", {{"url", "https://example.org"}}), CommandAnswer::failure("no browser"));
    EXPECT_FALSE(call("open_url", {{"url", nullptr}}).ok);
}

TEST_F(ShellCommandsTest, ConsoleOpenLogsCreatesAndOpensTheLogsFolderAndNeverFails) {
    Config config = default_config();
    config.settings.dir = (home.path() / "data").string();
    start(config, false);
    EXPECT_EQ(call("console_open_logs"), CommandAnswer::success(nullptr));
    // The logs folder is made inside the configured data folder and then opened.
    EXPECT_TRUE(fs::is_directory(home.path() / "data/logs"));
    EXPECT_EQ(desktop().opened_folders(), std::vector<fs::path>{home.path() / "data/logs"});

    desktop().set_open_failure("no handler for folders");
    // A desktop failure is swallowed, and so is a data folder that is a file, where logs cannot be
    // made; neither adds an opened folder.
    EXPECT_EQ(call("console_open_logs"), CommandAnswer::success(nullptr));
    desktop().set_open_failure(std::nullopt);
    state->config.with_lock([&](Config& c) { c.settings.dir = home.write("file", "x").string(); });
    EXPECT_EQ(call("console_open_logs"), CommandAnswer::success(nullptr));
    EXPECT_EQ(desktop().opened_folders().size(), 1u);
}

TEST(ClientFolder, KestrovaInAnyLetterCaseIsKeptElseAppended) {
    // The folder is kept when its last named component is kestrova in any ASCII letter case, even
    // with a trailing slash or "/."; otherwise kestrova is appended, also after "..", a near-miss
    // name or a non-Latin letter.
    const std::pair<fs::path, fs::path> cases[] = {
        {"/home/u/games", "/home/u/games/kestrova"},
        {"/home/u/KESTROVA", "/home/u/KESTROVA"},
        {"/home/u/KeStRoVa", "/home/u/KeStRoVa"},
        {"/home/u/kestrova/", "/home/u/kestrova/"},
        {"/home/u/kestrova/.", "/home/u/kestrova/."},
        {"/home/u/kestrova2", "/home/u/kestrova2/kestrova"},
        {"/home/u/kestrov", "/home/u/kestrov/kestrova"},
        {"/home/u/kestrova.d", "/home/u/kestrova.d/kestrova"},
        {"/home/u/\xd0\xba\x65strova", "/home/u/\xd0\xba\x65strova/kestrova"},  // a Cyrillic first letter
        {"/home/u/kestrova/..", "/home/u/kestrova/../kestrova"},
        {"/", "/kestrova"},
    };
    for (const auto& [picked, expected] : cases) EXPECT_EQ(client_folder_for(picked), expected) << picked;
}

TEST_F(ShellCommandsTest, PickDirAnswersTheFolderItWasGivenOrNull) {
    start(default_config(), false);
    // With nothing picked the answer is null, and the picker was shown with this title.
    EXPECT_EQ(call("pick_dir"), CommandAnswer::success(nullptr));
    EXPECT_EQ(desktop().picker_titles(), std::vector<std::string>{"Папка для клиентов Kestrova"});

    const std::pair<fs::path, std::string> cases[] = {
        {home.path() / "Games", path_to_utf8(home.path() / "Games/kestrova")},
        {home.path() / "Kestrova", path_to_utf8(home.path() / "Kestrova")},
        {"/", "/kestrova"},
        {home.path() / "\xff", path_to_utf8(home.path()) + "/\xEF\xBF\xBD/kestrova"},
    };
    for (const auto& [picked, answer] : cases) {
        desktop().set_picked_folder(picked);
        EXPECT_EQ(call("pick_dir"), CommandAnswer::success(answer)) << picked;
    }
    // It stores and creates nothing.
    EXPECT_FALSE(fs::exists(home.path() / "Games"));
    EXPECT_EQ(live(), default_config());
}

}  // namespace
}  // namespace kv
