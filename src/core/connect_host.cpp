/*
 * Connects to a host by looking up its addresses and trying them in order, each on a fresh socket.
 */
#include "core/connect_host.hpp"

#include "core/error.hpp"
#include "core/name_lookup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<tcp::socket> connect_host(std::string host, std::uint16_t port, asio::any_io_executor executor) {
    const HostAddresses addresses = co_await lookup_host(std::move(host), port);
    boost::system::error_code last;
    for (const auto& address : addresses) {
        // Each attempt gets a new socket, and a failed one is destroyed when its loop iteration
        // ends.
        tcp::socket socket(executor);
        auto [ec] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
        if (!ec) co_return socket;
        last = ec;
    }
    // `last` stays clear only when the lookup yielded no address to try.
    if (!last) throw Error("could not resolve to any address");
    throw Error::system(last);
}

}  // namespace kv
