#include "app/shell_commands.hpp"

#include "app/windows.hpp"
#include "core/error.hpp"

namespace kv {

void register_shell_commands(Dispatcher& d, AppState& state) {
    // Ends the application with code 0. The exit happens when the loop gets to it, so the page
    // may or may not see the answer.
    d.add_sync("quit", [](Call& c) {
        c.app().request_exit(0);
        return json();
    });

    // Opens the launcher window and closes the starter. Asynchronous, though it awaits nothing:
    // the window is made on the first thread while the task waits for it.
    d.add_async("enter_launcher", [&state](Call& c) -> boost::asio::awaitable<json> {
        const bool quick = c.arg<bool>("quick");
        state.from_starter = quick;
        if (quick)
            build_window(c.app(), "main", "index.html", kMainWidth, kMainHeight);
        else
            build_window(c.app(), "main", "index.html", kSplashWidth, kSplashHeight);
        try {
            if (c.app().window_exists("starter")) c.app().close("starter");
        } catch (const std::exception&) {
            // The starter going away is all that matters; a failure to close it changes nothing.
        }
        co_return json();
    });
}

}  // namespace kv
