#pragma once
// The tray: while a game runs, the launcher window goes away and an icon in the notification
// area stands in for it; the icon, its menu or the game's end bring the window back.
//
// The icon and its handlers live on the first thread; the flags `hidden_in_tray` and
// `reopened_from_tray` (app_state.hpp) are the only state, lock-free atomics.

#include "shell/app_handle.hpp"
#include "shell/tray_icon.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The one tray icon of the launcher.
inline constexpr std::string_view kTrayIconId = "kestrova-tray";

// A tray icon description preset with the launcher's icon id.
TrayIconSpec tray_icon_builder();

// How long a new tray icon may take to appear in a notification area before the launcher
// concludes that there is none.
inline constexpr std::chrono::milliseconds kTrayShowWait{2000};

// Puts the launcher into the tray once the game's window is up: makes the icon (an existing one
// is kept as it is, tooltip and all), marks the launcher as living in the tray and destroys
// "main". When the icon cannot be made, "main" is only minimised and the flag stays as it was.
// "main" goes only once a notification area shows the icon, which takes a moment for a new one:
// until then the window stays, and when no notification area has taken the icon in after
// `show_wait` (a desktop without one), the launcher stays out of the tray with "main"
// minimised, as when the icon cannot be made, and the trace log says so.
// First thread only (the launch posts it there). `title` ends the tooltip "Kestrova — {title}".
void move_to_tray(AppHandle& app, std::string title, std::chrono::milliseconds show_wait = kTrayShowWait);

// Brings the launcher window back: removes the icon, then shows, unminimises and focuses "main",
// or re-creates it on the async run time when it is gone. Any thread; every failure is ignored.
void restore_from_tray(AppHandle& app);

// Re-creates "main" with the page's quick boot. When the window cannot be made the launcher
// stays reachable: `icon` (what the removed tray icon was made from, or the launcher's own when
// none was removed) goes back into the notification area, so the user can try again or quit.
// Runs on the async run time; never throws.
boost::asio::awaitable<void> tray_open_window_task(AppHandle& app, std::optional<TrayIconSpec> icon);

// The menu: "open" restores the launcher, "quit" ends the application with code 0. First thread.
void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event);
// A left click (the button going up) restores the launcher; every other event does nothing.
// First thread.
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

}  // namespace kv
