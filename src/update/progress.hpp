#pragma once
// The download progress of a play: the "launch" event every window's progress dock shows, the
// per-launch status text, and the task that turns the play's counters into an event every
// 150 ms.
//
// Threading: `StatusText` is shared by the pipeline, the update's status callback and the
// progress task; its mutex is held only while the text is copied or replaced. The meter belongs
// to the one progress task that drives it.

#include "core/json.hpp"
#include "update/play_control.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

class AppHandle;

// The payload of the event "launch".
struct LaunchProgress {
    std::string file;  // server path being fetched, or empty
    std::string inf;   // sizes and speed, or a note of the pipeline
    double p = 0;      // percentage 0 to 100
    std::string srv;   // key of the server being played
    std::string st;    // "dl", "start" or "run"
    std::string txt;   // status line
    bool operator==(const LaunchProgress&) const = default;
};

// All six members, keys in byte order; a percentage that is not finite is written as null.
json launch_progress_json(const LaunchProgress& progress);

// Sends "launch" to every window; a failure to send is ignored.
void emit_launch_progress(AppHandle& app, std::string_view srv, double p, std::string_view st, std::string_view txt,
                          std::string_view inf, std::string_view file);

// The status line of one launch.
using StatusText = LockedText;

std::shared_ptr<StatusText> make_status_text(std::string initial);
void set_status_text(StatusText& status_text, std::string_view text);

inline constexpr std::chrono::milliseconds kProgressTick{150};
inline constexpr std::chrono::seconds kSpeedSampleInterval{1};
// The download stage never shows more than this; the rest belongs to starting the game.
inline constexpr double kDownloadProgressCeiling = 92.0;

// Turns readings of the counters into progress payloads; keeps the speed sample between them.
class DownloadProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    explicit DownloadProgressMeter(Clock::time_point start, Clock::duration sample_interval = kSpeedSampleInterval);

    // One reading at `now` (stage "dl").
    LaunchProgress read(Clock::time_point now, std::string_view srv, const StatusText& status_text,
                        const PlayControl& control);

private:
    Clock::time_point start_;
    Clock::duration sample_interval_;
    Clock::time_point sample_time_;
    std::uint64_t sample_bytes_ = 0;
    double speed_ = 0;  // bytes per second
};

// Emits a reading every `tick` (the first one tick after the start) until it is cancelled; it
// never ends on its own. It holds the shared texts and the control while it runs; `app` must
// outlive it.
boost::asio::awaitable<void> download_progress_task(AppHandle& app, std::string srv,
                                                    std::shared_ptr<StatusText> status_text,
                                                    std::shared_ptr<PlayControl> control,
                                                    std::chrono::steady_clock::duration tick = kProgressTick,
                                                    std::chrono::steady_clock::duration sample_interval =
                                                        kSpeedSampleInterval);

}  // namespace kv
