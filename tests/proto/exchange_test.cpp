// The frame and its failures against real loopback peers: the reference server with its fault
// switches, and a raw peer where exact bytes matter.

#include "devserver/devserver.hpp"
#include "proto/exchange.hpp"
#include "proto/support.hpp"
#include "directory/run_all.hpp"
#include "support/slow_names.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kv::devserver::Fault;
using kv::proto::RequestTag;
using kv::proto::Timeouts;
using kv::test::error_of;
using kv::test::RawPeer;
using kv::test::reply_bytes;
using kv::run_sync;

constexpr Timeouts kShort{.connect = 2s, .reply = 300ms, .download_read = 300ms};

class Exchange : public ::testing::Test {
protected:
    kv::test::TempFolder root;
    kv::test::TempFolder files;
    kv::devserver::DevServer server{make_options()};

    kv::devserver::Options make_options() {
        kv::test::write_file(files / "servers.json", R"({"servers":{}})");
        return {.root = root.path(), .servers_file = files / "servers.json"};
    }
    std::string server_list_error(Fault fault) {
        server.set_faults({fault});
        return error_of(kv::proto::tagged_request(server.endpoint(), RequestTag::server_list, "", kShort));
    }
};

TEST_F(Exchange, TaggedRequestReturnsTheAnswerText) {
    EXPECT_EQ(run_sync(kv::proto::tagged_request(server.endpoint(), RequestTag::server_list, "")),
              R"({"servers":{}})");
}

TEST_F(Exchange, HostNameIsResolvedAndEveryAddressTried) {
    // "localhost" may resolve to ::1 first, where nothing listens; 127.0.0.1 then answers.
    EXPECT_EQ(run_sync(kv::proto::tagged_request({"localhost", server.port()}, RequestTag::server_list, "")),
              R"({"servers":{}})");
}

TEST_F(Exchange, RequestFrameIsLeadKindLengthPayload) {
    RawPeer peer(reply_bytes(0, 2, "ok"));
    EXPECT_EQ(run_sync(kv::proto::tagged_request({"127.0.0.1", peer.port()}, RequestTag::file_list, "java/jre8")),
              "ok");
    EXPECT_EQ(peer.request(), "2|java/jre8");
}

TEST_F(Exchange, BrokenAnswersGiveTheirTexts) {
    struct Case {
        const char* name;
        Fault fault;
        std::string text;
    };
    const Case cases[] = {
        {"closed inside the header", {.close_after = 5}, "соединение с сервером лаунчера оборвалось: early eof"},
        {"closed inside the body", {.close_after = 12}, "early eof"},
        {"negative length", {.length = -5}, "некорректная длина ответа: -5"},
        {"top bit set",
         {.length = std::numeric_limits<std::int64_t>::min()},
         "некорректная длина ответа: -9223372036854775808"},
        {"oversize length, then silence",
         {.length = 67108865, .stall_after = 9},
         "слишком большой ответ сервера: 67108865 байт"},
        {"header stalls", {.stall_after = 5}, "сервер лаунчера не ответил вовремя"},
        {"body stalls", {.stall_after = 12}, "сервер лаунчера не ответил вовремя"},
        {"refusal with empty text", {.refuse = ""}, "сервер ответил ошибкой: "},
        {"refusal", {.refuse = "Too many requests"}, "сервер ответил ошибкой: Too many requests"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_list_error(c.fault), c.text) << c.name;
}

TEST_F(Exchange, BodyTimeOutCoversTheWholeBody) {
    // The header arrives at once, then the 14 body bytes in two pieces 250 ms apart: every
    // single read is well within 400 ms, the whole body is not.
    server.set_faults({{.drip_bytes = 9, .drip_pause = 250ms}});
    EXPECT_EQ(error_of(kv::proto::tagged_request(server.endpoint(), RequestTag::server_list, "", {.reply = 400ms})),
              "сервер лаунчера не ответил вовремя");
}

TEST_F(Exchange, DelayedAndDrippedAnswersWithinTheTimeOutArrive) {
    server.set_faults({{.delay = 100ms, .drip_bytes = 1, .drip_pause = 5ms}});
    EXPECT_EQ(run_sync(kv::proto::tagged_request(server.endpoint(), RequestTag::server_list, "",
                                                 {.reply = 2s})),
              R"({"servers":{}})");
}

TEST_F(Exchange, RefusalStaysRecognisable) {
    server.set_faults({{.tag = 1, .refuse = "no"}});
    try {
        run_sync(kv::proto::tagged_request(server.endpoint(), RequestTag::server_list, ""));
        FAIL();
    } catch (const kv::Error& e) {
        ASSERT_TRUE(e.is_server_refusal());
        EXPECT_EQ(*e.server_refusal(), "no");
    }
}

TEST(ExchangeBody, LengthLimitIsExactly64MiB) {
    const std::size_t limit = 64u * 1024 * 1024;
    {
        RawPeer peer(reply_bytes(0, static_cast<std::int64_t>(limit), std::string(limit, 'a')));
        const auto text = run_sync(kv::proto::tagged_request({"127.0.0.1", peer.port()}, RequestTag::server_list, ""));
        EXPECT_EQ(text.size(), limit);
    }
    {
        // One byte more fails before any body byte is read: the peer sends none, so a read
        // would have ended in a time-out instead.
        RawPeer peer(reply_bytes(0, static_cast<std::int64_t>(limit + 1), ""), RawPeer::After::hold);
        EXPECT_EQ(error_of(kv::proto::tagged_request({"127.0.0.1", peer.port()}, RequestTag::server_list, "", kShort)),
                  "слишком большой ответ сервера: 67108865 байт");
    }
}

TEST(ExchangeBody, EmptyAndInvalidUtf8Bodies) {
    {
        RawPeer peer(reply_bytes(0, 0, ""));
        EXPECT_EQ(run_sync(kv::proto::tagged_request({"127.0.0.1", peer.port()}, RequestTag::join, "{}")), "");
    }
    {
        RawPeer peer(reply_bytes(0, 7, "a\xff" "b\xe2\x82" "c\xc3"));
        EXPECT_EQ(run_sync(kv::proto::tagged_request({"127.0.0.1", peer.port()}, RequestTag::join, "{}")),
                  "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
    }
    {
        RawPeer peer(reply_bytes(3, 5, "\xff" "nope"));
        EXPECT_EQ(error_of(kv::proto::tagged_request({"127.0.0.1", peer.port()}, RequestTag::join, "{}")),
                  "сервер ответил ошибкой: \xEF\xBF\xBDnope");
    }
}

TEST(ExchangeConnect, RefusedConnectionNamesTheAddress) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    const auto port = closed.local_endpoint().port();
    closed.close();
    EXPECT_EQ(error_of(kv::proto::tagged_request({"127.0.0.1", port}, RequestTag::server_list, "")),
              "не удалось подключиться к серверу лаунчера (127.0.0.1:" + std::to_string(port) +
                  "): Connection refused");
}

TEST(ExchangeConnect, ConnectThatHangsTimesOut) {
    // A listener whose accept queue is full drops further handshakes, so a connect hangs.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor full(io);
    full.open(boost::asio::ip::tcp::v4());
    full.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    full.listen(0);
    boost::asio::ip::tcp::socket filler(io);
    filler.connect(full.local_endpoint());
    const auto port = full.local_endpoint().port();
    EXPECT_EQ(error_of(kv::proto::tagged_request({"127.0.0.1", port}, RequestTag::server_list, "",
                                                 {.connect = 300ms})),
              "нет ответа от сервера лаунчера (127.0.0.1:" + std::to_string(port) + ")");
}

// The error text of a request, or "" when it succeeds.
boost::asio::awaitable<std::string> request_error(kv::LauncherEndpoint endpoint, Timeouts timeouts) {
    try {
        co_await kv::proto::tagged_request(std::move(endpoint), RequestTag::server_list, "", timeouts);
    } catch (const kv::Error& e) {
        co_return e.display();
    }
    co_return "";
}

struct AfterAbandoned {
    std::vector<std::string> abandoned;  // the errors of the requests whose lookups were abandoned
    std::chrono::steady_clock::duration abandoned_took{};
    std::string later;  // the error of the later request
};

// Many requests to names that hang, each given up at its connect time-out; then one more
// request to a name that resolves at once. The hung lookups are let go only at the end.
boost::asio::awaitable<AfterAbandoned> request_after_abandoned_lookups(std::uint16_t port, kv::test::SlowNames& slow) {
    AfterAbandoned outcome;
    std::vector<boost::asio::awaitable<std::string>> requests;
    for (int i = 0; i < 50; ++i)
        requests.push_back(request_error({"n" + std::to_string(i) + ".slow.test", port}, {.connect = 100ms}));
    const auto started = std::chrono::steady_clock::now();
    outcome.abandoned = co_await kv::run_all(std::move(requests));
    outcome.abandoned_took = std::chrono::steady_clock::now() - started;
    // Named first: g++ 12 mishandles a braced temporary inside a co_await expression.
    kv::LauncherEndpoint later{"LOCALHOST", port};
    outcome.later = co_await request_error(std::move(later), {.connect = 1s});
    slow.release();
    co_return outcome;
}

TEST_F(Exchange, AbandonedLookupsDelayNoLaterRequest) {
    kv::test::SlowNames slow(60s);
    const auto outcome = run_sync(request_after_abandoned_lookups(server.port(), slow));
    ASSERT_EQ(outcome.abandoned.size(), 50u);
    EXPECT_EQ(outcome.abandoned[7], "нет ответа от сервера лаунчера (n7.slow.test:" + std::to_string(server.port()) + ")");
    EXPECT_LT(outcome.abandoned_took, 1s);
    EXPECT_EQ(outcome.later, "");
}

}  // namespace
