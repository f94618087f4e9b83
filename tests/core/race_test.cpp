/*
 * Tests race_first and run_together on a multi-threaded Runtime, with each case run through
 * run_on. The helper coroutines end at once, end after one hop through the executor, or throw
 * after that hop. The tests check that race_first yields the winner's value, that run_together
 * waits for every task and rethrows the failure that comes first in task order, and that a cancel
 * reaches the tasks run_together holds.
 */
#include "core/error.hpp"
#include "core/race.hpp"
#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace kv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Blocks the calling thread until the task ends on the runtime, and rethrows its exception through
// the future's get.
template <class T>
T run_on(Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

asio::awaitable<int> at_once(int value) { co_return value; }

// The post makes the branch resume later from the executor, possibly on another thread, instead of
// finishing inside the call that starts it.
asio::awaitable<int> after_a_hop(int value) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return value;
}

asio::awaitable<void> after_a_hop(std::atomic<int>& ended) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    ++ended;
}

asio::awaitable<void> failing(const char* text) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw Error(text);
}

// Branches that end at once, on other threads of the run time, while the group is still being
// started (under the tsan preset a group whose end overlaps its start is reported).
TEST(Race, GroupsThatEndAtOnceOnManyThreads) {
    Runtime runtime(4, 1);
    for (int i = 0; i < 300; ++i) {
        // The 10s sleep cannot finish first, so the race must yield i from the other branch.
        EXPECT_EQ(run_on(runtime, race_first(at_once(i), sleep_for(10s))), i);
        EXPECT_EQ(run_on(runtime, race_first(after_a_hop(i), sleep_for(10s))), i);
        std::atomic<int> ended{0};
        run_on(runtime, [&]() -> asio::awaitable<void> {
            std::vector<asio::awaitable<void>> tasks;
            for (int t = 0; t < 3; ++t) tasks.push_back(after_a_hop(ended));
            co_await run_together(std::move(tasks));
        }());
        EXPECT_EQ(ended, 3);
    }
}

TEST(Race, RunTogetherAwaitsEveryTaskThenRethrowsTheFirstInTaskOrder) {
    Runtime runtime(4, 1);
    std::atomic<int> ended{0};
    try {
        run_on(runtime, [&]() -> asio::awaitable<void> {
            std::vector<asio::awaitable<void>> tasks;
            tasks.push_back(after_a_hop(ended));
            tasks.push_back(failing("second"));
            tasks.push_back(failing("third"));
            tasks.push_back(after_a_hop(ended));
            co_await run_together(std::move(tasks));
        }());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // Both failing tasks throw after the same hop, yet "second" is expected because it is
        // earlier in the vector.
        EXPECT_EQ(e.display(), "second");
    }
    // Both non-failing tasks still ran to their end despite the errors.
    EXPECT_EQ(ended, 2);
}

TEST(Race, ACancelReachesEveryTaskOfRunTogether) {
    Runtime runtime(4, 1);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = run_on(runtime, [&]() -> asio::awaitable<std::optional<std::monostate>> {
        std::vector<asio::awaitable<void>> tasks;
        for (int t = 0; t < 3; ++t) tasks.push_back(sleep_for(30s));
        // The 50ms sleep wins, so an empty outcome means run_together lost, and the 10s bound
        // shows its 30s sleeps were cancelled rather than awaited.
        co_return co_await race_first(run_together(std::move(tasks)), sleep_for(50ms));
    }());
    EXPECT_FALSE(outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace kv
