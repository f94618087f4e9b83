#include "launch/tray_handoff.hpp"

namespace kv {

namespace {

// Until the tray icon exists the launcher window only steps aside: minimised while the game
// runs, shown again when it ends.
void minimize_launcher(AppHandle& app, std::string) {
    try {
        if (app.window_exists("main")) app.minimize("main");
    } catch (const std::exception&) {
    }
}

void show_launcher(AppHandle& app) {
    try {
        if (!app.window_exists("main")) return;
        app.show("main");
        app.unminimize("main");
        app.focus("main");
    } catch (const std::exception&) {
    }
}

}  // namespace

TrayHandoff launcher_tray() { return TrayHandoff{minimize_launcher, show_launcher}; }

}  // namespace kv
