/*
 * Tests get_servers against a dev server that serves servers.json from a temp folder, with the app
 * config pointing at that server. Between calls the tests rewrite the file. They cover ordering
 * and counts taken from the list, and status pings when the list carries no counts. They also
 * cover slow name lookups, failed fetches or parses that leave the server cache unchanged, and an
 * empty list that clears it. Each call runs synchronously with a given ping timeout.
 */
#include "directory/get_servers.hpp"

#include "app/app_state.hpp"
#include "core/error.hpp"
#include "devserver/devserver.hpp"
#include "directory/support.hpp"
#include "mcping/fake_game_server.hpp"
#include "support/slow_names.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;
using kv::run_sync;

class GetServers : public ::testing::Test {
protected:
    // The server is held by unique_ptr so a test can swap in one without a list file. The list
    // starts as an empty object.
    GetServers() : st(default_config(), false) {
        list_file = files.write("servers.json", "{}");
        server = std::make_unique<devserver::DevServer>(
            devserver::Options{.root = files.path(), .servers_file = list_file});
        auto config = st.config.lock();
        config->host = "127.0.0.1";
        config->port = server->port();
    }

    // Overwrites the same file the running server was given, so the next call reads the new list.
    void publish(const std::string& text) { files.write("servers.json", text); }

    // Returns the display text of the Error a call throws, or a marker when it succeeds, so tests
    // can compare messages as strings.
    std::string error_of_call() {
        try {
            run_sync(get_servers(st, 300ms));
        } catch (const Error& e) {
            return e.display();
        }
        return "(no error)";
    }

    // Reads the "key" member that each cached profile carries, in cache order.
    std::vector<std::string> cached_keys() {
        std::vector<std::string> keys;
        for (const auto& p : st.server_cache.copy()) keys.push_back(p.extra_members.at("key").get<std::string>());
        return keys;
    }

    test::TempFolder files;
    std::filesystem::path list_file;
    std::unique_ptr<devserver::DevServer> server;
    AppState st;
};

TEST_F(GetServers, OwnCountsOrderAndCache) {
    publish(R"({"totalUsers": 9, "totalOnline": 1000, "servers": {
        "b": {"name": "Бета", "online": 5, "maxOnline": 50, "priority": 1, "port": 1, "address": "LOCALHOST"},
        "a": {"key": "forged", "assetArchive": "assets/a.zip", "priority": 1, "maxOnline": 20},
        "B": {"priority": 1, "online": 0},
        "z": {"priority": -5, "online": -1, "version": "1.7.10"}}})");
    // Sorting is by priority, then by key bytes. z (-5) comes first, and uppercase B precedes a
    // and b. The list's totalOnline of 1000 is ignored: 5 is the sum of known counts, with z's -1
    // left out. a has maxOnline but no online, so it has no counts and shows null online and max
    // 0. Its forged key is replaced by "a".
    const json reply = run_sync(get_servers(st, 300ms));
    EXPECT_EQ(dump_compact(reply),
              R"({"servers":[)"
              R"({"description":"","image":"","key":"z","max":0,"name":"z","online":-1,"serverType":"","version":"1.7.10"},)"
              R"({"description":"","image":"","key":"B","max":0,"name":"B","online":0,"serverType":"","version":""},)"
              R"({"description":"","image":"","key":"a","max":0,"name":"a","online":null,"serverType":"","version":""},)"
              R"({"description":"","image":"","key":"b","max":50,"name":"Бета","online":5,"serverType":"","version":""}],)"
              R"("totalOnline":5,"totalUsers":9})");
    EXPECT_EQ(cached_keys(), (std::vector<std::string>{"z", "B", "a", "b"}));
    // Unknown members such as assetArchive survive into the cache. Index 2 is a after sorting.
    EXPECT_EQ(st.server_cache.copy().at(2).extra_members.at("assetArchive"), "assets/a.zip");
}

TEST_F(GetServers, PingsEveryServerWhenTheListHasNoCounts) {
    test::FakeGameServer answering(test::status_packet(R"({"players": {"online": 12, "max": 100}})"), std::nullopt);
    test::FakeGameServer silent(std::nullopt, std::nullopt);
    const auto profile = [](std::string address, std::uint16_t port) {
        return R"({"address": ")" + address + R"(", "port": )" + std::to_string(port) + R"(, "version": "1.12.2"})";
    };
    // No server carries online, so status is looked up per server. a gets 12 of 100 from the
    // answering fake and c, the silent one, gets -1. b uses the loopback number, d has an empty
    // address and e has port 0; none of these is pinged, so each shows null online and max 0, and
    // e's maxOnline 7 is not used.
    publish(R"({"servers": {)"
            R"("a": )" + profile("LOCALHOST", answering.port()) + "," +
            R"("b": )" + profile("127.0.0.1", answering.port()) + "," +
            R"("c": )" + profile("LOCALHOST", silent.port()) + "," +
            R"("d": )" + profile("", answering.port()) + "," +
            R"("e": )" + R"({"address": "LOCALHOST", "port": 0, "maxOnline": 7, "online": null})" + "}}");

    const auto started = std::chrono::steady_clock::now();
    const json reply = run_sync(get_servers(st, 300ms));
    // The silent server costs about one 300 ms timeout, so the whole call stays well under 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    const std::vector<std::pair<json, json>> expected = {
        {12, 100}, {nullptr, 0}, {-1, 0}, {nullptr, 0}, {nullptr, 0}};
    ASSERT_EQ(reply["servers"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reply["servers"][i]["online"], expected[i].first) << i;
        EXPECT_EQ(reply["servers"][i]["max"], expected[i].second) << i;
    }
    EXPECT_EQ(reply["totalOnline"], 12);
    EXPECT_EQ(answering.current_requests(), 1);  // the loopback-addressed "b" was not pinged
}

TEST_F(GetServers, SlowNamesDelayNoOtherPing) {
    // Three names that take most of the ping's time to resolve, and a fast server whose name
    // answers at once: every lookup runs by itself, so all four pings end in time.
    test::FakeGameServer answering(test::status_packet(R"({"players": {"online": 12, "max": 100}})"), std::nullopt);
    // Each slow.test lookup takes 600 ms inside a 1500 ms ping timeout. Run one after another, the
    // three lookups would take 1800 ms and miss the timeout.
    test::SlowNames slow(600ms);
    const auto profile = [&](std::string address) {
        return R"({"address": ")" + address + R"(", "port": )" + std::to_string(answering.port()) +
               R"(, "version": "1.12.2"})";
    };
    publish(R"({"servers": {)"
            R"("a": )" + profile("a.slow.test") + "," +
            R"("b": )" + profile("b.slow.test") + "," +
            R"("c": )" + profile("c.slow.test") + "," +
            R"("d": )" + profile("LOCALHOST") + "}}");

    const json reply = run_sync(get_servers(st, 1500ms));
    ASSERT_EQ(reply["servers"].size(), 4u);
    for (const auto& card : reply["servers"]) EXPECT_EQ(card["online"], 12) << card["key"];
}

TEST_F(GetServers, FailuresLeaveTheCacheAsItWas) {
    // A first successful call caches "kept". Each failure after it must leave that entry in place.
    publish(R"({"servers": {"kept": {}}})");
    run_sync(get_servers(st, 300ms));

    publish(R"({"servers": {"a": {"online": "3"}}})");
    EXPECT_EQ(error_of_call(),
              "не удалось разобрать список серверов: invalid type: string \"3\", expected i64 at /servers/a/online");
    publish(R"({"servers": {"a": {}}} trailing)");
    // Trailing text after the object is a parse error. Only the message prefix is compared.
    EXPECT_EQ(error_of_call().rfind("не удалось разобрать список серверов: ", 0), 0u);

    // The old server is reset before the new one starts, and the port in the config is switched to
    // the new server. That server has no servers_file, so the list request gets an error answer,
    // which surfaces with its own prefix.
    server.reset();
    server = std::make_unique<devserver::DevServer>(devserver::Options{.root = files.path()});
    st.config.with_lock([&](auto& c) { c.port = server->port(); });
    EXPECT_EQ(error_of_call(), "сервер ответил ошибкой: список серверов недоступен");
    EXPECT_EQ(cached_keys(), std::vector<std::string>{"kept"});
}

TEST_F(GetServers, EmptyListEmptiesTheCache) {
    publish(R"({"servers": {"old": {}}})");
    run_sync(get_servers(st, 300ms));
    publish("{}");
    // An empty object replaces the old entry with an empty cache rather than keeping it. Both
    // totals are zero.
    EXPECT_EQ(dump_compact(run_sync(get_servers(st, 300ms))), R"({"servers":[],"totalOnline":0,"totalUsers":0})");
    EXPECT_TRUE(st.server_cache.copy().empty());
}

}  // namespace
}  // namespace kv
