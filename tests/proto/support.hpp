#pragma once
// Helpers of the protocol tests: the error text a coroutine ends with, and a raw peer that
// answers one request with exactly the bytes it is given.

#include "core/error.hpp"
#include "core/run_sync.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace kv::test {

// The display text of the kv::Error a coroutine ends with ("" when it succeeds).
template <class T>
std::string error_of(boost::asio::awaitable<T> task) {
    try {
        run_sync(std::move(task));
    } catch (const kv::Error& e) {
        return e.display();
    }
    return "";
}

// Accepts one connection on 127.0.0.1, reads one request frame, writes `reply`, then closes
// (or, with hold, waits until the client closes).
class RawPeer {
public:
    enum class After { close, hold };

    explicit RawPeer(std::string reply, After after = After::close)
        : acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
        thread_ = std::thread([this, reply = std::move(reply), after] {
            boost::system::error_code ec;
            auto socket = acceptor_.accept(ec);
            accepted_ = true;
            if (ec) return;
            unsigned char head[10];
            boost::asio::read(socket, boost::asio::buffer(head), ec);
            std::uint64_t n = 0;
            for (int i = 2; i < 10; ++i) n = (n << 8) | head[i];
            std::string payload(n, '\0');
            boost::asio::read(socket, boost::asio::buffer(payload), ec);
            request_ = payload;
            boost::asio::write(socket, boost::asio::buffer(reply), ec);
            if (after == After::hold) {
                char sink[64];
                while (!ec) socket.read_some(boost::asio::buffer(sink), ec);
            }
        });
    }
    ~RawPeer() {
        if (!accepted_) {  // a blocking accept only wakes for a client: be that client
            boost::asio::ip::tcp::socket poke(io_);
            boost::system::error_code ec;
            poke.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port()}, ec);
        }
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    const std::string& request() const { return request_; }  // valid after the exchange

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::string request_;
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

// An answer header followed by a body, as raw bytes.
inline std::string reply_bytes(std::uint8_t status, std::int64_t length, const std::string& body) {
    std::string out(1, static_cast<char>(status));
    auto v = static_cast<std::uint64_t>(length);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out + body;
}

}  // namespace kv::test
