/*
 * Waits for the game to exit, then works through a fixed order: remove the argument file, add the
 * closing console line, restore from the tray, pause, and send "game-exit". The refresh listener
 * is released last.
 */
#include "launch/game_watch.hpp"

#include "core/race.hpp"
#include "gamelog/console.hpp"

#include <system_error>

namespace kv {

std::string game_end_line(int code) { return "— игра завершилась, код " + std::to_string(code) + " —"; }

boost::asio::awaitable<void> game_watch_task(AppHandle& app, platform::ChildProcess game, std::string server_key,
                                             std::filesystem::path args_file, std::optional<RefreshListener> refresh,
                                             std::function<void()> restore_from_tray,
                                             std::chrono::steady_clock::duration exit_pause) {
    int code = 0;
    try {
        // Any exception from the wait leaves the code at 0.
        code = co_await game.wait();
    } catch (const std::exception&) {
        code = 0;  // the system could not tell how the game ended
    }

    std::error_code ignored;
    std::filesystem::remove(args_file, ignored);

    classify_log_line(app, game_end_line(code));

    if (restore_from_tray) {
        try {
            restore_from_tray();
        } catch (...) {
            // The tray reports its own failures; the watch goes on.
        }
    }

    // The pause comes before the event. Errors while emitting are swallowed, so the listener is
    // always released.
    co_await sleep_for(exit_pause);

    try {
        app.emit("game-exit", game_exit_payload(code, server_key));
    } catch (...) {
    }
    // Released after the event, so the refresh endpoint stays open until the pages have been told.
    refresh.reset();
}

}  // namespace kv
