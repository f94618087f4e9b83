/*
 * Opens a connection for one request, sends its frame and reads the 9-byte answer header, leaving
 * the body on the socket for the caller. connect_within races connect_any against the connect
 * time-out. launcher_exchange then writes the frame and reads the header under the reply time-out.
 * read_reply_body checks the announced length before reading the body whole, and tagged_request
 * chains these steps and turns a nonzero status into a server error.
 */
#include "proto/exchange.hpp"

#include "core/connect_host.hpp"
#include "core/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kv::proto {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Completions give back the error code with the result instead of throwing, so each caller turns a
// failure into kv::Error::system itself.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// The socket belongs to `ex`, the caller's executor (this runs on the strand of the connect
// deadline's race).
asio::awaitable<tcp::socket> connect_any(LauncherEndpoint endpoint, asio::any_io_executor ex) {
    // The address text is taken before the host is moved into connect_host, because the error
    // message needs it afterwards.
    const std::string address = endpoint.address();
    try {
        co_return co_await connect_host(std::move(endpoint.host), endpoint.port, std::move(ex));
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
    // async_read only completes cleanly once the buffer is full, so a connection that ends early
    // arrives here as an error code and never as a partial read.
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
    // The option is best effort: a connection that refuses it still works, so its error code is
    // dropped.
    socket.set_option(tcp::no_delay(true), ignored);

    const std::string frame = encode_request(kind, payload);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(frame), kAsTuple);
    (void)n;
    if (ec) throw Error::system(ec);

    // Only the header read sits under this deadline; the body gets its own in read_reply_body.
    const ReplyHeader header = co_await with_reply_timeout(read_header(socket), timeouts.reply);
    // A negative length throws here, before the Exchange exists, and the socket then closes as it
    // goes out of scope.
    const std::uint64_t length = announced_length(header);
    co_return Exchange{std::move(socket), header.status, length};
}

asio::awaitable<std::string> read_reply_body(tcp::socket& connection, std::uint64_t length, Timeouts timeouts) {
    // Checked before the buffer exists: a hostile length must not reserve memory.
    check_body_size(length);
    std::string body(static_cast<std::size_t>(length), '\0');
    // A zero-length body skips the read entirely and yields an empty string.
    if (length > 0) co_await with_reply_timeout(read_exact(connection, asio::buffer(body)), timeouts.reply);
    co_return body_text(std::move(body));
}

asio::awaitable<std::string> tagged_request(LauncherEndpoint endpoint, RequestTag tag, std::string text,
                                            Timeouts timeouts) {
    Exchange exchange =
        co_await launcher_exchange(std::move(endpoint), RequestKind::tagged, tagged_payload(tag, text), timeouts);
    std::string body = co_await read_reply_body(exchange.connection, exchange.length, timeouts);
    // The body is read before the status is checked, so that a refusal carries the server's text.
    if (exchange.status != 0) throw Error::server(std::move(body));
    co_return body;
}

}  // namespace kv::proto
