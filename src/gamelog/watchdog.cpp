#include "gamelog/watchdog.hpp"

#include "gamelog/trace.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace kv {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Closes the probe's channel when the posted job has run, or when the job is dropped unrun
// (the loop ended): either way the waiting probe sees an answer.
struct AnswerOnce {
    std::shared_ptr<Answer> channel;
    explicit AnswerOnce(std::shared_ptr<Answer> c) : channel(std::move(c)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce() { channel->close(); }
};

std::string stall_line(std::int64_t ms) {
    std::string line = "главный поток не отвечал ";
    line += std::to_string(ms);
    line += " мс";
    return line;
}

}  // namespace

asio::awaitable<void> main_thread_watchdog(AppHandle& app, std::chrono::seconds duration, WatchdogTimes times) {
    using clock = std::chrono::steady_clock;
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = clock::now() + duration;
    while (clock::now() < deadline) {
        auto channel = std::make_shared<Answer>(executor, 1);
        const auto sent = clock::now();
        // The job owns the closer: running it (or dropping it) answers the probe. A refused
        // post drops it at once, which counts as an answer too.
        auto closer = std::make_shared<AnswerOnce>(channel);
        app.post_to_main([closer = std::move(closer)]() mutable { closer.reset(); });

        asio::steady_timer limit(executor, times.answer_limit);
        const auto first = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                                     limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (first.index() == 0) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - sent).count();
            if (ms > kMainThreadStall.count()) trace(stall_line(ms));
        } else {
            trace("главный поток не отвечает больше 30 с");
        }

        asio::steady_timer pause(executor, times.probe_pause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace kv
