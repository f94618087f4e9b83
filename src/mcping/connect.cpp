/*
 * Resolves a host name in a detached task and hands the result over a one-slot channel, then
 * connects a socket to the resolved addresses in turn. The caller only awaits the channel, so
 * cancelling it ends the wait without waiting for the resolver.
 */
#include "mcping/connect.hpp"

#include "core/error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace kv {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<tcp::socket> connect_host(std::string host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, tcp::resolver::results_type)>;
    auto answer = std::make_shared<Channel>(ex, 1);

    asio::co_spawn(
        ex,
        [answer, host, port]() -> asio::awaitable<void> {
            tcp::resolver resolver(co_await asio::this_coro::executor);
            boost::system::error_code ec;
            auto results = co_await resolver.async_resolve(host, std::to_string(port),
                                                           asio::redirect_error(asio::use_awaitable, ec));
            // try_send never blocks; the single buffer slot keeps the result even when nobody
            // receives it any more.
            answer->try_send(ec, std::move(results));
        },
        asio::detached);

    boost::system::error_code ec;
    auto results = co_await answer->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    // A resolve failure travels as the message's error code and is thrown here as a system Error.
    if (ec) throw Error::system(ec);

    tcp::socket socket(ex);
    co_await asio::async_connect(socket, results, asio::use_awaitable);
    co_return socket;
}

}  // namespace kv
