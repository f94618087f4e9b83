#pragma once
// Runs one coroutine of the back end to its end on a private event loop and hands back its
// result (or rethrows its error).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace kvctl {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return result.get();
}

}  // namespace kvctl
