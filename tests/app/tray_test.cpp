// The tray on the headless shell: the icon, the flags, the window and the process's exit.

#include "app/app_state.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "gamelog/trace.hpp"

#include "shell/headless_app.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;
using Kind = TrayIconEvent::Kind;

const std::string kIconPng = "\x89PNG\r\n\x1a\n-icon";

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        hidden_in_tray = false;
        reopened_from_tray = false;
        ASSERT_TRUE(trace_slot().open(dir_ / "launcher-trace.log"));
    }
    void TearDown() override {
        trace_slot().open(dir_ / "closed");  // releases the test's file before it goes
        hidden_in_tray = false;
        reopened_from_tray = false;
    }

    // The launcher as the launch finds it: "main" open, plus the given windows; the real
    // run-event handler decides about exits.
    std::unique_ptr<HeadlessApp> launcher(std::vector<std::string> more = {}, bool with_icon = true) {
        ShellSetup s;
        if (with_icon) s.context.default_icon_png = kIconPng;
        s.setup = [more](AppHandle& app) {
            build_window(app, "main", "index.html", kMainWidth, kMainHeight);
            for (const auto& label : more) build_window(app, label, label + ".html", 100, 100);
        };
        s.on_run_event = run_event_handler;
        return std::make_unique<HeadlessApp>(std::move(s));
    }

    static void move(HeadlessApp& app, std::string title) {
        app.run_on_main([&] { move_to_tray(app, std::move(title)); });
    }

    // Waits for the condition that a task on the run time brings about.
    template <class F>
    static bool eventually(F f) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (f()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return f();
    }

    static std::optional<std::string> tooltip(HeadlessApp& app) {
        const auto icons = app.tray_icons();
        auto it = icons.find(kTrayIconId);
        if (it == icons.end()) return std::nullopt;
        return it->second.tooltip;
    }

    std::vector<std::string> trace_lines() const {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(dir_ / "launcher-trace.log"));
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(" мс  ") + 7));
        return out;
    }

    test::TempFolder dir_;
};

TEST_F(Tray, MoveBuildsTheIconMarksTheFlagAndDestroysMainWithoutEndingTheProcess) {
    for (bool with_icon : {true, false}) {
        ASSERT_TRUE(trace_slot().open(dir_ / "launcher-trace.log"));
        hidden_in_tray = false;
        auto app = launcher({}, with_icon);
        move(*app, "Сервер «Север»");

        const auto icons = app->tray_icons();
        ASSERT_EQ(icons.size(), 1u);
        const TrayIconSpec& icon = icons.at("kestrova-tray");
        EXPECT_EQ(icon.id, "kestrova-tray");
        EXPECT_EQ(icon.tooltip, "Kestrova \u2014 Сервер «Север»");
        const std::vector<TrayMenuEntry> menu{TrayMenuEntry::item("open", "Открыть лаунчер"),
                                              TrayMenuEntry::separator_line(),
                                              TrayMenuEntry::item("quit", "Выйти из лаунчера")};
        EXPECT_EQ(icon.menu, menu);
        // The application's default window icon, or no image of its own.
        EXPECT_EQ(icon.icon_png, with_icon ? std::optional(kIconPng) : std::nullopt);

        EXPECT_TRUE(hidden_in_tray);
        EXPECT_TRUE(app->windows().empty());
        EXPECT_EQ(trace_lines(), (std::vector<std::string>{"трей: главный поток начал", "трей: окно уничтожено (Ok(()))"}));
        // The exit request for the last window was refused: the loop still answers.
        EXPECT_NO_THROW(app->sync());
        EXPECT_FALSE(reopened_from_tray);
    }
}

TEST_F(Tray, AnExistingIconIsKeptUnchangedAndWithoutMainNothingIsDestroyed) {
    auto app = launcher({"console"});
    move(*app, "Первый");
    // The icon survives, say, a window made by hand and a second game.
    build_window(*app, "main", "index.html", kMainWidth, kMainHeight);
    move(*app, "Второй");
    EXPECT_EQ(tooltip(*app), "Kestrova \u2014 Первый");
    EXPECT_EQ(app->windows().count("main"), 0u);
    EXPECT_TRUE(hidden_in_tray);

    // No "main" at all: the flag is set and no destroy line is written.
    move(*app, "Третий");
    const auto lines = trace_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "трей: главный поток начал"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "трей: окно уничтожено (Ok(()))"), 2);

    // Closing the console, the last window, while in the tray: the process stays.
    app->close("console");
    EXPECT_NO_THROW(app->sync());
    EXPECT_TRUE(app->windows().empty());
}

TEST_F(Tray, IconThatCannotBeMadeOnlyMinimisesMainAndClosingMainThenEndsTheProcess) {
    auto app = launcher();
    app->set_fault("create_tray_icon", "нет области уведомлений");
    testing::internal::CaptureStderr();
    move(*app, "Сервер");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tray] нет области уведомлений\n");
    EXPECT_EQ(trace_lines(), (std::vector<std::string>{"трей: главный поток начал", "трей: ошибка нет области уведомлений"}));
    EXPECT_FALSE(hidden_in_tray);
    EXPECT_TRUE(app->tray_icons().empty());
    ASSERT_TRUE(app->windows().contains("main"));
    EXPECT_TRUE(app->windows().at("main").minimized);

    // The game ends: "main" is shown, unminimised and focused; nothing is re-created.
    app->set_fault("show", "показ не удался");  // failures along the way change nothing
    restore_from_tray(*app);
    const HeadlessWindow main = app->windows().at("main");
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
    EXPECT_FALSE(reopened_from_tray);
    EXPECT_FALSE(hidden_in_tray);

    // Out of the tray, the last window going ends the process normally.
    app->close("main");
    EXPECT_EQ(app->wait_exit(), 0);
}

// A new icon shows once a notification area takes it in: "main" stays until then, and where
// none does, the launcher stays out of the tray with "main" minimised.
TEST_F(Tray, MainGoesOnlyOnceTheIconShowsAndStaysMinimisedWhereNothingShowsIt) {
    const std::string kNotShown = "трей: значок не показан (нет области уведомлений); окно свёрнуто, а не уничтожено";
    {  // Shown a moment later.
        ASSERT_TRUE(trace_slot().open(dir_ / "launcher-trace.log"));
        auto app = launcher();
        app->set_tray_area(false);
        app->run_on_main([&] { move_to_tray(*app, "Сервер", 10s); });
        EXPECT_TRUE(app->windows().contains("main"));
        EXPECT_FALSE(hidden_in_tray);
        app->set_tray_area(true);
        EXPECT_TRUE(eventually([&] { return app->windows().empty(); }));
        EXPECT_TRUE(hidden_in_tray);
        EXPECT_EQ(trace_lines(), (std::vector<std::string>{"трей: главный поток начал", "трей: окно уничтожено (Ok(()))"}));
    }
    {  // Never shown: minimised, and closing it then ends the process.
        ASSERT_TRUE(trace_slot().open(dir_ / "launcher-trace.log"));
        hidden_in_tray = false;
        auto app = launcher();
        app->set_tray_area(false);
        app->run_on_main([&] { move_to_tray(*app, "Сервер", 100ms); });
        EXPECT_TRUE(eventually([&] { return trace_lines().size() == 2; }));
        EXPECT_EQ(trace_lines(), (std::vector<std::string>{"трей: главный поток начал", kNotShown}));
        EXPECT_TRUE(app->windows().at("main").minimized);
        EXPECT_TRUE(app->tray_icons().contains("kestrova-tray"));
        EXPECT_FALSE(hidden_in_tray);
        app->close("main");
        EXPECT_EQ(app->wait_exit(), 0);
    }
    {  // The game ended before anything showed the icon: the window is back, and stays.
        ASSERT_TRUE(trace_slot().open(dir_ / "launcher-trace.log"));
        auto app = launcher();
        app->set_tray_area(false);
        app->run_on_main([&] { move_to_tray(*app, "Сервер", 100ms); });
        restore_from_tray(*app);
        std::this_thread::sleep_for(300ms);
        app->sync();
        EXPECT_TRUE(app->windows().contains("main"));
        EXPECT_FALSE(app->windows().at("main").minimized);
        EXPECT_FALSE(hidden_in_tray);
        EXPECT_EQ(trace_lines(), (std::vector<std::string>{"трей: главный поток начал"}));
    }
}

TEST_F(Tray, DestroyFailureIsTracedAndTheFlagStaysSet) {
    auto app = launcher();
    app->set_fault("destroy", "занято\nвторая строка");
    move(*app, "Сервер");
    EXPECT_TRUE(hidden_in_tray);
    EXPECT_TRUE(app->windows().contains("main"));
    EXPECT_EQ(trace_lines().back(), R"(трей: окно уничтожено (Err("занято\nвторая строка")))");
}

TEST_F(Tray, LeftClickReleaseRecreatesMainQuicklyAndTheNextGameBuildsANewIcon) {
    auto app = launcher();
    move(*app, "Первый");
    app->fire_tray_icon_event("kestrova-tray", {Kind::click, MouseButton::left, ButtonState::up, 10, 10});
    ASSERT_TRUE(eventually([&] { return app->windows().contains("main"); }));
    EXPECT_TRUE(app->tray_icons().empty());
    const HeadlessWindow main = app->windows().at("main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.width, 1100);
    EXPECT_EQ(main.height, 680);
    EXPECT_TRUE(reopened_from_tray);
    EXPECT_TRUE(eventually([] { return !hidden_in_tray; }));

    move(*app, "Второй");
    EXPECT_EQ(tooltip(*app), "Kestrova \u2014 Второй");
    EXPECT_TRUE(app->windows().empty());
}

TEST_F(Tray, EveryOtherIconEventAndUnknownMenuIdsDoNothing) {
    auto app = launcher();
    move(*app, "Сервер");
    using B = MouseButton;
    using S = ButtonState;
    const TrayIconEvent ignored[] = {
        {Kind::click, B::left, S::down},    {Kind::click, B::right, S::up},   {Kind::click, B::right, S::down},
        {Kind::click, B::middle, S::up},    {Kind::click, B::other, S::up},   {Kind::double_click, B::left, S::down},
        {Kind::double_click, B::left, S::up}, {Kind::enter}, {Kind::move}, {Kind::leave},
    };
    for (const auto& ev : ignored) app->fire_tray_icon_event("kestrova-tray", ev);
    for (const char* id : {"", "Open", "open ", "settings"}) app->fire_tray_menu_event("kestrova-tray", id);
    app->sync();
    // The icon goes synchronously with a restore, so its presence shows none happened.
    EXPECT_EQ(tooltip(*app), "Kestrova \u2014 Сервер");
    EXPECT_TRUE(app->windows().empty());
    EXPECT_TRUE(hidden_in_tray);
}

TEST_F(Tray, OpenFromTheMenuThenTheGameEndsOnlyShowsTheWindowAgain) {
    auto app = launcher();
    move(*app, "Сервер");
    app->fire_tray_menu_event("kestrova-tray", "open");
    ASSERT_TRUE(eventually([&] { return app->windows().contains("main"); }));
    EXPECT_TRUE(eventually([] { return !hidden_in_tray; }));
    reopened_from_tray = false;  // the page has asked
    app->minimize("main");

    // The game watch, from a worker thread.
    std::thread([&] { restore_from_tray(*app); }).join();
    EXPECT_FALSE(app->windows().at("main").minimized);
    EXPECT_TRUE(app->windows().at("main").focused);
    EXPECT_EQ(app->windows().size(), 1u);
    EXPECT_FALSE(reopened_from_tray);
    EXPECT_TRUE(app->tray_icons().empty());
}

TEST_F(Tray, QuitFromTheMenuEndsTheProcessWithCodeZeroWhileInTheTray) {
    auto app = launcher();
    move(*app, "Сервер");
    ASSERT_TRUE(hidden_in_tray);
    app->fire_tray_menu_event("kestrova-tray", "quit");
    EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(Tray, WindowThatCannotBeRecreatedPutsTheIconBackAndTheUserCanRetryOrQuit) {
    auto app = launcher({"console"});
    move(*app, "Сервер");
    app->set_fault("build_window", "окно не создано");
    testing::internal::CaptureStderr();
    app->fire_tray_icon_event("kestrova-tray", {Kind::click, MouseButton::left, ButtonState::up});
    // The icon goes, and comes back as it was once the attempt has failed.
    ASSERT_TRUE(eventually([&] { return reopened_from_tray && tooltip(*app).has_value(); }));
    app->sync();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tray] окно не создано\n");
    EXPECT_EQ(tooltip(*app), "Kestrova \u2014 Сервер");
    EXPECT_EQ(app->tray_icons().at("kestrova-tray").menu.size(), 3u);
    EXPECT_TRUE(hidden_in_tray);
    EXPECT_FALSE(app->windows().contains("main"));
    // Still in the tray: closing the console, the last window, does not end the process.
    app->close("console");
    EXPECT_NO_THROW(app->sync());

    // The retry works once windows can be made again.
    app->set_fault("build_window", std::nullopt);
    app->fire_tray_menu_event("kestrova-tray", "open");
    ASSERT_TRUE(eventually([&] { return app->windows().contains("main"); }));
    EXPECT_TRUE(eventually([] { return !hidden_in_tray; }));
    EXPECT_TRUE(app->tray_icons().empty());
}

TEST_F(Tray, NoIconToPutBackGetsTheLauncherIconAndNeitherWindowNorIconEndsTheProcess) {
    // Nothing in the tray and no "main" (it was closed while the console kept the process up).
    auto app = launcher({"console"});
    app->destroy("main");
    app->set_fault("build_window", "окно не создано");
    testing::internal::CaptureStderr();
    restore_from_tray(*app);
    ASSERT_TRUE(eventually([&] { return tooltip(*app).has_value() && hidden_in_tray; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tray] окно не создано\n");
    const TrayIconSpec icon = app->tray_icons().at("kestrova-tray");
    EXPECT_EQ(icon.tooltip, "Kestrova");
    EXPECT_EQ(icon.icon_png, kIconPng);
    EXPECT_TRUE(hidden_in_tray);

    // Now the icon cannot be made either, and the console is gone (its close was refused, as
    // the launcher is in the tray): nothing could reach the process, so it ends.
    app->close("console");
    app->set_fault("create_tray_icon", "нет области уведомлений");
    testing::internal::CaptureStderr();
    app->fire_tray_icon_event("kestrova-tray", {Kind::click, MouseButton::left, ButtonState::up});
    EXPECT_EQ(app->wait_exit(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tray] окно не создано\n[tray] нет области уведомлений\n");
    EXPECT_FALSE(hidden_in_tray);
}

}  // namespace
}  // namespace kv
