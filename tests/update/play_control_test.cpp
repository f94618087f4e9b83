// Cancelling a play step by racing it against the cancel flag.

#include "update/play_control.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

template <class T>
T run_sync(asio::awaitable<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

template <class T>
std::string error_of(asio::awaitable<T> task) {
    try {
        run_sync(std::move(task));
    } catch (const kv::Error& e) {
        return e.display();
    }
    return "";
}

asio::awaitable<int> slow_step(std::chrono::milliseconds d, int value) {
    co_await kv::sleep_for(d);
    co_return value;
}

asio::awaitable<int> failing_step() {
    co_await kv::sleep_for(10ms);
    throw kv::Error("boom");
}

TEST(Cancellable, FlagSetBeforeTheRaceCancels) {
    kv::PlayControl control;
    control.cancelled = true;
    const auto start = Clock::now();
    EXPECT_EQ(error_of(kv::cancellable(control, slow_step(120s, 1))), "CANCELLED");
    EXPECT_LT(Clock::now() - start, 60s);  // not the step's time
}

TEST(Cancellable, FlagSetLaterIsNoticedWithinAPoll) {
    kv::PlayControl control;
    Clock::time_point set_at;
    std::thread canceller([&] {
        std::this_thread::sleep_for(150ms);
        set_at = Clock::now();
        control.cancelled = true;
    });
    EXPECT_EQ(error_of(kv::cancellable(control, slow_step(10s, 1))), "CANCELLED");
    const auto noticed_after = Clock::now() - set_at;
    canceller.join();
    EXPECT_LT(noticed_after, 1s);  // one 100 ms poll plus scheduling slack
}

TEST(Cancellable, StepResultAndErrorsPassThroughAtOnce) {
    kv::PlayControl control;
    EXPECT_EQ(run_sync(kv::cancellable(control, slow_step(10ms, 42))), 42);
    control.cancelled = true;  // a finished step is not undone by a later cancel

    // A failing step ends the race at once; it is not held until a cancel that never comes.
    kv::PlayControl idle;
    EXPECT_EQ(error_of(kv::cancellable(idle, failing_step())), "boom");
}

TEST(RunBlocking, ResultsAndErrorsOfThePool) {
    asio::thread_pool pool(2);
    EXPECT_EQ(run_sync(kv::run_blocking(pool, [] { return 7; })), 7);
    EXPECT_EQ(error_of(kv::run_blocking(pool, []() -> int { throw kv::Error("disk"); })), "disk");
    pool.join();
}

TEST(RunBlocking, CancelledWaitIsAbandonedWhileTheWorkRunsToItsEnd) {
    asio::thread_pool pool(1);
    kv::PlayControl control;
    std::promise<void> release;
    std::promise<void> finished;
    auto gate = release.get_future().share();
    auto done = finished.get_future();

    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        control.cancelled = true;
    });
    EXPECT_EQ(error_of(kv::cancellable(control, kv::run_blocking(pool,
                                                                [gate, &finished] {
                                                                    gate.wait();  // an unpack that takes its time
                                                                    finished.set_value();
                                                                }),
                                       20ms)),
              "CANCELLED");
    canceller.join();
    // The race ended while the work was still blocked; now it may finish, and does.
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    pool.join();
}

}  // namespace
