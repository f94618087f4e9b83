/*
 * Tests the pure steps that turn a parsed list into the page reply. ordered_servers sorts the
 * entries, and has_own_counts and own_counts read player counts carried in the list.
 * server_list_reply builds cards and totals from one optional count per server, and cache_profiles
 * makes the profiles kept in the server cache. Each test parses a JSON literal and checks one
 * step.
 */
#include "directory/server_list.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

std::vector<std::string> keys_of(const std::vector<ListedServer>& servers) {
    std::vector<std::string> keys;
    for (const auto& s : servers) keys.push_back(s.key);
    return keys;
}

TEST(ServerList, OrderIsPriorityThenKeyBytes) {
    const auto list = ordered_servers(parse_servers_info(R"({"servers": {
        "a": {"priority": 1}, "B": {"priority": 1}, "none": {}, "neg": {"priority": -5},
        "z": {"priority": 0}, "c": {"priority": 1}}})"));
    // A missing priority counts as 0, and ties break on key bytes. So "none" precedes "z", and
    // uppercase B sorts before lowercase a and c.
    EXPECT_EQ(keys_of(list), (std::vector<std::string>{"neg", "none", "z", "B", "a", "c"}));
}

TEST(ServerList, EmptyAnswerGivesEmptyReply) {
    const auto list = ordered_servers(parse_servers_info("{}"));
    // With no servers, the reply still has all three fields, with both totals at zero.
    EXPECT_EQ(dump_compact(server_list_reply(list, own_counts(list), 0)),
              R"({"servers":[],"totalOnline":0,"totalUsers":0})");
    EXPECT_TRUE(cache_profiles(list).empty());
}

TEST(ServerList, OwnCountsOnlyWhereTheListHasThem) {
    const auto list = ordered_servers(parse_servers_info(R"({"servers": {
        "a": {"online": 0, "maxOnline": 50}, "b": {"maxOnline": 70}, "c": {"online": 4}, "d": {"online": null}}})"));
    // A server has counts only when online is a number. maxOnline alone gives none, and a missing
    // maxOnline reads as 0. The first list has counts on only two of four servers yet gives true.
    // The second list has only a null online, so it gives false.
    EXPECT_TRUE(has_own_counts(list));
    EXPECT_EQ(own_counts(list), (std::vector<std::optional<PlayerCounts>>{
                                    PlayerCounts{0, 50}, std::nullopt, PlayerCounts{4, 0}, std::nullopt}));
    EXPECT_FALSE(has_own_counts(ordered_servers(parse_servers_info(
        R"({"servers": {"a": {"online": null, "maxOnline": 5}}})"))));
}

TEST(ServerList, ReplyCardsAndTotal) {
    const auto list = ordered_servers(parse_servers_info(R"({"totalUsers": 77, "servers": {
        "a": {"name": "", "version": "1.7.10", "serverType": "T", "description": "D", "image": "a.png", "maxOnline": 9},
        "b": {"name": " "}, "c": {"name": "Ц"}, "d": {}}})"));
    // Cards take online and max from these counts, not from the profile, so a's maxOnline of 9
    // becomes 20. An empty name falls back to the key, while a single blank is kept.
    const std::vector<std::optional<PlayerCounts>> counts = {PlayerCounts{5, 20}, PlayerCounts{-1, 0}, std::nullopt,
                                                            PlayerCounts{0, 10}};
    // totalOnline is 5 + 0: the -1 and the null are not added. totalUsers is the 77 passed in.
    EXPECT_EQ(dump_compact(server_list_reply(list, counts, 77)),
              R"({"servers":[)"
              R"({"description":"D","image":"a.png","key":"a","max":20,"name":"a","online":5,"serverType":"T","version":"1.7.10"},)"
              R"({"description":"","image":"","key":"b","max":0,"name":" ","online":-1,"serverType":"","version":""},)"
              R"({"description":"","image":"","key":"c","max":0,"name":"Ц","online":null,"serverType":"","version":""},)"
              R"({"description":"","image":"","key":"d","max":10,"name":"d","online":0,"serverType":"","version":""}],)"
              R"("totalOnline":5,"totalUsers":77})");
}

TEST(ServerList, TotalStaysInRange) {
    const auto list = ordered_servers(parse_servers_info(R"({"servers": {"a": {}, "b": {}, "c": {}}})"));
    // INT64_MAX - 1 plus 5 would overflow, so the total is clamped at INT64_MAX. INT64_MIN is
    // negative and is not added.
    const std::vector<std::optional<PlayerCounts>> counts = {PlayerCounts{INT64_MAX - 1, 0}, PlayerCounts{5, 0},
                                                            PlayerCounts{INT64_MIN, 0}};
    EXPECT_EQ(server_list_reply(list, counts, 0)["totalOnline"], INT64_MAX);
}

TEST(ServerList, CacheProfilesCarryTheirKey) {
    // A forged string or a null key is replaced by the real list key in extra_members. Other
    // unknown members and priority are kept. Profiles follow sorted order: y (priority 1) comes
    // before x (priority 2).
    const auto profiles = cache_profiles(ordered_servers(parse_servers_info(R"({"servers": {
        "x": {"key": "forged", "assetArchive": "assets.zip", "priority": 2}, "y": {"key": null, "priority": 1}}})")));
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].extra_members.at("key"), "y");
    EXPECT_EQ(profiles[1].extra_members.at("key"), "x");
    EXPECT_EQ(profiles[1].extra_members.at("assetArchive"), "assets.zip");
    EXPECT_EQ(profiles[1].priority, 2);
}

}  // namespace
}  // namespace kv
