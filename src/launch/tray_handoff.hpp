#pragma once
// How the launch hands the launcher over to the tray once the game is up, and how the game's end
// brings it back.

#include "shell/app_handle.hpp"

#include <functional>
#include <string>

namespace kv {

struct TrayHandoff {
    // Hides the launcher behind a tray icon whose tooltip ends in the title. First thread.
    std::function<void(AppHandle&, std::string title)> move_to_tray;
    // Brings the launcher window back. Any thread; never fails.
    std::function<void(AppHandle&)> restore_from_tray;
};

// The launcher's own tray.
TrayHandoff launcher_tray();

}  // namespace kv
