#include "proto/exchange.hpp"

#include "core/handoff.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kv::proto {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Resolution runs on the resolver's own thread and cannot be interrupted; waiting for it
// through a Handoff lets the connect deadline end the wait at once regardless.
asio::awaitable<tcp::resolver::results_type> resolve(std::string host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    // An address literal resolves to itself; skip the trip through the resolver's thread.
    boost::system::error_code not_literal;
    const auto literal = asio::ip::make_address(host, not_literal);
    if (!not_literal)
        co_return tcp::resolver::results_type::create(tcp::endpoint(literal, port), host, std::to_string(port));
    auto handoff = Handoff<tcp::resolver::results_type>::make();
    auto resolver = std::make_shared<tcp::resolver>(ex);
    resolver->async_resolve(host, std::to_string(port),
                            [handoff, resolver](boost::system::error_code ec, tcp::resolver::results_type results) {
                                if (ec)
                                    handoff->set_error(std::make_exception_ptr(Error::system(ec)));
                                else
                                    handoff->set_value(std::move(results));
                            });
    co_return co_await handoff->wait();
}

// Tries every resolved address in order; the first that accepts is used. The socket belongs to
// `ex`, the caller's executor (this runs on the strand of the connect deadline's race).
asio::awaitable<tcp::socket> connect_any(LauncherEndpoint endpoint, asio::any_io_executor ex) {
    const std::string address = endpoint.address();
    try {
        auto results = co_await resolve(endpoint.host, endpoint.port);
        boost::system::error_code last;
        for (const auto& entry : results) {
            tcp::socket socket(ex);
            auto [ec] = co_await socket.async_connect(entry.endpoint(), kAsTuple);
            if (!ec) co_return socket;
            last = ec;
        }
        if (!last) throw Error("could not resolve to any address");
        throw Error::system(last);
    } catch (Error& e) {
        throw connect_error(address, std::move(e));
    }
}

asio::awaitable<tcp::socket> connect_within(LauncherEndpoint endpoint, Timeouts timeouts) {
    std::string timeout_text = "нет ответа от сервера лаунчера (" + endpoint.address() + ")";
    auto ex = co_await asio::this_coro::executor;
    co_return co_await with_timeout(connect_any(endpoint, ex), timeouts.connect, std::move(timeout_text));
}

asio::awaitable<void> read_exact(tcp::socket& socket, asio::mutable_buffer buffer) {
    auto [ec, n] = co_await asio::async_read(socket, buffer, kAsTuple);
    (void)n;
    if (ec) throw Error::system(ec);
}

asio::awaitable<ReplyHeader> read_header(tcp::socket& socket) {
    std::array<unsigned char, kReplyHeaderSize> bytes{};
    try {
        co_await read_exact(socket, asio::buffer(bytes));
    } catch (Error& e) {
        throw std::move(e).context("соединение с сервером лаунчера оборвалось");
    }
    co_return decode_reply_header(bytes);
}

}  // namespace

Error connect_error(std::string_view address, Error cause) {
    return std::move(cause).context("не удалось подключиться к серверу лаунчера (" + std::string(address) + ")");
}

asio::awaitable<Exchange> launcher_exchange(LauncherEndpoint endpoint, RequestKind kind, std::string payload,
                                            Timeouts timeouts) {
    tcp::socket socket = co_await connect_within(endpoint, timeouts);

    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);

    const std::string frame = encode_request(kind, payload);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(frame), kAsTuple);
    (void)n;
    if (ec) throw Error::system(ec);

    const ReplyHeader header = co_await with_reply_timeout(read_header(socket), timeouts.reply);
    const std::uint64_t length = announced_length(header);
    co_return Exchange{std::move(socket), header.status, length};
}

asio::awaitable<std::string> read_reply_body(tcp::socket& connection, std::uint64_t length, Timeouts timeouts) {
    // Checked before the buffer exists: a hostile length must not reserve memory.
    check_body_size(length);
    std::string body(static_cast<std::size_t>(length), '\0');
    if (length > 0) co_await with_reply_timeout(read_exact(connection, asio::buffer(body)), timeouts.reply);
    co_return body_text(std::move(body));
}

asio::awaitable<std::string> tagged_request(LauncherEndpoint endpoint, RequestTag tag, std::string text,
                                            Timeouts timeouts) {
    Exchange exchange =
        co_await launcher_exchange(std::move(endpoint), RequestKind::tagged, tagged_payload(tag, text), timeouts);
    std::string body = co_await read_reply_body(exchange.connection, exchange.length, timeouts);
    if (exchange.status != 0) throw Error::server(std::move(body));
    co_return body;
}

}  // namespace kv::proto
