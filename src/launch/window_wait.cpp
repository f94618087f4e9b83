/*
 * Polls a started game until it shows a window, exits, or the time limit passes. Each pass reports
 * progress from window_wait_progress, waits up to one pass on the child process, then runs the
 * window search on the thread pool. An exit becomes an Error built by early_exit_text. The wait on
 * the process also sets the loop's pace, so when that wait throws, a sleep of the same length
 * keeps the loop from spinning.
 */
#include "launch/window_wait.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/race.hpp"
#include "gamelog/trace.hpp"
#include "launch/find_game_window.hpp"
#include "update/play_control.hpp"
#include "update/progress.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace kv {

namespace {

constexpr std::string_view kStartText = "Запуск игры…";
constexpr std::string_view kWaitInfo = "Ожидание окна игры";

}  // namespace

double window_wait_progress(std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Example: 10 s gives 95 + 2.5 = 97.5; from 18 s on, the cap holds the value at 99.5.
    return 95.0 + std::min(seconds * 0.25, 4.5);
}

std::string early_exit_text(int code, const std::filesystem::path& launch_log) {
    if (code == 0) return "игра закрылась сразу после запуска. Лог: " + path_to_utf8(launch_log);
    return "игра завершилась сразу после запуска (код " + std::to_string(code) + "). Лог: " + path_to_utf8(launch_log);
}

boost::asio::awaitable<bool> wait_for_game_window(AppHandle& app, const std::string& server_key,
                                                  platform::ChildProcess& game, const std::filesystem::path& args_file,
                                                  const std::filesystem::path& launch_log,
                                                  boost::asio::thread_pool& pool, WindowWaitTimes times) {
    const std::uint32_t process_id = game.id();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The limit is checked only before a pass, so a pass that starts just under it still runs
        // to its end, and the total can exceed the limit by about one pass.
        if (elapsed >= times.limit) break;
        emit_launch_progress(app, server_key, window_wait_progress(elapsed), "start", kStartText, kWaitInfo, "");

        std::optional<int> ended;
        bool wait_failed = false;
        try {
            ended = co_await game.wait_for(times.pass);
        } catch (const std::exception&) {
            wait_failed = true;
        }
        // The system cannot tell about the process: the window search still can, at the usual pace.
        if (wait_failed) co_await sleep_for(times.pass);
        if (ended) {
            std::error_code ignored;
            // A failed removal is ignored so that the early-exit error is still thrown.
            std::filesystem::remove(args_file, ignored);
            throw Error(early_exit_text(*ended, launch_log));
        }

        bool found = false;
        try {
            found = co_await run_blocking(pool, [process_id] { return find_game_window(process_id); });
        } catch (const std::exception&) {
        }
        if (found) {
            trace("окно игры появилось");
            co_return true;
        }
    }
    trace("окно игры не найдено за 90 с");
    co_return false;
}

}  // namespace kv
