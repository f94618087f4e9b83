/*
 * Turns the shared counters of a play into "launch" events for the windows. download_progress_task
 * owns one DownloadProgressMeter. On each timer tick it asks the meter for a reading at the
 * current time and hands that reading to emit_launch_progress. The meter reads the atomic byte and
 * file counters and the two locked texts, refreshes its speed only once a full sample interval has
 * passed, and formats sizes through the progress_text helpers. Send failures are swallowed, so a
 * reading that cannot be delivered is simply lost.
 */
#include "update/progress.hpp"

#include "shell/app_handle.hpp"
#include "update/progress_text.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {
// Bytes in one МБ (2^20), used to turn the speed in bytes per second into МБ/с.
constexpr double kMib = 1'048'576.0;
}  // namespace

json launch_progress_json(const LaunchProgress& progress) {
    // JSON has no NaN or infinity, so such a percentage goes out as null instead.
    return json{{"file", progress.file},
                {"inf", progress.inf},
                {"p", std::isfinite(progress.p) ? json(progress.p) : json(nullptr)},
                {"srv", progress.srv},
                {"st", progress.st},
                {"txt", progress.txt}};
}

void emit_launch_progress(AppHandle& app, std::string_view srv, double p, std::string_view st, std::string_view txt,
                          std::string_view inf, std::string_view file) {
    const LaunchProgress progress{std::string(file), std::string(inf), p, std::string(srv), std::string(st),
                                  std::string(txt)};
    try {
        app.emit("launch", launch_progress_json(progress));
    } catch (const std::exception&) {
        // A window that cannot be reached just misses one reading; the next follows shortly.
    }
}

std::shared_ptr<StatusText> make_status_text(std::string initial) {
    auto status_text = std::make_shared<StatusText>();
    status_text->set(std::move(initial));
    return status_text;
}

void set_status_text(StatusText& status_text, std::string_view text) { status_text.set(std::string(text)); }

DownloadProgressMeter::DownloadProgressMeter(Clock::time_point start, Clock::duration sample_interval)
    : start_(start), sample_interval_(sample_interval), sample_time_(start) {}

LaunchProgress DownloadProgressMeter::read(Clock::time_point now, std::string_view srv, const StatusText& status_text,
                                           const PlayControl& control) {
    using Seconds = std::chrono::duration<double>;
    const std::uint64_t done = control.done_bytes.load();
    const std::uint64_t total = control.total_bytes.load();

    // Speed is the byte change over the real time since the last sample, not over the nominal
    // interval: 3 MiB more after 1.2 s gives 2.5 MiB/s. Until the first interval has passed,
    // speed_ stays 0.
    if (now - sample_time_ >= sample_interval_) {
        const double passed = Seconds(now - sample_time_).count();
        speed_ = (static_cast<double>(done) - static_cast<double>(sample_bytes_)) / passed;
        sample_time_ = now;
        sample_bytes_ = done;
    }

    // The estimate can fall short of what is actually written. Taking the larger value as the
    // whole keeps done/most at most 1, so p never passes kDownloadProgressCeiling: done 120 MiB
    // and total 100 MiB give 120/120 · 92 = 92.
    const std::uint64_t most = std::max(done, total);
    const std::uint64_t list_bytes = control.list_bytes.load();
    const std::string size = list_bytes != 0 ? format_size(list_bytes) : std::string();

    LaunchProgress progress;
    if (most != 0) {
        if (list_bytes != 0) progress.inf = "клиент " + size + " · ";
        progress.inf += format_mib(done) + " / " + format_mib(most) + " МБ · " + one_decimal(speed_ / kMib) + " МБ/с";
        // 50 of 200 MiB gives 0.25 · 92 = 23 percent.
        progress.p = static_cast<double>(done) / static_cast<double>(most) * kDownloadProgressCeiling;
    } else {
        // Nothing to measure yet: a slow creep shows that the checks are under way.
        if (list_bytes != 0) progress.inf = "клиент " + size;
        // 2 percent per second since start, held at 6 from the third second on: 1.5 s gives 3.
        progress.p = std::min(2.0 * Seconds(now - start_).count(), 6.0);
    }

    // The status is copied out under its own lock before the current file's lock is taken, so the
    // two locks are never held together.
    const std::string status = status_text.get();
    progress.file = control.current_file.get();
    progress.txt = progress_status_line(status, progress.file, control.files_done.load(), control.files_total.load());
    progress.srv = std::string(srv);
    progress.st = "dl";
    return progress;
}

boost::asio::awaitable<void> download_progress_task(AppHandle& app, std::string srv,
                                                    std::shared_ptr<StatusText> status_text,
                                                    std::shared_ptr<PlayControl> control,
                                                    std::chrono::steady_clock::duration tick,
                                                    std::chrono::steady_clock::duration sample_interval) {
    // start is both the meter's reference time and the timer's first expiry, so the first reading
    // lands one tick after start.
    const auto start = std::chrono::steady_clock::now();
    DownloadProgressMeter meter(start, sample_interval);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, start);
    for (;;) {
        // A tick delayed by a busy run time is not made up with a burst of readings.
        const auto next = timer.expiry() + tick;
        // When the next expiry is already past, the schedule restarts from now. With a 150 ms tick
        // and a 400 ms stall, one reading fires at once and the next follows 150 ms later, not two
        // back to back.
        timer.expires_at(std::max(next, std::chrono::steady_clock::now()));
        co_await timer.async_wait(boost::asio::use_awaitable);
        // The reading uses the time after the wait, not the expiry, so speed samples span the real
        // elapsed time.
        const auto progress = meter.read(std::chrono::steady_clock::now(), srv, *status_text, *control);
        emit_launch_progress(app, progress.srv, progress.p, progress.st, progress.txt, progress.inf, progress.file);
    }
}

}  // namespace kv
