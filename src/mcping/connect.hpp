#pragma once
// Opening a TCP connection to a host name and port in a way that a deadline race can cut off.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace kv {

// Resolves `host` and tries each of its addresses in turn. Throws on failure.
// The system resolver cannot be interrupted once it runs, so it runs as a task of its own and
// this coroutine only waits for its answer: a cancellation (the loser of `||`) ends the wait
// at once instead of after the resolver gives up.
boost::asio::awaitable<boost::asio::ip::tcp::socket> connect_host(std::string host, std::uint16_t port);

}  // namespace kv
