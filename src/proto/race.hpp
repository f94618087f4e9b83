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
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv::proto {

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Runs the step and keeps its outcome in the caller's frame; never throws, so the group
// sees it end the moment the step ends.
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

inline boost::asio::awaitable<void> swallow(boost::asio::awaitable<void> other) {
    try {
        co_await std::move(other);
    } catch (...) {
    }
}

}  // namespace detail

// Races `step` against `other`: the step's value (or its exception) when the step ends first,
// none when `other` ends first (the step is then cancelled and its outcome discarded).
template <class T>
boost::asio::awaitable<std::optional<detail::Stored<T>>> race_first(boost::asio::awaitable<T> step,
                                                                    boost::asio::awaitable<void> other) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Stored<T>> value;
    std::exception_ptr error;
    auto [order, e0, e1] = co_await asio::experimental::make_parallel_group(
                               asio::co_spawn(ex, detail::capture(std::move(step), &value, &error), asio::deferred),
                               asio::co_spawn(ex, detail::swallow(std::move(other)), asio::deferred))
                               .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    (void)e0;
    (void)e1;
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

}  // namespace kv::proto
