#pragma once
// The starter flow: the command `start` of the small starter window. It connects to the launcher
// server, stores the endpoint it resolved, and when the server lists a different launcher
// executable, downloads it, verifies it, swaps it in and starts it ("restart"); otherwise the
// starter page opens the launcher window in this process ("ready"). It reports to every window:
// "st" {"p", "txt"} (a status line and percent, -1 indeterminate) and, while it downloads,
// "dl" {"total"} once and {"done"} repeatedly.

#include "core/json.hpp"
#include "platform/executable_swap.hpp"
#include "proto/download.hpp"
#include "proto/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

class AppHandle;
class Dispatcher;
struct AppState;

// Set to any valid Unicode value (also empty), it skips the update check.
inline constexpr const char* kNoUpdateVariable = "KESTROVA_NO_UPDATE";
// How often the download's byte count goes to the page.
inline constexpr std::chrono::milliseconds kSelfUpdateTick{120};

// What `start` takes from its surroundings; the defaults are the real ones, tests hand in theirs.
struct StarterOptions {
    // The running executable's path; throws kv::Error with the system's text.
    std::function<std::filesystem::path()> running_executable = platform::running_executable;
    proto::Timeouts timeouts{};
    std::chrono::steady_clock::duration tick = kSelfUpdateTick;
};

// The "st" payload {"p": p, or null when not finite, "txt": text}.
json starter_status_json(std::string_view text, double p);
// Emits "st" to every window; a failure to emit is ignored.
void emit_selfupdate_status(AppHandle& app, std::string_view text, double p);

// Emits "dl" {"done": the counter} every `period`, the first one `period` after the start, until
// it is cancelled.
boost::asio::awaitable<void> selfupdate_ticker(AppHandle& app, proto::ProgressCounter counter,
                                               std::chrono::steady_clock::duration period = kSelfUpdateTick);

// The page's share of a failure: the chain up to its first ": " (all of it when it has none).
std::string outermost_error_line(std::string_view chain);

// The command: "ready" or "restart". A failure is written whole to the standard error stream
// after "[starter] " and fails with only its outermost line. Reads and may change the
// configuration file (the endpoint only), and writes host and port of the live configuration
// when it answers "ready".
boost::asio::awaitable<json> start(AppHandle& app, AppState& st, StarterOptions options = {});

// Registers the asynchronous command "start".
void register_starter_commands(Dispatcher& dispatcher, AppState& state);

}  // namespace kv
