/*
 * Tests the refresh endpoint that the game asks for a fresh session token, working outward from
 * its parts. It starts with the random secret and its exact comparison, then the split of received
 * bytes into two request lines, then the reply rule that checks the secret and the name before
 * calling the renewal, and the window in which a token is reused. It ends with a real listener on
 * a Runtime, reached over loopback TCP. FakeRenewal stands in for the real renewal and counts its
 * calls. reply_of runs a single reply coroutine on its own io_context, so the reply tests need no
 * socket. The listener tests also cover the exchange time limit, dropping the listener, and what
 * the trace log records.
 */
#include "account/refresh_endpoint.hpp"
#include "account/refresh_secret.hpp"
#include "account/session_tokens.hpp"
#include "core/runtime.hpp"
#include "gamelog/trace.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Status = kv::RenewalOutcome::Status;

// The regex needs exactly 64 characters from 0-9a-f, so upper-case hex, a prefix or padding all
// fail. Comparing with a second call checks that each secret is generated afresh, not cached.
TEST(RefreshSecret, SixtyFourLowerCaseHexDigitsFreshEachTime) {
    const std::string a = kv::make_refresh_secret();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
    EXPECT_NE(a, kv::make_refresh_secret());
}

TEST(RefreshSecret, MatchesOnlyTheExactText) {
    const std::string secret = kv::make_refresh_secret();
    std::string last_differs = secret;
    // Setting the last character to whichever of '0' or '1' differs gives a string of the same
    // length that differs only at its end. A comparison that stopped early would wrongly accept
    // it.
    last_differs.back() = last_differs.back() == '0' ? '1' : '0';
    EXPECT_TRUE(kv::refresh_secret_matches(secret, secret));
    EXPECT_FALSE(kv::refresh_secret_matches(last_differs, secret));
    // A trailing space, a missing first character and an empty string must all be rejected, so the
    // comparison does no trimming and no prefix matching.
    EXPECT_FALSE(kv::refresh_secret_matches(secret + " ", secret));
    EXPECT_FALSE(kv::refresh_secret_matches(secret.substr(1), secret));
    EXPECT_FALSE(kv::refresh_secret_matches("", secret));
}

TEST(RefreshRequestLines, LineEndsAndDamagedLines) {
    struct Case {
        std::string received;
        bool read_failed;
        std::string first, second;
    };
    // Each row gives the received bytes, whether the read failed, and the two lines expected. Data
    // with no final newline keeps its last line unless the read failed, in which case the cut line
    // "Na" is dropped. Invalid UTF-8 turns a line into "". Anything after the second line is
    // ignored.
    const std::array<Case, 10> cases{{
        {"s\nName\n", false, "s", "Name"},
        {"s\r\nName\r\n", false, "s", "Name"},
        {"s\nName", false, "s", "Name"},       // the data ended without "\n"
        {"s\r\r\nName\n", false, "s\r", "Name"},  // only one "\r" is dropped
        {"", false, "", ""},
        {"s", false, "s", ""},
        {"\xFF\nName\n", false, "", "Name"},    // not UTF-8
        {"s\nNa", true, "s", ""},               // cut by a read failure
        {"s\nName\nmore\n", false, "s", "Name"},
        {"\n\n", false, "", ""},
    }};
    for (const auto& c : cases) {
        // The first line is the secret and the second is the account name, unpacked in that order.
        const auto [first, second] = kv::refresh_request_lines(c.received, c.read_failed);
        EXPECT_EQ(first, c.first) << c.received;
        EXPECT_EQ(second, c.second) << c.received;
    }
}

// A renewal that answers as told and counts its calls.
struct FakeRenewal {
    // The counter sits behind a shared_ptr. The callable made by as_renewal captures a copy of the
    // pointer, so it bumps the same counter the test reads, even after the context holding it is
    // copied or moved.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // The default outcome is what the listener tests expect back as "OK fresh-token".
    kv::RenewalOutcome outcome{Status::renewed, "fresh-token"};

    kv::SessionRenewal as_renewal() const {
        // outcome is captured by value. Any change to the FakeRenewal's outcome after as_renewal
        // is called is not seen by this callable.
        return [calls = calls, outcome = outcome](const kv::RefreshContext&) -> asio::awaitable<kv::RenewalOutcome> {
            ++*calls;
            co_return outcome;
        };
    }
};

// The reply tests match their secret and name lines against "s3cret" and "Steve".
kv::RefreshContext context_with(const FakeRenewal& renewal) {
    kv::RefreshContext context;
    context.secret = "s3cret";
    context.account_name = "Steve";
    context.renew = renewal.as_renewal();
    return context;
}

// co_spawn with use_future hands back a future. io.run() drives the coroutine to completion on
// this thread, and get() then returns the reply or rethrows its exception.
std::string reply_of(std::string_view secret_line, std::string_view name_line, const kv::RefreshContext& context) {
    asio::io_context io;
    auto reply = asio::co_spawn(io, kv::refresh_reply(secret_line, name_line, context), asio::use_future);
    io.run();
    return reply.get();
}

TEST(RefreshReply, ChecksThenRenewalOutcomes) {
    struct Case {
        const char* secret_line;
        const char* name_line;
        kv::RenewalOutcome outcome;
        std::string reply;
        int renewals;
    };
    // The secret must match exactly, so a trailing space or a change of case is denied. The name
    // only has to match after trimming, ignoring case: "  sTEVE \t" passes. Denied requests never
    // reach the renewal (0 calls). Each renewal status maps to its own reply text after exactly
    // one call.
    const std::array<Case, 9> cases{{
        {"s3cret", "Steve", {Status::renewed, "tok"}, "OK tok", 1},
        {"s3cret", "  sTEVE \t", {Status::renewed, "tok"}, "OK tok", 1},
        {"s3cret ", "Steve", {Status::renewed, "tok"}, "ERR denied", 0},
        {"S3CRET", "Steve", {Status::renewed, "tok"}, "ERR denied", 0},
        {"s3cret", "Alex", {Status::renewed, "tok"}, "ERR denied", 0},
        {"s3cret", "", {Status::renewed, "tok"}, "ERR denied", 0},
        {"s3cret", "Steve", {Status::no_saved_password, ""}, "ERR no saved password", 1},
        {"s3cret", "Steve", {Status::auth_failed, ""}, "ERR auth failed", 1},
        {"s3cret", "Steve", {Status::wrong_account, ""}, "ERR wrong account", 1},
    }};
    for (const auto& c : cases) {
        FakeRenewal renewal;
        // This must happen before context_with, because as_renewal copies the outcome at that
        // moment.
        renewal.outcome = c.outcome;
        EXPECT_EQ(reply_of(c.secret_line, c.name_line, context_with(renewal)), c.reply) << c.name_line;
        EXPECT_EQ(*renewal.calls, c.renewals) << c.reply;
    }
}

TEST(RefreshReply, AFailingRenewalIsAnAuthFailure) {
    kv::RefreshContext context = context_with(FakeRenewal{});
    // The throw comes before co_return, which is there only to make the lambda a coroutine. The
    // expected reply shows that an exception from the renewal is turned into "ERR auth failed".
    context.renew = [](const kv::RefreshContext&) -> asio::awaitable<kv::RenewalOutcome> {
        throw std::runtime_error("boom");
        co_return kv::RenewalOutcome{};
    };
    EXPECT_EQ(reply_of("s3cret", "Steve", context), "ERR auth failed");
}

TEST(RefreshReply, AFreshTokenIsReusedForTheReuseTime) {
    FakeRenewal renewal;
    // The same context is used for every ask below, so a cached token can carry over between them.
    kv::RefreshContext context = context_with(renewal);
    context.token_reuse = 1h;  // however slowly the test runs, the second ask is inside it
    EXPECT_EQ(reply_of("s3cret", "Steve", context), "OK fresh-token");
    // The second ask, with a lower-case name, is answered without a second renewal call, as the
    // count of 1 confirms.
    EXPECT_EQ(reply_of("s3cret", "steve", context), "OK fresh-token");
    EXPECT_EQ(*renewal.calls, 1);
    // The fake returns "fresh-token" again, so the reply text cannot show a renewal. Only the call
    // count reaching 2 proves the token went stale.
    context.token_reuse = 50ms;  // the same token, and the time passed is certainly beyond that
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(reply_of("s3cret", "Steve", context), "OK fresh-token");
    EXPECT_EQ(*renewal.calls, 2);
    // A failure leaves no token behind to reuse.
    FakeRenewal failing;
    failing.outcome = {Status::auth_failed, ""};
    kv::RefreshContext failing_context = context_with(failing);
    // The two replies are ignored. Only the count matters: 2 calls means the failed first ask
    // cached nothing for the second to reuse.
    reply_of("s3cret", "Steve", failing_context);
    reply_of("s3cret", "Steve", failing_context);
    EXPECT_EQ(*failing.calls, 2);
}

// The endpoint served on a real run time, spoken to by a plain blocking client.
class RefreshEndpointTest : public ::testing::Test {
protected:
    // The tests assert that the optional is engaged before using the listener.
    std::optional<kv::RefreshListener> open(kv::RefreshContext context) {
        return kv::open_refresh_listener(runtime_.executor(), std::move(context));
    }

    // Sends `request`, then reads everything up to the server's close.
    static std::string exchange(std::uint16_t port, std::string_view request) {
        // Reading to EOF depends on the server closing the connection. The error code is
        // swallowed, so a close without a reply returns "", which the time limit tests rely on.
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        asio::write(socket, asio::buffer(request));
        std::string reply;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(reply), ec);
        return reply;
    }

    // The listener's accepts and exchanges run on this Runtime's executor, apart from the test
    // thread that plays the client.
    kv::Runtime runtime_{2, 1};
};

TEST_F(RefreshEndpointTest, OneReplyLineThenClose) {
    FakeRenewal renewal;
    auto listener = open(context_with(renewal));
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->secret());
    // The listener owns a secret of its own. Requests must use it, not the context's "s3cret".
    const std::string secret = *listener->secret();
    EXPECT_EQ(secret.size(), 64u);

    // Each case opens a new connection and expects exactly one newline-terminated line, followed
    // by a close.
    const std::array<std::pair<std::string, std::string>, 5> cases{{
        {secret + "\nSteve\n", "OK fresh-token\n"},
        {secret + "\r\n  steve  \r\n", "OK fresh-token\n"},
        {secret + " \nSteve\n", "ERR denied\n"},
        {"s3cret\nSteve\n", "ERR denied\n"},  // the context's own secret was replaced by a fresh one
        {secret + "\n" + std::string(2000, ' ') + "Steve\n", "ERR denied\n"},  // name beyond the first 1024 bytes
    }};
    for (const auto& [request, reply] : cases) EXPECT_EQ(exchange(listener->port(), request), reply) << request;
}

TEST_F(RefreshEndpointTest, SilentClientGetsNothingAfterTheLimit) {
    FakeRenewal renewal;
    kv::RefreshContext context = context_with(renewal);
    // With the limit at 300 ms, a client that sends only the secret line is closed on without a
    // reply. This happens no sooner than the limit, and the renewal is never called.
    context.exchange_limit = 300ms;
    auto listener = open(context);
    ASSERT_TRUE(listener);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(listener->port(), *listener->secret() + "\n"), "");  // second line never comes
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(*renewal.calls, 0);
}

TEST_F(RefreshEndpointTest, ASlowRenewalIsCutOffByTheLimitWithoutReply) {
    kv::RefreshContext context = context_with(FakeRenewal{});
    context.exchange_limit = 300ms;
    // The renewal waits 120 s on a timer. The empty reply, arriving well under 60 s, shows the
    // exchange was cut off at its limit instead of waiting for the renewal.
    context.renew = [](const kv::RefreshContext&) -> asio::awaitable<kv::RenewalOutcome> {
        asio::steady_timer slow(co_await asio::this_coro::executor, 120s);
        co_await slow.async_wait(asio::use_awaitable);
        co_return kv::RenewalOutcome{Status::renewed, "late"};
    };
    auto listener = open(context);
    ASSERT_TRUE(listener);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(listener->port(), *listener->secret() + "\nSteve\n"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // cut off, not waited out
}

TEST_F(RefreshEndpointTest, DroppingStopsAccepting) {
    auto listener = open(context_with(FakeRenewal{}));
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->port();
    // After the drop, secret() is empty.
    kv::drop_refresh_listener(*listener);
    EXPECT_FALSE(listener->secret());
    bool refused = false;
    // Up to 100 attempts, 10 ms apart, let the acceptor close some time after drop returns. The
    // test only needs a refused connection to be seen within about a second.
    for (int i = 0; i < 100 && !refused; ++i) {
        asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
        refused = ec == asio::error::connection_refused;
        if (!refused) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);
}

TEST_F(RefreshEndpointTest, TraceNamesTheStepsButNeverTheToken) {
    const kv::test::TempFolder temp;
    const fs::path file = temp / "launcher-trace.log";
    // Trace output goes to a file in the temp folder so it can be read back below.
    ASSERT_TRUE(kv::trace_slot().open(file));
    FakeRenewal renewal;
    FakeRenewal refused;
    refused.outcome = {Status::no_saved_password, ""};
    auto listener = open(context_with(renewal));
    // A second listener, whose renewal reports no saved password, runs at the same time to give
    // the failure line.
    auto other = open(context_with(refused));
    // The wrong secret is denied and adds no trace line. The regex below expects only four lines,
    // from the two correct requests.
    exchange(listener->port(), "wrong\nSteve\n");
    exchange(listener->port(), *listener->secret() + "\nSteve\n");
    exchange(other->port(), *other->secret() + "\nSteve\n");

    std::ifstream in(file);
    const std::string log(std::istreambuf_iterator<char>(in), {});
    kv::trace_slot().open(temp / "closed");  // lets the test's file go with its folder
    // Each line starts with a right-aligned millisecond count. The order must be a request and a
    // success, then a request and a failure.
    EXPECT_TRUE(std::regex_match(log, std::regex(" +\\d+ мс  игра просит обновить сессию\n"
                                                 " +\\d+ мс  сессия обновлена для игры\n"
                                                 " +\\d+ мс  игра просит обновить сессию\n"
                                                 " +\\d+ мс  обновить сессию для игры не удалось\n")))
        << log;
    // The token handed to the game must never appear in the trace.
    EXPECT_EQ(log.find("fresh-token"), std::string::npos);
}

TEST(SessionTokens, LatestTokenPerExactName) {
    kv::SessionTokens tokens;
    // A second remember for the same name replaces the first token. "steve" is a separate entry,
    // because names are matched exactly.
    tokens.remember("Steve", "one");
    tokens.remember("Steve", "two");
    tokens.remember("steve", "other");
    EXPECT_EQ(tokens.find("Steve"), "two");
    EXPECT_EQ(tokens.find("steve"), "other");
    // Forgetting with a different case removes nothing.
    tokens.forget("STEVE");
    EXPECT_EQ(tokens.find("Steve"), "two");
    tokens.forget("Steve");
    EXPECT_EQ(tokens.find("Steve"), std::nullopt);

    // remember_session writes into the process-wide map that session_tokens() returns.
    kv::remember_session("Alex", "t");
    EXPECT_EQ(kv::session_tokens().find("Alex"), "t");
}

}  // namespace
