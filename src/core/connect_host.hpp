#pragma once
// Opening a TCP connection to a host name and port: the one way every connection of the program
// is opened (launcher-server requests, endpoint probes, status pings).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace kv {

// Looks `host` up (`lookup_host`: address texts directly, names on a thread of their own) and
// tries each of its addresses in turn; the first that accepts is used. The socket belongs to
// `executor`. Has no deadline of its own: callers race it against theirs, and a lost race ends
// the wait for a lookup at once. Throws kv::Error with the system's text of the last attempt,
// or "could not resolve to any address" when there was no address to try.
boost::asio::awaitable<boost::asio::ip::tcp::socket> connect_host(std::string host, std::uint16_t port,
                                                                  boost::asio::any_io_executor executor);

}  // namespace kv
