#include "account/refresh_endpoint.hpp"

#include "account/refresh_secret.hpp"
#include "core/text.hpp"
#include "gamelog/trace.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sodium.h>

#include <algorithm>

namespace kv {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Accept failures are ignored, but one that repeats at once (no free descriptors) must not
// spin the thread.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

// Reading stops at two newlines, at the read limit, or at the first error. End of file is not a
// failure; any other error sets `read_failed` so that a trailing unterminated line is dropped.
asio::awaitable<std::string> serve_refresh(tcp::socket& socket, const RefreshContext& context) {
    // Read at most kRefreshReadLimit bytes; beyond them the stream counts as ended.
    std::string received;
    bool read_failed = false;
    std::string buffer(kRefreshReadBuffer, '\0');
    while (received.size() < kRefreshReadLimit) {
        const auto newlines = std::count(received.begin(), received.end(), '\n');
        if (newlines >= 2) break;
        // `room` keeps `received` from ever passing the limit: with a limit of 1024 and 1000 bytes
        // already held, at most 24 bytes are read, even from a larger buffer.
        const std::size_t room = std::min(buffer.size(), kRefreshReadLimit - received.size());
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer.data(), room),
                                                       asio::as_tuple(asio::use_awaitable));
        // Bytes that arrive together with an error are appended before the error is looked at, so
        // they are still split.
        received.append(buffer.data(), n);
        if (ec) {
            read_failed = ec != asio::error::eof;
            break;
        }
    }
    const auto [secret_line, name_line] = refresh_request_lines(received, read_failed);
    // The raw bytes that held the secret are wiped; the split lines are separate strings.
    sodium_memzero(received.data(), received.size());
    co_return co_await refresh_reply(secret_line, name_line, context);
}

}  // namespace

// Splits off at most two lines. A trailing '\r' is removed only from newline-terminated lines, and
// a line that is not valid UTF-8 is left empty. With "abc\r\nPlayer", end of file gives {"abc",
// "Player"}, while a failed read gives {"abc", ""}.
std::pair<std::string, std::string> refresh_request_lines(std::string_view received, bool read_failed) {
    std::string lines[2];
    for (auto& line : lines) {
        // Once the input runs out, the remaining lines stay empty.
        if (received.empty()) break;
        const auto end = received.find('\n');
        std::string_view text = received.substr(0, end);
        if (end == std::string_view::npos) {
            received = {};
            if (read_failed) break;  // cut by the failure
        } else {
            received.remove_prefix(end + 1);
            if (text.ends_with('\r')) text.remove_suffix(1);
        }
        if (is_valid_utf8(text)) line = text;
    }
    return {std::move(lines[0]), std::move(lines[1])};
}

asio::awaitable<std::string> refresh_reply(std::string_view secret_line, std::string_view name_line,
                                           const RefreshContext& context) {
    // The secret goes through `refresh_secret_matches`; the name is trimmed and compared ignoring
    // ASCII case, so " player " is admitted for "Player".
    if (!refresh_secret_matches(secret_line, context.secret) ||
        !ascii_iequals(trim_unicode(name_line), context.account_name))
        co_return "ERR denied";

    trace("игра просит обновить сессию");
    std::string reply;
    {
        // The cache lock covers only the age check and the copy; `renew` runs without it.
        std::lock_guard lock(context.cache->mutex);
        if (context.cache->token &&
            std::chrono::steady_clock::now() - context.cache->refreshed_at < context.token_reuse)
            reply = "OK " + *context.cache->token;
    }
    if (reply.empty()) {
        RenewalOutcome outcome;
        try {
            // An exception from `renew` counts as a failed sign-in.
            if (context.renew) outcome = co_await context.renew(context);
        } catch (const std::exception&) {
            outcome.status = RenewalOutcome::Status::auth_failed;
        }
        // Cut off by the exchange limit: the connection closes without a reply or a trace line.
        const auto state = co_await asio::this_coro::cancellation_state;
        // Looked at after `renew` returns, so a renewal cut off by the deadline answers nothing at
        // all.
        if (state.cancelled() != asio::cancellation_type::none) co_return std::string();
        switch (outcome.status) {
            case RenewalOutcome::Status::renewed: {
                // The new token and its time are stored together under the lock, so later
                // connections within `token_reuse` get this token back.
                std::lock_guard lock(context.cache->mutex);
                context.cache->refreshed_at = std::chrono::steady_clock::now();
                context.cache->token = outcome.token;
                reply = "OK " + outcome.token;
                break;
            }
            case RenewalOutcome::Status::no_saved_password: reply = "ERR no saved password"; break;
            case RenewalOutcome::Status::auth_failed: reply = "ERR auth failed"; break;
            case RenewalOutcome::Status::wrong_account: reply = "ERR wrong account"; break;
        }
    }
    trace(reply.starts_with("OK ") ? "сессия обновлена для игры" : "обновить сессию для игры не удалось");
    co_return reply;
}

asio::awaitable<void> handle_refresh_connection(tcp::socket socket, RefreshContext context) {
    try {
        asio::steady_timer deadline(socket.get_executor(), context.exchange_limit);
        // The `||` operator races the reading and reply against the deadline and cancels whichever
        // has not finished; index 1 means the deadline won and nothing is written.
        auto outcome = co_await (serve_refresh(socket, context) || deadline.async_wait(asio::use_awaitable));
        if (outcome.index() == 0) {
            const std::string line = std::get<0>(outcome) + "\n";
            auto [ec, n] = co_await asio::async_write(socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
            (void)n;
            // Shutting down the send side after a successful write marks the end of the reply.
            if (!ec) socket.shutdown(tcp::socket::shutdown_send, ec);
        }
    } catch (const std::exception&) {
        // Nothing to tell anyone: the connection just closes.
    }
    // Reached on every path, including exceptions, so each connection's socket is closed.
    boost::system::error_code ignored;
    socket.close(ignored);
}

asio::awaitable<void> refresh_accept_loop(tcp::acceptor acceptor, RefreshContext context) {
    const auto connection_executor = acceptor.get_executor();
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (!ec) {
            // Each connection gets its own copy of `context`; its cache is shared through the
            // pointer.
            asio::co_spawn(connection_executor, handle_refresh_connection(std::move(socket), context), asio::detached);
            continue;
        }
        // Cancellation is checked only after a failed accept: cancelling the loop makes the
        // pending accept complete with an error, which leads here. Any other failure pauses before
        // the next accept.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptRetryPause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// The accept loop runs on a strand of its own so that the stop request, which may come from
// any thread, reaches it through that strand.
struct RefreshListener::Stopper {
    explicit Stopper(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
};

RefreshListener& RefreshListener::operator=(RefreshListener&& other) noexcept {
    if (this != &other) {
        // The listener's current loop is stopped and its secret wiped before the other's state is
        // taken over.
        drop_refresh_listener(*this);
        secret_ = std::move(other.secret_);
        stopper_ = std::move(other.stopper_);
        port_ = other.port_;
    }
    return *this;
}

RefreshListener::~RefreshListener() { drop_refresh_listener(*this); }

std::optional<RefreshListener> open_refresh_listener(asio::any_io_executor executor, RefreshContext context) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(local.protocol(), ec);
    if (!ec) acceptor.bind(local, ec);
    if (!ec) acceptor.listen(kRefreshBacklog, ec);
    // Any failure from open to listen answers none; the acceptor closes itself on the way out.
    if (ec) return std::nullopt;
    const auto port = acceptor.local_endpoint(ec).port();
    if (ec) return std::nullopt;

    RefreshListener listener;
    listener.port_ = port;
    listener.secret_ = make_refresh_secret();
    listener.stopper_ = std::make_shared<RefreshListener::Stopper>(executor);
    // The listener and the loop's context each hold their own copy of the secret.
    context.secret = *listener.secret_;
    // The completion handler holds the stopper, so the signal outlives the slot bound to it.
    auto& stopper = *listener.stopper_;
    // The completion handler holds a reference to the stopper, so the signal stays alive as long
    // as the loop that listens to it.
    asio::co_spawn(stopper.strand, refresh_accept_loop(std::move(acceptor), std::move(context)),
                   asio::bind_cancellation_slot(stopper.signal.slot(),
                                                [keep = listener.stopper_](std::exception_ptr) {}));
    return listener;
}

void drop_refresh_listener(RefreshListener& listener) {
    // Moving the stopper out makes a second drop find nothing, which keeps the destructor after a
    // move or an earlier drop harmless.
    if (auto stopper = std::move(listener.stopper_)) {
        auto& strand = stopper->strand;
        // The emit runs on the loop's strand, and the posted task keeps the stopper alive until it
        // has run.
        asio::post(strand, [stopper = std::move(stopper)] { stopper->signal.emit(asio::cancellation_type::all); });
    }
    if (listener.secret_) {
        // The secret is zeroed before its storage is released.
        sodium_memzero(listener.secret_->data(), listener.secret_->size());
        listener.secret_.reset();
    }
}

}  // namespace kv
