#pragma once
// One request and its answer with the launcher server, over a connection opened for it alone.
// Every failure is a kv::Error whose texts the pages show as they are.

#include "config/endpoint.hpp"
#include "core/error.hpp"
#include "core/race.hpp"
#include "proto/frame.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::proto {

// An answer whose header has been read: the open connection is the caller's to read the body
// from and to close by dropping it.
struct Exchange {
    boost::asio::ip::tcp::socket connection;
    std::uint8_t status = 0;
    std::uint64_t length = 0;  // never negative on the wire: a negative length fails the exchange
};

// Connects (8 s for resolution and every address), sends the frame, reads and checks the header.
boost::asio::awaitable<Exchange> launcher_exchange(LauncherEndpoint endpoint, RequestKind kind, std::string payload,
                                                   Timeouts timeouts = {});

// Reads a body of `length` bytes (at most 64 MiB, checked before anything is allocated) under
// one time-out for the whole body; invalid UTF-8 becomes U+FFFD.
boost::asio::awaitable<std::string> read_reply_body(boost::asio::ip::tcp::socket& connection, std::uint64_t length,
                                                    Timeouts timeouts = {});

// A tagged request: the answer text on status 0, else kv::Error::server with the answer text.
boost::asio::awaitable<std::string> tagged_request(LauncherEndpoint endpoint, RequestTag tag, std::string text,
                                                   Timeouts timeouts = {});

// Puts the reply time-out (55 s unless given) around one read: "сервер лаунчера не ответил вовремя".
template <class T>
boost::asio::awaitable<T> with_reply_timeout(boost::asio::awaitable<T> read,
                                             std::chrono::steady_clock::duration timeout = kReplyTimeout) {
    return with_timeout(std::move(read), timeout, "сервер лаунчера не ответил вовремя");
}

// Adds "не удалось подключиться к серверу лаунчера ({address})" above the cause of a failed connect.
Error connect_error(std::string_view address, Error cause);

}  // namespace kv::proto
