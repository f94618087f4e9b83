/*
 * Runs a loopback TCP server on its own thread that tells the two status-ping forms apart by their
 * first byte and answers each with bytes the test supplied. The constructor binds a system-chosen
 * port, spawns an accept loop on io_, then starts the thread running io_; each connection gets its
 * own coroutine that reads the request byte by byte, counts it and hands the socket to answer.
 * Counters are atomics and the last request sits behind mutex_ because the test thread reads them
 * while io_ runs.
 */
#include "mcping/fake_game_server.hpp"

#include "mcping/varint.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kv::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Suspends until one byte arrives and records it in seen; a closed or failed connection throws and
// ends the calling coroutine.
asio::awaitable<unsigned char> read_byte(tcp::socket& socket, std::string& seen) {
    unsigned char byte = 0;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::use_awaitable);
    seen.push_back(static_cast<char>(byte));
    co_return byte;
}

// nullopt keeps the socket open by waiting on a timer of the largest duration, which only ends
// when io_ stops; an empty string writes nothing, and otherwise the socket closes once the
// coroutine's frame is destroyed.
asio::awaitable<void> answer(tcp::socket socket, const FakeReply& reply) {
    if (!reply) {
        asio::steady_timer forever(socket.get_executor(), asio::steady_timer::duration::max());
        co_await forever.async_wait(asio::use_awaitable);
        co_return;
    }
    if (!reply->empty()) co_await asio::async_write(socket, asio::buffer(*reply), asio::use_awaitable);
}

}  // namespace

FakeGameServer::FakeGameServer(FakeReply current, FakeReply legacy)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      current_(std::move(current)),
      legacy_(std::move(legacy)) {
    // Port 0 was requested, so the port the system picked is read back here for tests to connect
    // to.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
            for (;;) {
                tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
                asio::co_spawn(
                    io_,
                    [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                        std::string seen;
                        const unsigned char first = co_await read_byte(s, seen);
                        // 0xFE opens the legacy form: its second byte is consumed and the request
                        // counted, with nothing else parsed.
                        if (first == 0xFE) {
                            co_await read_byte(s, seen);
                            ++legacy_requests_;
                            co_await answer(std::move(s), legacy_);
                            co_return;
                        }
                        // Handshake: its length, its body, then the two bytes of the status request.
                        std::uint32_t length = first & 0x7F;
                        // The handshake length is decoded as bytes arrive: while the last byte
                        // read has its top bit set, the next one's low seven bits go seven places
                        // higher, so 0x96 0x01 gives 22 + (1 << 7) = 150.
                        for (int shift = 7; seen.back() & 0x80; shift += 7)
                            length |= static_cast<std::uint32_t>(co_await read_byte(s, seen) & 0x7F) << shift;
                        // length + 2 covers the handshake body plus the status request's length
                        // byte and id, so the whole request is read before it is recorded.
                        for (std::uint32_t i = 0; i < length + 2; ++i) co_await read_byte(s, seen);
                        {
                            std::lock_guard lock(mutex_);
                            last_current_request_ = seen;
                        }
                        ++current_requests_;
                        co_await answer(std::move(s), current_);
                    },
                    asio::detached);
            }
        },
        asio::detached);
    // Started only after the accept loop is queued, so run() has work and does not return at once.
    thread_ = std::thread([this] { io_.run(); });
}

FakeGameServer::~FakeGameServer() {
    // stop() makes run() return even while silent connections still wait, so join() can finish.
    io_.stop();
    thread_.join();
}

std::string FakeGameServer::last_current_request() const {
    std::lock_guard lock(mutex_);
    return last_current_request_;
}

std::string varint(std::uint32_t value) {
    std::string out;
    write_varint(value, out);
    return out;
}

std::string status_packet(std::string_view text) {
    // Packet id 0 and the text length go in as VarInts, then the whole body is prefixed with its
    // own length.
    std::string body = varint(0) + varint(static_cast<std::uint32_t>(text.size()));
    body += text;
    return varint(static_cast<std::uint32_t>(body.size())) + body;
}

// The announced count is in UTF-16 units, not bytes: nine units are announced as 00 09 and
// followed by 18 bytes.
std::string legacy_packet(std::u16string_view text) {
    std::string out;
    out.push_back('\xFF');
    out.push_back(static_cast<char>(text.size() >> 8));
    out.push_back(static_cast<char>(text.size() & 0xFF));
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit >> 8));
        out.push_back(static_cast<char>(unit & 0xFF));
    }
    return out;
}

}  // namespace kv::test
