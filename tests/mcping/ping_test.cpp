/*
 * End-to-end tests of ping_minecraft against FakeGameServer instances on loopback, checking both
 * the counts returned and which request forms reached the server. Most tests go through the ping
 * helper, which runs one ping to completion on a private io_context; the concurrency test instead
 * spawns thirty pings on a Runtime's executor and waits on their futures. Servers are built per
 * case so their request counters start at zero.
 */
#include "mcping/ping.hpp"

#include "core/runtime.hpp"
#include "mcping/fake_game_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using kv::PlayerCounts;
using kv::test::FakeGameServer;
using kv::test::legacy_packet;
using kv::test::status_packet;
using kv::test::varint;

// The fake listens on 127.0.0.1, which the ping refuses by address; the capitalised name
// resolves to the same loopback address and is pinged.
constexpr const char* kHost = "LOCALHOST";

// Runs a fresh io_context until the spawned ping finishes; get() then returns its value or
// rethrows an exception thrown inside the coroutine.
kv::PingResult ping(kv::PingTarget target, std::chrono::steady_clock::duration limit = kv::kPingTimeLimit) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, kv::ping_minecraft(std::move(target), limit), boost::asio::use_future);
    io.run();
    return result.get();
}

const std::string kGoodStatus = status_packet(R"({"players":{"online":12,"max":100}})");
const std::string kGoodLegacy = legacy_packet(u"\u00A71\0" u"127\0" u"1.6.4\0" u"A server\0" u"3\0" u"20"s);

TEST(Ping, CurrentFormSendsTheHandshakeAndReadsTheCounts) {
    FakeGameServer server(kGoodStatus, kGoodLegacy);
    EXPECT_EQ(ping({kHost, server.port(), "1.20.1"}), PlayerCounts(12, 100));
    EXPECT_EQ(server.current_requests(), 1);
    EXPECT_EQ(server.legacy_requests(), 0);
    // The recorded bytes contain the port the fake picked, so the expected request is rebuilt from
    // the same host and port.
    EXPECT_EQ(server.last_current_request(), kv::status_request_bytes(kHost, server.port()));
}

TEST(Ping, BadCurrentAnswersFallBackToTheLegacyForm) {
    // Announces a text of 2,000,000 bytes while only two follow.
    const std::string too_long = varint(2'000'005) + varint(0) + varint(2'000'000) + "{}";
    const std::array<std::pair<const char*, std::string>, 6> cases{{
        {"packet id 1", varint(3) + varint(1) + varint(1) + "{"},
        {"text length 2,000,000", too_long},
        {"six-byte VarInt", "\x80\x80\x80\x80\x80\x01"s},
        {"fractional online", status_packet(R"({"players":{"online":12.0,"max":100}})")},
        {"not JSON", status_packet("players: 12")},
        {"closed without an answer", ""},
    }};
    // Each row gets a fresh server and needs exactly one current-form request followed by one
    // legacy request, the legacy answer supplying 3 and 20.
    for (const auto& [what, reply] : cases) {
        FakeGameServer server(reply, kGoodLegacy);
        EXPECT_EQ(ping({kHost, server.port(), "1.12.2"}), PlayerCounts(3, 20)) << what;
        EXPECT_EQ(server.current_requests(), 1) << what;
        EXPECT_EQ(server.legacy_requests(), 1) << what;
    }
}

TEST(Ping, LegacyAnswersAndTheirFailures) {
    // Version 1.6.4 goes straight to the legacy form; the FE-led reply and the one announcing nine
    // units but carrying one show that a wrong first byte or a short body fails the ping.
    const std::array<std::tuple<const char*, std::string, PlayerCounts>, 5> cases{{
        {"section layout", legacy_packet(u"A server\u00A75\u00A740"), {5, 40}},
        {"five fields", legacy_packet(u"\u00A71\0" u"127\0" u"1.6.4\0" u"A server\0" u"3"s), {3, 0}},
        {"no section sign", legacy_packet(u"A server"), kv::kPingFailed},
        {"first byte not FF", "\xFE\x00\x01\x00\x33"s, kv::kPingFailed},
        {"shorter than announced", "\xFF\x00\x09\x00\x33"s, kv::kPingFailed},
    }};
    for (const auto& [what, reply, want] : cases) {
        FakeGameServer server(""s, reply);
        EXPECT_EQ(ping({kHost, server.port(), "1.6.4"}), want) << what;
        EXPECT_EQ(server.current_requests(), 0) << what;  // 1.6.4 never tries the current form
    }
}

// No fallback to the current form happens for a legacy version: the empty legacy reply closes the
// connection and the ping fails although a good status answer was on offer.
TEST(Ping, CurrentOnlyServerShowsFailureForALegacyVersion) {
    FakeGameServer server(kGoodStatus, ""s);
    EXPECT_EQ(ping({kHost, server.port(), "1.6.4"}), kv::kPingFailed);
    EXPECT_EQ(server.current_requests(), 0);
    EXPECT_EQ(server.legacy_requests(), 1);
}

// Skipped targets yield nullopt, distinct from kPingFailed, and the zero counters show no
// connection reached the server.
TEST(Ping, NotPingedAddressesOpenNoConnection) {
    FakeGameServer server(kGoodStatus, kGoodLegacy);
    for (const char* address : {"127.0.0.1", "localhost"})
        EXPECT_EQ(ping({address, server.port(), "1.20.1"}), std::nullopt) << address;
    EXPECT_EQ(ping({kHost, 0, "1.20.1"}), std::nullopt);
    EXPECT_EQ(server.current_requests() + server.legacy_requests(), 0);
}

// The server is destroyed before the ping, so nothing listens on its former port any more.
TEST(Ping, UnreachableServerFails) {
    std::uint16_t port = 0;
    {
        FakeGameServer closed(""s, ""s);
        port = closed.port();
    }
    EXPECT_EQ(ping({kHost, port, "1.20.1"}), kv::kPingFailed);
}

// The directory pings a whole list at once on the multi-threaded run time.
TEST(Ping, ManyPingsAtOnceOnTheRunTime) {
    FakeGameServer good(kGoodStatus, kGoodLegacy);
    FakeGameServer legacy_only(""s, kGoodLegacy);
    FakeGameServer silent(std::nullopt, std::nullopt);
    kv::Runtime runtime(4, 1);
    const std::array<std::pair<const FakeGameServer*, kv::PingResult>, 3> servers{
        {{&good, PlayerCounts{12, 100}}, {&legacy_only, PlayerCounts{3, 20}}, {&silent, kv::kPingFailed}}};
    std::vector<std::pair<std::future<kv::PingResult>, kv::PingResult>> pings;
    // Thirty pings rotate over three servers, ten each, all spawned before any is awaited so they
    // overlap; the silent ones must end at the 500 ms limit or get() would block for good.
    for (int i = 0; i < 30; ++i) {
        const auto& [server, want] = servers[i % 3];
        pings.emplace_back(boost::asio::co_spawn(runtime.executor(),
                                                 kv::ping_minecraft({kHost, server->port(), "1.20.1"}, 500ms),
                                                 boost::asio::use_future),
                           want);
    }
    for (auto& [ping, want] : pings) EXPECT_EQ(ping.get(), want);
}

// A silent server costs exactly the time limit, whichever form it swallows it in.
TEST(Ping, SilenceEndsAtTheTimeLimit) {
    constexpr auto limit = 300ms;
    const std::array<std::tuple<const char*, kv::test::FakeReply, kv::test::FakeReply, int>, 3> cases{{
        {"silent current form", std::nullopt, kGoodLegacy, 0},
        {"silent legacy form after a failed current form", "\x80\x80\x80\x80\x80\x01"s, std::nullopt, 1},
        {"silent on both", std::nullopt, std::nullopt, 0},
    }};
    // In the second row the malformed current answer fails at once, so the silence falls on the
    // legacy form, as its legacy request count confirms; in the third the silent current form uses
    // the limit and no legacy request follows.
    for (const auto& [what, current, legacy, legacy_requests] : cases) {
        FakeGameServer server(current, legacy);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ping({kHost, server.port(), "1.20.1"}, limit), kv::kPingFailed) << what;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, limit) << what;
        EXPECT_LT(elapsed, limit + 2s) << what;
        EXPECT_EQ(server.legacy_requests(), legacy_requests) << what;
    }
}

}  // namespace
