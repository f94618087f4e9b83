#pragma once
// Racing one async step against another branch (a deadline, a cancel watcher).
//
// The awaitable `||` operator waits for one *successful* branch, so a step that fails would
// be held until the other branch ends (a 55 s deadline would turn every read error into a
// time-out). `race_first` ends as soon as either branch ends, success or failure; the loser
// is cancelled and awaited, which is prompt for asio operations and for `Handoff` waits.

#include "core/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv {

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// One branch of a race. Asio 1.81 ends the process when a spawned coroutine is cancelled before
// its body has begun (its entry point throws "Operation canceled" outside every handler), so a
// cancel is only passed on once the body runs; one that comes earlier makes the body be skipped.
// Every field is touched on the race's strand only.
struct BranchState {
    bool started = false;
    bool finished = false;
    bool cancel_before_start = false;
    boost::asio::cancellation_signal signal;  // reaches the branch's coroutine
};

inline boost::asio::awaitable<void> run_branch(std::shared_ptr<BranchState> state, boost::asio::awaitable<void> body) {
    state->started = true;
    if (!state->cancel_before_start) {
        try {
            co_await std::move(body);
        } catch (...) {
        }
    }
    state->finished = true;
    // The entry point still awaits a final post, which would throw for a cancelled branch.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
}

// Installed in the race's slot for one branch: hands a cancel to the strand.
struct ForwardCancel {
    std::shared_ptr<BranchState> state;
    Strand strand;
    void operator()(boost::asio::cancellation_type) {
        boost::asio::dispatch(strand, [state = state] {
            if (state->finished) return;
            if (state->started)
                state->signal.emit(boost::asio::cancellation_type::terminal);
            else
                state->cancel_before_start = true;
        });
    }
};

// Runs `body` as a branch on `strand`; completes with void() when the body has ended.
template <class Token>
auto async_branch(Strand strand, boost::asio::awaitable<void> body, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [](auto handler, Strand strand, boost::asio::awaitable<void> body) {
            auto state = std::make_shared<BranchState>();
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.template emplace<ForwardCancel>(ForwardCancel{state, strand});
            boost::asio::co_spawn(strand, run_branch(state, std::move(body)),
                                  boost::asio::bind_cancellation_slot(
                                      state->signal.slot(), [handler = std::move(handler)](std::exception_ptr) mutable {
                                          auto slot = boost::asio::get_associated_cancellation_slot(handler);
                                          if (slot.is_connected()) slot.clear();
                                          std::move(handler)();
                                      }));
        },
        token, std::move(strand), std::move(body));
}

// Runs the step and keeps its outcome in the race's frame; never throws.
template <class T>
boost::asio::awaitable<void> capture(boost::asio::awaitable<T> step, std::optional<Stored<T>>* value,
                                     std::exception_ptr* error) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(step);
            value->emplace();
        } else {
            value->emplace(co_await std::move(step));
        }
    } catch (...) {
        *error = std::current_exception();
    }
}

}  // namespace detail

// Races `step` against `other`: the step's value (or its exception) when the step ends first,
// none when `other` ends first (the step is then cancelled and its outcome discarded).
template <class T>
boost::asio::awaitable<std::optional<detail::Stored<T>>> race_first(boost::asio::awaitable<T> step,
                                                                    boost::asio::awaitable<void> other) {
    namespace asio = boost::asio;
    // Both branches run on one strand: on a multi-threaded run time the winner's completion
    // (which cancels the loser) and the loser's own work must not run at the same time.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    std::optional<detail::Stored<T>> value;
    std::exception_ptr error;
    // The group waits for both branches, also when the race itself is cancelled, so the
    // pointers into this frame outlive them.
    auto order = co_await asio::experimental::make_parallel_group(
                     detail::async_branch(strand, detail::capture(std::move(step), &value, &error), asio::deferred),
                     detail::async_branch(strand, std::move(other), asio::deferred))
                     .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    if (order[0] != 0) co_return std::nullopt;
    if (error) std::rethrow_exception(error);
    co_return value;
}

// Sleeps for `duration` on the current executor; a cancellation ends it early with an exception.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

namespace detail {
// Ends when `duration` has passed, or quietly when cancelled: a race ends this branch every time
// the step wins, and an exception per exchange would cost more than the exchange itself.
inline boost::asio::awaitable<void> deadline(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}
}  // namespace detail

// Runs `step` under a deadline: its result, or kv::Error(timeout_text) when `timeout` passes first.
// (A plain text rather than an error-making callable: g++ 12 mishandles closures as coroutine
// parameters.)
template <class T>
boost::asio::awaitable<T> with_timeout(boost::asio::awaitable<T> step, std::chrono::steady_clock::duration timeout,
                                       std::string timeout_text) {
    auto result = co_await race_first(std::move(step), detail::deadline(timeout));
    if (!result) throw Error(std::move(timeout_text));
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace kv
