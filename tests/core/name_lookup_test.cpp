// Name lookups against a system resolver that is slow on purpose (support/slow_names).

#include "core/name_lookup.hpp"

#include "core/error.hpp"
#include "core/race.hpp"
#include "core/run_sync.hpp"
#include "support/slow_names.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::tcp;
using test::SlowNames;

const tcp::endpoint kLoopback(asio::ip::make_address("127.0.0.1"), 7241);

TEST(LookupHost, AddressTextsNeverReachTheResolver) {
    for (const std::string host : {"127.0.0.1", "10.20.30.40", "::1", "2001:db8::5", "::ffff:10.0.0.1"}) {
        const int before = SlowNames::lookups_of(host);
        const HostAddresses addresses = run_sync(lookup_host(host, 7241));
        EXPECT_EQ(addresses, HostAddresses{tcp::endpoint(asio::ip::make_address(host), 7241)}) << host;
        EXPECT_EQ(SlowNames::lookups_of(host), before) << host;
    }
}

TEST(LookupHost, NamesGoToTheSystemResolver) {
    const HostAddresses addresses = run_sync(lookup_host("LOCALHOST", 7241));
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), kLoopback), addresses.end());
    EXPECT_EQ(SlowNames::lookups_of("LOCALHOST"), 1);

    const auto error_of = [](std::string host) {
        try {
            run_sync(lookup_host(std::move(host), 7241));
        } catch (const Error& e) {
            return e.display();
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(error_of("nobody.missing.test"), "Host not found (authoritative)");
    // Read up to its NUL the name would be another one, which must not be looked up instead.
    EXPECT_EQ(error_of(std::string("LOCALHOST\0.example", 18)), "Host not found (authoritative)");
    EXPECT_EQ(SlowNames::lookups_of("LOCALHOST"), 1);
}

using Answer = std::shared_ptr<std::optional<HostAddresses>>;

asio::awaitable<void> keep(asio::awaitable<HostAddresses> lookup, Answer into) { *into = co_await std::move(lookup); }

struct BoundOutcome {
    bool both_hang = false;
    std::string abandoned;         // the error of the queued lookup given up at its deadline
    bool later_ran_early = false;  // the lookup queued after it answered before a thread was free
    Answer first = std::make_shared<std::optional<HostAddresses>>();
    Answer second = std::make_shared<std::optional<HostAddresses>>();
    Answer later = std::make_shared<std::optional<HostAddresses>>();
};

// Two threads at most: two hanging names take both; a third lookup queued behind them is given
// up; a fourth waits its turn and runs as soon as a thread is free, the given-up one never.
asio::awaitable<BoundOutcome> lookups_beyond_the_bound(SlowNames& slow) {
    BoundOutcome out;
    LookupThreads threads(2);
    const auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, keep(threads.lookup("first.slow.test", 7241), out.first), asio::detached);
    asio::co_spawn(ex, keep(threads.lookup("second.slow.test", 7241), out.second), asio::detached);
    for (int i = 0; i < 400 && SlowNames::waiting() < 2; ++i) co_await sleep_for(5ms);
    out.both_hang = SlowNames::waiting() == 2;
    try {
        co_await with_timeout(threads.lookup("abandoned.slow.test", 7241), 100ms, "given up");
    } catch (const Error& e) {
        out.abandoned = e.display();
    }
    asio::co_spawn(ex, keep(threads.lookup("LOCALHOST", 7241), out.later), asio::detached);
    co_await sleep_for(100ms);
    out.later_ran_early = out.later->has_value();
    slow.release();
    co_return out;  // the private loop runs until the three lookups have answered
}

TEST(LookupThreads, BeyondTheBoundLookupsQueueAndGivenUpOnesNeverRun) {
    SlowNames slow(60s);
    const BoundOutcome out = run_sync(lookups_beyond_the_bound(slow));
    EXPECT_TRUE(out.both_hang);
    EXPECT_EQ(out.abandoned, "given up");
    EXPECT_FALSE(out.later_ran_early);
    EXPECT_EQ(*out.first, HostAddresses{kLoopback});
    EXPECT_EQ(*out.second, HostAddresses{kLoopback});
    ASSERT_TRUE(out.later->has_value());
    const HostAddresses& later = **out.later;
    EXPECT_NE(std::find(later.begin(), later.end(), kLoopback), later.end());
    EXPECT_EQ(SlowNames::lookups_of("abandoned.slow.test"), 0);
}

}  // namespace
}  // namespace kv
