#pragma once
// Racing one async step against another branch (a deadline, a cancel watcher), and running
// several tasks side by side.
//
// The awaitable `||` operator waits for one *successful* branch, so a step that fails would
// be held until the other branch ends (a 55 s deadline would turn every read error into a
// time-out). `race_first` ends as soon as either branch ends, success or failure; the loser
// is cancelled and awaited, which is prompt for asio operations and for `Handoff` waits.

#include "core/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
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
#include <vector>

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
    // The group is started from inside the strand too: asio registers the group's cancel handler
    // in this frame only after starting the branches, and branches that both ended meanwhile on
    // another thread would resume this frame while that registration is being written.
    co_await asio::dispatch(strand, asio::use_awaitable);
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

// Runs the tasks side by side, each on a strand of its own on the current executor, and ends when
// every one has ended; then the first exception in task order is rethrown. A cancel of the caller
// reaches every task, and they are still awaited, so they may refer to the caller's frame.
// (asio's `&&` on awaitables is not used for this: it registers its cancel handler in the caller's
// frame after starting the tasks, so tasks that all end at once on other threads resume the caller
// while that registration is still being written.)
inline boost::asio::awaitable<void> run_together(std::vector<boost::asio::awaitable<void>> tasks) {
    namespace asio = boost::asio;
    if (tasks.empty()) co_return;
    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::optional<std::monostate>> values(tasks.size());
    std::vector<std::exception_ptr> errors(tasks.size());
    using Branch = decltype(detail::async_branch(asio::make_strand(executor), asio::awaitable<void>{}, asio::deferred));
    std::vector<Branch> branches;
    branches.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        branches.push_back(detail::async_branch(asio::make_strand(executor),
                                                detail::capture(std::move(tasks[i]), &values[i], &errors[i]),
                                                asio::deferred));
    // The group is started inside `home` and its completion is delivered there, so the two never
    // overlap.
    auto home = asio::make_strand(executor);
    co_await asio::dispatch(home, asio::use_awaitable);
    co_await asio::experimental::make_parallel_group(std::move(branches))
        .async_wait(asio::experimental::wait_for_all(), asio::bind_executor(home, asio::use_awaitable));
    for (auto& error : errors)
        if (error) std::rethrow_exception(error);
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
