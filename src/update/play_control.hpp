#pragma once
// The record one play shares among its steps, and the way a step gives way to the user's cancel.
//
// Threading: the counters are atomics (added to by downloads, read by the progress task);
// `current_file` has a mutex of its own, held only while the text is copied or replaced;
// `cancelled` is written by `cancel_play` and read without a lock.

#include "core/error.hpp"
#include "core/handoff.hpp"
#include "core/race.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace kv {

// A text behind a mutex of its own.
class LockedText {
public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// One per play, shared by reference counting; counters only grow during a play.
struct PlayControl {
    LockedText current_file;                   // server path being fetched, empty when none
    std::atomic<std::uint64_t> done_bytes{0};   // bytes written by downloads
    std::atomic<std::uint64_t> total_bytes{0};  // estimated bytes to download
    std::atomic<std::uint64_t> files_done{0};   // files completed by the transfers
    std::atomic<std::uint64_t> list_bytes{0};   // sum of the "totalSize" of every list fetched
    std::atomic<std::uint64_t> files_total{0};  // files handed to the transfers
    std::atomic<bool> cancelled{false};         // set by cancel_play
};

inline constexpr std::chrono::milliseconds kCancelPollInterval{100};

// Ends when `control.cancelled` is true: reads the flag first, then again every `interval`.
boost::asio::awaitable<void> watch_cancel(const PlayControl& control, std::chrono::steady_clock::duration interval);

// Runs `step` raced by a watcher of the cancel flag: the step's result, or kv::Error("CANCELLED")
// when the flag wins (the step is then dropped). `control` must outlive the call.
template <class T>
boost::asio::awaitable<T> cancellable(PlayControl& control, boost::asio::awaitable<T> step,
                                      std::chrono::steady_clock::duration poll_interval = kCancelPollInterval) {
    auto result = co_await race_first(std::move(step), watch_cancel(control, poll_interval));
    if (!result) throw Error(std::string(kCancelled));
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

// Runs `fn` on the blocking pool. Cancelling the awaiting coroutine abandons the wait at once;
// the work itself runs on to its end and its result is dropped.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(boost::asio::thread_pool& pool, F fn) {
    using R = std::invoke_result_t<F>;
    auto handoff = Handoff<R>::make();
    boost::asio::post(pool, [handoff, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                handoff->set_value({});
            } else {
                handoff->set_value(fn());
            }
        } catch (...) {
            handoff->set_error(std::current_exception());
        }
    });
    co_return co_await handoff->wait();
}

}  // namespace kv
