#pragma once
// The launch's wait for the game's window, with its progress and the early end of the game.

#include "platform/child_process.hpp"
#include "shell/app_handle.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <string>

namespace kv {

struct WindowWaitTimes {
    std::chrono::steady_clock::duration limit = std::chrono::seconds(90);  // given up after this
    std::chrono::steady_clock::duration pass = std::chrono::milliseconds(400);  // wait for the end per pass
};

// The progress of the wait after `elapsed`: from 95 up by a quarter point a second, at most 99.5.
double window_wait_progress(std::chrono::steady_clock::duration elapsed);

// The failure when the game ends during the wait: "игра закрылась сразу после запуска. Лог: {log}"
// for code 0, else "игра завершилась сразу после запуска (код {code}). Лог: {log}".
std::string early_exit_text(int code, const std::filesystem::path& launch_log);

// Waits until the game (or a descendant) shows a window: true then, false when the limit passed
// first. Each pass sends the "start" progress, waits up to one pass for the game to end, then
// searches its windows on `pool` (a failed search counts as none). When the game ends during the
// wait, the argument file is deleted and kv::Error with `early_exit_text` is thrown. Writes
// "окно игры появилось" or "окно игры не найдено за 90 с" to the trace log.
boost::asio::awaitable<bool> wait_for_game_window(AppHandle& app, const std::string& server_key,
                                                  platform::ChildProcess& game, const std::filesystem::path& args_file,
                                                  const std::filesystem::path& launch_log,
                                                  boost::asio::thread_pool& pool, WindowWaitTimes times = {});

}  // namespace kv
