/*
 * Asks a game server for its player counts within a deadline. ping_minecraft skips empty,
 * loopback-looking or port-0 targets, then races ping_forms against a steady timer. ping_forms
 * tries the current handshake-and-status exchange unless the version is legacy only, and falls
 * back to the legacy FE 01 exchange. Every failure, including the timer winning, ends as
 * kPingFailed, while a skipped target gives none.
 */
#include "mcping/ping.hpp"

#include "core/connect_host.hpp"
#include "core/error.hpp"
#include "mcping/answer_read.hpp"
#include "mcping/varint.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <variant>

namespace kv {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

std::optional<std::uint32_t> parse_u32(std::string_view piece) {
    // The plus is stripped by hand because from_chars does not accept a sign for an unsigned type;
    // whatever follows must be all digits, so "7a" or an empty piece gives none.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

asio::awaitable<PlayerCounts> current_ping(const PingTarget& target) {
    const auto ex = co_await asio::this_coro::executor;
    tcp::socket socket = co_await connect_host(target.address, target.port, ex);
    const std::string request = status_request_bytes(target.address, target.port);
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    co_return co_await read_status_answer(socket);
}

asio::awaitable<bool> is_cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    // The state is set once the || race has cancelled ping_forms because the timer finished first.
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<PlayerCounts> ping_forms(PingTarget target) {
    if (!is_legacy_only(target.version)) {
        try {
            co_return co_await current_ping(target);
        } catch (const std::exception&) {
            // Any failure of the current form falls back to the legacy one.
        }
        // The deadline may have cut the current form short: then there is nothing left to try.
        if (co_await is_cancelled()) co_return kPingFailed;
    }
    const auto counts = co_await legacy_ping(target.address, target.port);
    co_return counts.value_or(kPingFailed);
}

}  // namespace

bool is_ping_skipped(std::string_view address, std::uint16_t port) {
    return address.empty() || address == "localhost" || address == "::1" || address.starts_with("127.") ||
           port == 0;
}

bool is_legacy_only(std::string_view version) {
    const auto dot = version.find('.');
    const auto major = parse_u32(version.substr(0, dot));
    // Example: "1.6.4" gives major 1 and minor 6, so legacy only; "1.7.10" gives minor 7, so not;
    // "1." or "1.x" has no readable minor and counts as legacy; "2.0" and "" fail the major check.
    if (major != 1u) return false;
    if (dot == std::string_view::npos) return true;
    std::string_view rest = version.substr(dot + 1);
    const auto minor = parse_u32(rest.substr(0, rest.find('.')));
    return !minor || *minor < 7;
}

std::string status_request_bytes(std::string_view address, std::uint16_t port) {
    std::string body;
    write_varint(0, body);                                     // packet id: handshake
    write_varint(static_cast<std::uint32_t>(-1), body);        // protocol version: unknown
    write_varint(static_cast<std::uint32_t>(address.size()), body);
    body.append(address);
    // The port goes big-endian: 25565 (0x63DD) is written as 0x63, then 0xDD.
    body.push_back(static_cast<char>(port >> 8));
    body.push_back(static_cast<char>(port & 0xFF));
    write_varint(1, body);                                     // next state: status

    std::string request;
    // The handshake is framed by its body length, and the two-byte status request is appended as a
    // second, separately framed packet, so both go out in one write.
    write_varint(static_cast<std::uint32_t>(body.size()), request);
    request += body;
    request.append("\x01\x00", 2);                             // status request: length 1, id 0
    return request;
}

asio::awaitable<std::optional<PlayerCounts>> legacy_ping(std::string host, std::uint16_t port) {
    try {
        const auto ex = co_await asio::this_coro::executor;
        tcp::socket socket = co_await connect_host(host, port, ex);
        static constexpr unsigned char request[] = {0xFE, 0x01};
        co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
        co_return co_await read_legacy_answer(socket);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

asio::awaitable<PingResult> ping_minecraft(PingTarget target, std::chrono::steady_clock::duration limit) {
    // Skipped targets give none, which callers can tell apart from kPingFailed.
    if (is_ping_skipped(target.address, target.port)) co_return std::nullopt;
    try {
        asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
        // The loser of the race is cancelled, which closes its connection.
        auto outcome = co_await (ping_forms(std::move(target)) || deadline.async_wait(asio::use_awaitable));
        // Index 0 means the ping finished first; when the timer won, control falls through to
        // kPingFailed.
        if (outcome.index() == 0) co_return std::get<0>(outcome);
    } catch (const std::exception&) {
        // Nothing of a failure is reported.
    }
    co_return kPingFailed;
}

}  // namespace kv
