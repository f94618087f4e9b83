#include "gamelog/watchdog.hpp"

#include "gamelog/trace.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>

namespace kv {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What a posted probe job and its waiting watchdog share. The channel lives in the watchdog's
// frame and is reachable only while the watchdog waits for this probe: a job that runs (or is
// dropped) after the watchdog gave up on it, or after the run time is gone, touches nothing.
struct Probe {
    std::mutex mutex;
    Answer* channel = nullptr;  // under mutex

    void answer() {
        std::lock_guard lock(mutex);
        if (channel) channel->try_send(boost::system::error_code());
    }
};

// Answers the probe when the posted job has run, or when the job is dropped unrun (a refused
// post, or the loop ended with it queued): either way the watchdog sees an answer.
struct AnswerOnce {
    std::shared_ptr<Probe> probe;
    explicit AnswerOnce(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce() { probe->answer(); }
};

// Connects a probe to the channel while the watchdog waits, and cuts it off before the channel goes.
struct Waiting {
    std::shared_ptr<Probe> probe;
    Waiting(std::shared_ptr<Probe> p, Answer& channel) : probe(std::move(p)) {
        std::lock_guard lock(probe->mutex);
        probe->channel = &channel;
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() {
        std::lock_guard lock(probe->mutex);
        probe->channel = nullptr;
    }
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
        Answer channel(executor, 1);
        const auto probe = std::make_shared<Probe>();
        const Waiting waiting(probe, channel);
        const auto sent = clock::now();
        app.post_to_main([closer = std::make_shared<AnswerOnce>(probe)]() mutable { closer.reset(); });

        asio::steady_timer limit(executor, times.answer_limit);
        const auto first = co_await (channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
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
