#pragma once
// A result handed from work that runs elsewhere (a blocking pool, the resolver's own thread)
// to a coroutine whose wait can be abandoned at once.
//
// Both sides own the shared state: when the waiting coroutine is cancelled it stops waiting
// immediately, while the work runs on to its end and drops its result into the state, which
// dies with its last owner. Thread-safe: `set_*` from any thread, `wait` from one coroutine.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv::proto {

template <class R>
class Handoff {
public:
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    static std::shared_ptr<Handoff> make(boost::asio::any_io_executor ex) {
        return std::shared_ptr<Handoff>(new Handoff(std::move(ex)));
    }

    // Called once by the work when it ends.
    void set_value(Value v) {
        value_.emplace(std::move(v));
        ready_.try_send(boost::system::error_code{});
    }
    void set_error(std::exception_ptr e) {
        error_ = std::move(e);
        ready_.try_send(boost::system::error_code{});
    }

    // Waits for the work's result; a cancellation of the waiting coroutine ends the wait at once.
    boost::asio::awaitable<R> wait() {
        co_await ready_.async_receive(boost::asio::use_awaitable);
        // The channel's lock orders the writes of set_* before this read.
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) co_return std::move(*value_);
    }

private:
    explicit Handoff(boost::asio::any_io_executor ex) : ready_(std::move(ex), 1) {}

    std::optional<Value> value_;
    std::exception_ptr error_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ready_;
};

}  // namespace kv::proto
