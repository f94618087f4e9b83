#pragma once
// The program's windows: how they are made, the first one, and when the process may end.

#include "shell/app_handle.hpp"
#include "shell/run_event.hpp"

#include <string>

namespace kv {

// Logical sizes of the windows.
inline constexpr double kMainWidth = 1100, kMainHeight = 680;
inline constexpr double kSplashWidth = 560, kSplashHeight = 340;
inline constexpr double kStarterWidth = 360, kStarterHeight = 100;
inline constexpr double kConsoleWidth = 920, kConsoleHeight = 560;

// The one way windows are made: the label, a page of the compiled-in assets and the logical
// inner size; title "Kestrova", undecorated, transparent, not resizable, centred. Any thread.
// Throws the shell's error unchanged (for a label that exists, it names the label).
void build_window(AppHandle& app, const std::string& label, const std::string& page, double width, double height);

// The setup hook: "main" with "index.html" when started with "--from-starter" (the value taken
// at start), else the small "starter" window. First thread; throws the window's error.
void setup_first_window(AppHandle& app, bool from_starter);

// The run-event handler: an exit request without a code (the last window went away) is
// refused while the launcher lives in the tray; everything else goes ahead. First thread.
RunDecision run_event_handler(AppHandle& app, const RunEvent& event);

}  // namespace kv
