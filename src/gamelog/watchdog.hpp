#pragma once
// The main-thread watchdog of a launch: it keeps asking the event-loop thread for an answer and
// writes every stall of that thread into the trace log.

#include "shell/app_handle.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace kv {

// The probe rhythm. Tests shorten it; the launch uses the defaults.
struct WatchdogTimes {
    // How long one probe waits for its answer before it reports the thread as hanging.
    std::chrono::steady_clock::duration answer_limit = std::chrono::seconds(30);
    // The pause after each probe before the next one is posted.
    std::chrono::steady_clock::duration probe_pause = std::chrono::milliseconds(300);
};

// An answer slower than this is a stall worth a trace line.
inline constexpr std::chrono::milliseconds kMainThreadStall{250};

// Probes the first thread of `app` for `duration` counted from its start, then ends. A probe
// answered after more than 250 ms writes "главный поток не отвечал {ms} мс"; one unanswered
// after the answer limit writes "главный поток не отвечает больше 30 с" and probing goes on
// (the pending probe stays queued, its late answer is dropped). Its only outputs are those lines.
// Runs on the async run time; `app` must outlive it.
boost::asio::awaitable<void> main_thread_watchdog(AppHandle& app, std::chrono::seconds duration,
                                                  WatchdogTimes times = {});

}  // namespace kv
