#pragma once
// The launch pipeline: the second half of a play. Brings the server's Java, assets and client up
// to date, unpacks the client's settings when needed, starts the game with its command line,
// waits for its window, reports "run", hands the launcher to the tray and leaves a task that
// watches the game to its end. It returns once the game is up (or given up on), not when it ends.

#include "account/refresh_endpoint.hpp"
#include "config/config.hpp"
#include "config/endpoint.hpp"
#include "directory/server_profile.hpp"
#include "launch/game_watch.hpp"
#include "launch/tray_handoff.hpp"
#include "launch/window_wait.hpp"
#include "shell/app_handle.hpp"
#include "update/play_control.hpp"
#include "update/progress.hpp"
#include "update/transfers.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

// What the play hands over; the launch owns its copies.
struct LaunchInputs {
    std::string server_key;
    std::string account;
    std::string token;                      // may be empty
    LauncherEndpoint endpoint;              // where the files come from
    Config config;                          // the play's copy
    ServerProfile profile;                  // the play's copy, its Java archive filled in
    std::shared_ptr<PlayControl> control;
};

// The fixed waits of a launch; tests shorten them.
struct LaunchTimings {
    WindowWaitTimes window{};
    std::chrono::steady_clock::duration tray_pause = std::chrono::milliseconds(1200);  // "run" shows this long
    std::chrono::steady_clock::duration game_exit_pause = kGameExitPause;
    TransferTimings transfers{};
};

// Opens the launch's session-refresh endpoint for the account, renewing through the configured
// launcher server; none when it cannot be opened.
using RefreshOpener =
    std::function<std::optional<RefreshListener>(boost::asio::any_io_executor, std::string account, LauncherEndpoint)>;

// The task that shows the downloads' progress until the downloads end and cancel it.
using ProgressTask = std::function<boost::asio::awaitable<void>(
    AppHandle& app, std::string srv, std::shared_ptr<StatusText> status, std::shared_ptr<PlayControl> control)>;

struct LaunchOptions {
    LaunchTimings timings{};
    TrayHandoff tray = launcher_tray();
    RefreshOpener open_refresh;  // empty: the launcher's own (open_session_refresh)
    ProgressTask progress;       // empty: download_progress_task
};

inline constexpr std::string_view kConsoleLabel = "console";

// The launch's error when the progress task ended before the downloads did.
inline constexpr const char* kProgressEndedFirst = "загрузка прервана: ход загрузки перестал обновляться";

// The console title of a launch (and the tray's): the profile's name, else the server key.
std::string launch_title(const std::string& server_key, const ServerProfile& profile);

// Runs the launch. Errors carry the chain the page shows: "CANCELLED" when the user cancelled the
// downloads, "загрузка Java|ассетов|клиента: ..." for a failed update, "не удалось запустить
// {java}: ..." when the game cannot be started, the early-exit texts when it ends during the
// window wait, and the command line's and the files' own errors. Once the downloads are over, a
// cancel changes nothing, and no failure stops a game that has started. `app` must outlive the
// game watch.
boost::asio::awaitable<void> run_launch(AppHandle& app, LaunchInputs in, LaunchOptions options = {});

}  // namespace kv
