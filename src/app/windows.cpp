#include "app/windows.hpp"

#include "app/app_state.hpp"

namespace kv {

void build_window(AppHandle& app, const std::string& label, const std::string& page, double width, double height) {
    // The shell applies the fixed options (title, no decorations, transparency, no resizing,
    // centring) and runs the web view's autofill hook on every window it makes.
    app.build_window(WindowSpec{label, page, width, height});
}

void setup_first_window(AppHandle& app, bool from_starter) {
    if (from_starter)
        build_window(app, "main", "index.html", kMainWidth, kMainHeight);
    else
        build_window(app, "starter", "starter.html", kStarterWidth, kStarterHeight);
}

RunDecision run_event_handler(AppHandle&, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::exit_requested && !event.exit_code && hidden_in_tray.load())
        return RunDecision::prevent_exit;  // stay alive while in the tray
    return RunDecision::proceed;
}

}  // namespace kv
