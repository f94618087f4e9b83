#include "app/tray.hpp"

#include "app/app_state.hpp"
#include "app/windows.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/race.hpp"
#include "gamelog/trace.hpp"
#include "platform/platform.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <iostream>

namespace kv {

namespace {

constexpr std::string_view kMain = "main";

// One write, so that the line is not torn by output of other threads.
void report(const std::exception& e) { std::cerr << ("[tray] " + error_text(e) + "\n"); }

// Whether the window exists; false too when the shell can no longer answer (its loop ended).
bool window_present(AppHandle& app, std::string_view label) {
    try {
        return app.window_exists(label);
    } catch (const std::exception&) {
        return false;
    }
}

template <class F>
void ignoring_failure(F f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

// The launcher's icon: the tooltip, the menu, both handlers and the default window icon.
TrayIconSpec launcher_tray_icon(AppHandle& app, std::string tooltip) {
    TrayIconSpec icon = tray_icon_builder();
    icon.tooltip = std::move(tooltip);
    icon.menu = {TrayMenuEntry::item("open", "Открыть лаунчер"), TrayMenuEntry::separator_line(),
                 TrayMenuEntry::item("quit", "Выйти из лаунчера")};
    icon.on_menu_event = on_tray_menu_event;
    icon.on_icon_event = on_tray_icon_event;
    icon.icon_png = app.default_window_icon();
    return icon;
}

// The outcome of destroying "main" as the trace shows it.
std::string destroy_outcome(AppHandle& app) {
    try {
        app.destroy(kMain);
        return "Ok(())";
    } catch (const std::exception& e) {
        // Quoted, so that a line break in the text cannot split the trace line.
        return "Err(" + json(error_text(e)).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    }
}

// "main" could not be re-created and the tray icon has gone already: without a way back the
// process would live on with nothing on the screen, out of the user's reach. The icon goes
// back and the launcher stays in the tray (a lone console window closing does not end the
// process then), so "Открыть лаунчер" tries again and "Выйти из лаунчера" quits.
void keep_reachable(AppHandle& app, std::optional<TrayIconSpec> icon) {
    if (window_present(app, kMain)) {
        // A restore that ran alongside made the window after all.
        hidden_in_tray = false;
        return;
    }
    // Set before the icon shows, so that whatever the icon's handlers do sees the tray state.
    hidden_in_tray = true;
    try {
        if (!app.find_tray_icon(kTrayIconId))
            app.create_tray_icon(icon ? *icon : launcher_tray_icon(app, "Kestrova"));
        return;
    } catch (const std::exception& e) {
        report(e);
    }
    hidden_in_tray = false;
    // Neither window nor icon can be made: with no window of ours left, nothing could ever
    // reach this process again, so it ends (a running game is a process of its own).
    if (!window_present(app, "console") && !window_present(app, "starter")) ignoring_failure([&] { app.request_exit(1); });
}

// The window's web view and toolkit objects go away over the next moments; once they have, what the
// launcher holds but does not need while it waits in the tray goes back to the system, so that the
// game finds it free.
boost::asio::awaitable<void> release_memory_later(AppHandle& app) {
    co_await sleep_for(std::chrono::seconds(3));
    if (hidden_in_tray) boost::asio::post(app.runtime().blocking_pool(), &platform::release_idle_memory);
}

// The step into the tray proper, once the icon shows: the flag, then "main" goes.
void hide_in_tray(AppHandle& app) {
    // Set before the window goes, so that the exit request for the last window is refused.
    hidden_in_tray = true;
    if (window_present(app, kMain)) trace("трей: окно уничтожено (" + destroy_outcome(app) + ")");
    ignoring_failure([&] { boost::asio::co_spawn(app.runtime().executor(), release_memory_later(app), boost::asio::detached); });
}

// A new icon is not shown yet: a notification area takes it in a moment later, if there is one.
// Until then "main" stays where the player can reach it; once the icon shows it goes, and if
// none shows it in time, it is only minimised. The game's end or the icon itself may have
// brought the launcher back meanwhile (the icon is gone then), and nothing more happens.
boost::asio::awaitable<void> hide_once_shown(AppHandle& app, std::chrono::milliseconds show_wait) {
    constexpr std::chrono::milliseconds kPoll{50};
    const auto end = std::chrono::steady_clock::now() + show_wait;
    for (;;) {
        const bool late = std::chrono::steady_clock::now() >= end;
        bool settled = true;
        ignoring_failure([&] {
            // On the first thread, so that no restore runs between the look and the step.
            settled = app.run_on_main([&] {
                if (!app.find_tray_icon(kTrayIconId)) return true;
                if (app.tray_icon_shown(kTrayIconId)) {
                    hide_in_tray(app);
                    return true;
                }
                if (!late) return false;
                // Nothing shows the icon: the window is the way back, so it stays, minimised, and
                // closing it ends the process as usual. The icon stays too, should a notification
                // area start later.
                trace("трей: значок не показан (нет области уведомлений); окно свёрнуто, а не уничтожено");
                if (window_present(app, kMain)) ignoring_failure([&] { app.minimize(kMain); });
                return true;
            });
        });
        if (settled) co_return;
        co_await sleep_for(kPoll);
    }
}

}  // namespace

TrayIconSpec tray_icon_builder() {
    TrayIconSpec icon;
    icon.id = std::string(kTrayIconId);
    return icon;
}

void move_to_tray(AppHandle& app, std::string title, std::chrono::milliseconds show_wait) {
    trace("трей: главный поток начал");
    try {
        if (!app.find_tray_icon(kTrayIconId)) app.create_tray_icon(launcher_tray_icon(app, "Kestrova — " + title));
    } catch (const std::exception& e) {
        // Out of the tray: the window only steps aside, and closing it ends the process as usual.
        report(e);
        trace("трей: ошибка " + error_text(e));
        if (window_present(app, kMain)) ignoring_failure([&] { app.minimize(kMain); });
        return;
    }
    bool shown = false;
    ignoring_failure([&] { shown = app.tray_icon_shown(kTrayIconId); });
    if (shown || !window_present(app, kMain)) {
        hide_in_tray(app);
        return;
    }
    ignoring_failure([&] {
        boost::asio::co_spawn(app.runtime().executor(), hide_once_shown(app, show_wait), boost::asio::detached);
    });
}

void restore_from_tray(AppHandle& app) {
    std::optional<TrayIconSpec> removed;
    ignoring_failure([&] { removed = app.remove_tray_icon(kTrayIconId); });
    if (window_present(app, kMain)) {
        hidden_in_tray = false;
        ignoring_failure([&] { app.show(kMain); });
        ignoring_failure([&] { app.unminimize(kMain); });
        ignoring_failure([&] { app.focus(kMain); });
        return;
    }
    ignoring_failure([&] {
        boost::asio::co_spawn(app.runtime().executor(), tray_open_window_task(app, std::move(removed)),
                              boost::asio::detached);
    });
}

boost::asio::awaitable<void> tray_open_window_task(AppHandle& app, std::optional<TrayIconSpec> icon) {
    // Before the window exists, so that its page's first question already sees it.
    reopened_from_tray = true;
    try {
        build_window(app, std::string(kMain), "index.html", kMainWidth, kMainHeight);
        hidden_in_tray = false;
        co_return;
    } catch (const std::exception& e) {
        report(e);
    }
    keep_reachable(app, std::move(icon));
}

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event) {
    if (event.id == "open")
        restore_from_tray(app);
    else if (event.id == "quit")
        ignoring_failure([&] { app.request_exit(0); });
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::click && event.button == MouseButton::left &&
        event.state == ButtonState::up)
        restore_from_tray(app);
}

}  // namespace kv
