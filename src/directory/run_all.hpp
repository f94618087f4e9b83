#pragma once
// Runs several tasks at once on the current executor and waits for every one of them.

#include "core/handoff.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kv {

// The results in the order of the tasks. The first exception (in task order) is rethrown once
// every task has ended.
//
// The tasks are spawned on their own, with no cancellation tied to the caller: each must end by
// itself (every probe and ping has its own time limit). A caller that is cancelled stops waiting
// at once; the tasks then run on to their end and drop their results into the shared state.
template <class T>
boost::asio::awaitable<std::vector<T>> run_all(std::vector<boost::asio::awaitable<T>> tasks) {
    namespace asio = boost::asio;
    if (tasks.empty()) co_return std::vector<T>{};

    struct Shared {
        std::mutex mutex;
        std::vector<std::optional<T>> values;
        std::vector<std::exception_ptr> errors;
        std::size_t left = 0;
        std::shared_ptr<Handoff<void>> done = Handoff<void>::make();
    };
    auto shared = std::make_shared<Shared>();
    shared->values.resize(tasks.size());
    shared->errors.resize(tasks.size());
    shared->left = tasks.size();

    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        asio::co_spawn(ex, std::move(tasks[i]), [shared, i](std::exception_ptr error, T value) {
            bool last = false;
            {
                std::lock_guard lock(shared->mutex);
                if (error) shared->errors[i] = std::move(error);
                else shared->values[i].emplace(std::move(value));
                last = --shared->left == 0;
            }
            if (last) shared->done->set_value({});
        });
    }
    co_await shared->done->wait();

    std::lock_guard lock(shared->mutex);
    for (auto& error : shared->errors)
        if (error) std::rethrow_exception(error);
    std::vector<T> results;
    results.reserve(shared->values.size());
    for (auto& value : shared->values) results.push_back(std::move(*value));
    co_return results;
}

}  // namespace kv
