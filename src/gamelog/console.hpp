#pragma once
// The game's console: the classified lines of the running game's output, the process-wide store
// of the latest of them, and the events that carry them to the console window.

#include "core/json.hpp"
#include "shell/app_handle.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The label of the window that gets "log" and "log-reset".
inline constexpr std::string_view console_event_target = "console";

// The four levels a line is given.
inline constexpr std::string_view kLevelErr = "err";
inline constexpr std::string_view kLevelWarn = "warn";
inline constexpr std::string_view kLevelInfo = "info";
inline constexpr std::string_view kLevelOut = "out";

// One classified line: its text (UTF-8) and its level (one of the four texts above).
struct ConsoleLine {
    std::string t;
    std::string_view lvl;
    bool operator==(const ConsoleLine&) const = default;
};

// {"t", "lvl"}: the payload of "log" and one element of the backlog.
json console_line_json(const ConsoleLine& line);
// {"title"}: the payload of "log-reset".
json log_reset_payload(std::string_view title);
// {"code", "srv"}: the payload of "game-exit".
json game_exit_payload(std::int32_t code, std::string_view server_key);

// The level of one line (first rule that holds): "err" for "[SEVERE]", "[ERROR]", "[FATAL]",
// "EXCEPTION", "CAUSED BY" anywhere or "AT " after leading white space; "warn" for "[WARNING]"
// or "[WARN]"; "info" for "[INFO]"; else "out". Letters a-z match their capitals.
std::string_view log_level(std::string_view line);

// The latest lines of the game, oldest first, at most `kCapacity` of them. Beside the lines it
// keeps which of them still have to go to the console window, so that a flood of lines becomes
// one hop to the first thread per batch instead of one per line.
// Thread-safe: every member takes the store's mutex, held only to copy, append or remove.
class ConsoleStore {
public:
    static constexpr std::size_t kCapacity = 4000;

    // Appends the line, removing the oldest when full. True when no delivery is scheduled yet:
    // the caller then schedules one (`take_undelivered` on the first thread).
    bool append(ConsoleLine line);

    // The stored lines that have not been handed out for delivery yet, oldest first; lines that
    // left the store before their turn are not among them. Ends the scheduled delivery.
    std::vector<ConsoleLine> take_undelivered();

    // A copy of every stored line, oldest first.
    std::vector<ConsoleLine> snapshot() const;

    // Removes every line; nothing of them is delivered any more.
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<ConsoleLine> lines_;
    std::uint64_t appended_ = 0;   // lines ever appended
    std::uint64_t delivered_ = 0;  // of those, handed out for delivery (or cleared)
    bool delivery_scheduled_ = false;
};

// The process-wide store, created empty on first use.
ConsoleStore& console_lines();

// Classifies the line, stores it and sends it as "log" to the console window (a window that does
// not exist gets nothing). Never fails. Any thread: the event leaves from the first thread, in
// batches (see ConsoleStore).
void classify_log_line(AppHandle& app, std::string line);

// Every stored line as the JSON array of {"t", "lvl"}, oldest first. Never fails.
json console_backlog();

// Empties the store and sends "log-reset" with the title to the console window; errors are
// ignored. The launch calls it before the game starts.
void reset_console(AppHandle& app, std::string_view title);

}  // namespace kv
