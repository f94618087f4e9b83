/*
 * Wraps the app's move_to_tray and restore_from_tray calls as the launcher's tray handoff.
 */
#include "launch/tray_handoff.hpp"

#include "app/tray.hpp"

namespace kv {

TrayHandoff launcher_tray() {
    return TrayHandoff{[](AppHandle& app, std::string title) { move_to_tray(app, std::move(title)); },
                       [](AppHandle& app) { restore_from_tray(app); }};
}

}  // namespace kv
