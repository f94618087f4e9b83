#pragma once
// A game server on 127.0.0.1 that answers the two status-ping forms with bytes chosen by the
// test, so that malformed and silent answers can be served as easily as good ones.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kv::test {

// What the server sends back to one form's request: the bytes, or none for silence
// (the connection stays open until the server stops). Empty bytes close at once.
using FakeReply = std::optional<std::string>;

class FakeGameServer {
public:
    FakeGameServer(FakeReply current, FakeReply legacy);
    ~FakeGameServer();

    std::uint16_t port() const { return port_; }
    int current_requests() const { return current_requests_; }
    int legacy_requests() const { return legacy_requests_; }
    std::string last_current_request() const;

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    FakeReply current_;
    FakeReply legacy_;
    std::atomic<int> current_requests_{0};
    std::atomic<int> legacy_requests_{0};
    mutable std::mutex mutex_;
    std::string last_current_request_;
    std::thread thread_;
};

// A VarInt as the game writes it.
std::string varint(std::uint32_t value);

// A status answer packet (id 0) carrying `text` with its length.
std::string status_packet(std::string_view text);

// A legacy answer: FF, the UTF-16 unit count, the text in UTF-16 big-endian.
std::string legacy_packet(std::u16string_view text);

}  // namespace kv::test
