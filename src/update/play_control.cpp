/*
 * Polls the play's cancel flag on a steady timer and finishes once it is set, checked before each
 * wait.
 */
#include "update/play_control.hpp"

namespace kv {

boost::asio::awaitable<void> watch_cancel(const PlayControl& control, std::chrono::steady_clock::duration interval) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!control.cancelled.load()) {
        timer.expires_after(interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace kv
