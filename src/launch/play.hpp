#pragma once
// The play command: one press of the play button on a server card turned into a running game,
// or into one short error text for the page.

#include "app/app_state.hpp"
#include "directory/speed_measure.hpp"
#include "launch/run_launch.hpp"
#include "proto/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A speed measurement younger than this is used again instead of measuring anew.
inline constexpr std::chrono::seconds kSpeedReuse{600};

struct PlayOptions {
    LaunchOptions launch{};
    // The launch pipeline; tests put a recorder in its place. Empty: run_launch with `launch`.
    std::function<boost::asio::awaitable<void>(AppHandle&, LaunchInputs)> run_launch{};
    proto::Timeouts session_timeouts{};  // of the session probe and the renewal
    SpeedLimits speed{};
    std::chrono::steady_clock::duration cancel_poll = kCancelPollInterval;
};

// The first profile whose "javaPath64" without its leading and trailing "/" is `folder` byte for
// byte and whose "javaArchive64" is not blank; none otherwise.
const ServerProfile* find_shared_java_archive(const std::vector<ServerProfile>& profiles, std::string_view folder);

// The archive when given, else "archive-cache/{folder}.zip" with every "/" of the folder as "_".
std::string archive_cache_path(const std::optional<std::string>& archive, std::string_view folder);

// The session probe's request text: {"accessToken","serverId","username"}, compact, keys in byte
// order, the server id "kv-check-" and the milliseconds since the Unix epoch (0 before it).
std::string join_request_text(std::string_view token, std::string_view account,
                              std::chrono::system_clock::time_point now);

// Whether a probe's answer confirms the session: "YES" in any letter case, white space around it.
bool session_confirmed(std::string_view answer);

// The endpoint of the fastest measured preset: the highest speed by the total order of doubles, a
// later preset winning a tie; none without a speed or when its address does not parse.
std::optional<LauncherEndpoint> fastest_preset(const std::vector<PresetSpeed>& speeds);

// The play of the server with this key (its "key" in the cached server list). Fails with
// "NEED_LOGIN", "Сервер не найден, обнови список", "Уже идёт загрузка", "CANCELLED", a renewal's
// connect failure, or the launch's chain. Runs on the async run time; `app` and `st` must outlive
// the game.
boost::asio::awaitable<void> play(AppHandle& app, AppState& st, std::string server, PlayOptions options = {});

// Sets the cancel flag of the running play, if any.
void cancel_play(AppState& st);

}  // namespace kv
