#pragma once
// A result handed from work that runs elsewhere (a blocking pool, a name-lookup thread)
// to a coroutine whose wait can be abandoned at once.
//
// Both sides own the state: when the waiting coroutine is cancelled it stops waiting at once,
// while the work runs on to its end and drops its result into the state, which dies with its
// last owner. The wake-up channel lives in the waiter's own frame and is reached only under the
// state's mutex while the waiter is there, so late work never touches the waiter's executor
// (which may be gone by then). Thread-safe: `set_*` from any thread, `wait` from one coroutine.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv {

template <class R>
class Handoff {
public:
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    static std::shared_ptr<Handoff> make() { return std::shared_ptr<Handoff>(new Handoff()); }

    // Called once by the work when it ends.
    void set_value(Value v) {
        std::lock_guard lock(mutex_);
        value_.emplace(std::move(v));
        finish_locked();
    }
    void set_error(std::exception_ptr e) {
        std::lock_guard lock(mutex_);
        error_ = std::move(e);
        finish_locked();
    }

    // Waits for the work's result; a cancellation of the waiting coroutine ends the wait at once.
    // The caller keeps the state alive (it holds a shared_ptr) while it awaits this.
    boost::asio::awaitable<R> wait() {
        Channel ready(co_await boost::asio::this_coro::executor, 1);
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            done = done_;
            if (!done) waiter_ = &ready;
        }
        if (!done) {
            Leave leave{this};
            co_await ready.async_receive(boost::asio::use_awaitable);
        }
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) co_return std::move(*value_);
    }

private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // Takes the waiter's channel out of reach when the waiter leaves, normally or cancelled.
    struct Leave {
        Handoff* self;
        ~Leave() {
            std::lock_guard lock(self->mutex_);
            self->waiter_ = nullptr;
        }
    };

    Handoff() = default;

    void finish_locked() {
        done_ = true;
        if (waiter_) waiter_->try_send(boost::system::error_code{});
    }

    std::mutex mutex_;
    bool done_ = false;
    Channel* waiter_ = nullptr;
    std::optional<Value> value_;
    std::exception_ptr error_;
};

}  // namespace kv
