#pragma once
// Watching the running game to its end.

#include "account/refresh_endpoint.hpp"
#include "platform/child_process.hpp"
#include "shell/app_handle.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv {

// How long the launcher window shows before the pages hear that the game has ended.
inline constexpr std::chrono::seconds kGameExitPause{3};

// The closing line of the console for an exit code.
std::string game_end_line(int code);

// Waits for the game's end (a failed wait counts as exit code 0), deletes the argument file
// (whether or not there is one), puts the closing line into the console (not the launch log),
// calls `restore_from_tray`, waits `exit_pause` and sends "game-exit" {"code", "srv"} to every
// window. Ending releases the session-refresh listener, which closes the launch's endpoint, and
// the process handle, which leaves the process alone. Never fails.
boost::asio::awaitable<void> game_watch_task(AppHandle& app, platform::ChildProcess game, std::string server_key,
                                             std::filesystem::path args_file, std::optional<RefreshListener> refresh,
                                             std::function<void()> restore_from_tray,
                                             std::chrono::steady_clock::duration exit_pause = kGameExitPause);

}  // namespace kv
