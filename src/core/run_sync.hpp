#pragma once
// Runs one coroutine on a private event loop until it ends and hands back its result (or
// rethrows its error). For callers that have no run time of their own: the command-line
// driver, tests and benchmarks.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <utility>

namespace kv {

template <class T>
T run_sync(boost::asio::awaitable<T> task) {
    boost::asio::io_context io(1);
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return result.get();
}

}  // namespace kv
