// The session-refresh endpoint under load: CLIENTS concurrent clients send REQUESTS requests in
// all, each answered from the launch's cached token. Prints the errors (goal: 0), the time, and
// the rate against a bare loopback listener that answers one fixed line per connection in the
// same run (the floor of connect, write, reply and close).
//
//   bench_refresh [REQUESTS=1000] [CLIENTS=50]

#include "account/refresh_endpoint.hpp"
#include "bench_util.hpp"
#include "core/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char* kToken = "bench-token";
constexpr const char* kExpected = "OK bench-token\n";

// Shared by every client of one load run: `next` hands out request numbers, so exactly `total`
// requests are attempted however many clients there are, and `errors` counts those that failed or
// got a wrong reply.
struct Tally {
    std::atomic<int> errors{0};
    std::atomic<int> next{0};
};

// Each pass takes a number from `next` and opens a new connection: connect, write, then read until
// the server closes. A failed step skips the later ones, and any failure or any reply other than
// `expected` counts as one error.
asio::awaitable<void> client(tcp::endpoint where, std::string request, std::string expected, int total, Tally& tally) {
    auto executor = co_await asio::this_coro::executor;
    while (tally.next.fetch_add(1) < total) {
        tcp::socket socket(executor);
        std::string reply;
        auto [ec] = co_await socket.async_connect(where, asio::as_tuple(asio::use_awaitable));
        if (!ec) std::tie(ec, std::ignore) = co_await asio::async_write(socket, asio::buffer(request),
                                                                         asio::as_tuple(asio::use_awaitable));
        if (!ec) {
            std::tie(ec, std::ignore) = co_await asio::async_read(socket, asio::dynamic_buffer(reply),
                                                                  asio::as_tuple(asio::use_awaitable));
            // The read collects everything until the peer closes, so end of file is the normal
            // finish here and is not an error.
            if (ec == asio::error::eof) ec = {};
        }
        if (ec || reply != expected) ++tally.errors;
    }
}

// Runs `clients` clients on a thread of their own until `total` requests are done.
std::pair<int, double> load(tcp::endpoint where, const std::string& request, const std::string& expected, int total,
                            int clients) {
    // All clients share this one io_context and so run on the calling thread. run() returns once
    // every client coroutine has finished. Nothing runs before run(), so the timing starts just
    // before it.
    asio::io_context io;
    Tally tally;
    for (int i = 0; i < clients; ++i) asio::co_spawn(io, client(where, request, expected, total, tally), asio::detached);
    const auto start = std::chrono::steady_clock::now();
    io.run();
    return {tally.errors.load(), kv::bench::seconds_since(start)};
}

// The floor: accept, read the two lines, write the fixed reply, close.
asio::awaitable<void> bare_connection(tcp::socket socket) {
    std::string received;
    char buffer[1024];
    boost::system::error_code ec;
    // The request is two lines (the secret, then a name), so reading stops at the second newline
    // or on an error.
    while (!ec && std::count(received.begin(), received.end(), '\n') < 2) {
        std::size_t n = 0;
        std::tie(ec, n) = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        received.append(buffer, n);
    }
    const std::string reply = kExpected;
    co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    // Shutting down the send side gives the client its end of file, which ends its read.
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> bare_accept(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // Accepting fails once the acceptor is closed, which ends this loop.
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), bare_connection(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int clients = argc > 2 ? std::stoi(argv[2]) : 50;
    kv::Runtime runtime;

    // The launch's cache holds a token refreshed just now: every request is answered from it.
    kv::RefreshContext context;
    context.account_name = "Steve";
    context.cache->token = kToken;
    context.cache->refreshed_at = std::chrono::steady_clock::now();
    auto renewals = std::make_shared<std::atomic<int>>(0);
    context.renew = [renewals](const kv::RefreshContext&) -> asio::awaitable<kv::RenewalOutcome> {
        ++*renewals;
        co_return kv::RenewalOutcome{kv::RenewalOutcome::Status::renewed, kToken};
    };
    auto listener = kv::open_refresh_listener(runtime.executor(), context);
    if (!listener) {
        std::fprintf(stderr, "no listener\n");
        return 1;
    }
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), listener->port());
    const std::string request = *listener->secret() + "\nsteve\n";
    const auto [errors, seconds] = load(where, request, kExpected, total, clients);

    // Port 0 lets the system choose a free port; `local_endpoint()` reads it back below.
    tcp::acceptor bare(runtime.executor(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    asio::co_spawn(runtime.executor(), bare_accept(bare), asio::detached);
    const auto [bare_errors, bare_seconds] =
        load({asio::ip::make_address_v4("127.0.0.1"), bare.local_endpoint().port()}, request, kExpected, total, clients);

    std::printf("refresh endpoint: %d requests from %d clients, errors %d, renewals %d, %.3f s (%.0f/s)\n", total,
                clients, errors, renewals->load(), seconds, total / seconds);
    std::printf("bare listener:    %d requests, errors %d, %.3f s (%.0f/s)\n", total, bare_errors, bare_seconds,
                total / bare_seconds);
    // Both runs serve `total` requests, so the rate ratio is the inverse of the time ratio:
    // endpoint 0.5 s and bare 0.25 s give 0.25 / 0.5 = 0.50.
    std::printf("ratio (endpoint rate / bare rate): %.2f\n", bare_seconds / seconds);
    // The close is posted to the acceptor's executor, where the accept coroutine runs, so the
    // acceptor is not used from two threads at once.
    asio::post(bare.get_executor(), [&] { bare.close(); });
    drop_refresh_listener(*listener);
    runtime.shutdown();
    // Only the endpoint's errors decide the exit status; the bare listener's errors and the ratio
    // are only printed.
    return errors == 0 ? 0 : 1;
}
