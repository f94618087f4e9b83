#include "launch/game_environment.hpp"
#include "launch/find_game_window.hpp"

#include <gtest/gtest.h>

namespace {

using Env = std::vector<std::string>;

TEST(GameEnvironment, JavaOptionsGoAndTheRefreshSecretComesOnce) {
    const Env current{"PATH=/usr/bin",
                      "JAVA_TOOL_OPTIONS=-javaagent:x.jar",
                      "_java_options=-Xmx1m",
                      "Java_Opts=a",
                      "JAVA_OPTIONS=b",
                      "_JAVA_OPTS=c",
                      "JAVA_HOME=/jdk",
                      "JAVA_OPTS_EXTRA=kept",
                      "KV_REFRESH_SECRET=stale",
                      "HOME=/home/u",
                      "NOEQUALS"};
    EXPECT_EQ(kv::game_environment(current, "f00d"), (Env{"PATH=/usr/bin", "JAVA_HOME=/jdk", "JAVA_OPTS_EXTRA=kept",
                                                          "HOME=/home/u", "NOEQUALS", "KV_REFRESH_SECRET=f00d"}));
    // Without an endpoint the launcher's own environment passes unchanged but for the options.
    EXPECT_EQ(kv::game_environment(current, std::nullopt),
              (Env{"PATH=/usr/bin", "JAVA_HOME=/jdk", "JAVA_OPTS_EXTRA=kept", "KV_REFRESH_SECRET=stale", "HOME=/home/u",
                   "NOEQUALS"}));
    EXPECT_EQ(kv::game_environment({}, std::nullopt), Env{});
}

TEST(ProcessFamily, DescendantsInAnyDepthAndInAnyOrderOfTheSnapshot) {
    // 10 → 11 → 12 → 13, listed children first so that one pass is not enough; 20 is unrelated;
    // 31's parent 30 has ended, so 31 is not reached even if 30 was the game's child.
    const std::vector<kv::platform::ProcessEntry> snapshot{{13, 12}, {12, 11}, {20, 1},  {11, 10},
                                                           {10, 1},  {14, 10}, {31, 30}, {1, 0}};
    auto family = kv::process_family(10, snapshot);
    EXPECT_EQ(family.front(), 10u);
    std::sort(family.begin(), family.end());
    EXPECT_EQ(family, (std::vector<std::uint32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(kv::process_family(99, snapshot), std::vector<std::uint32_t>{99});
}

}  // namespace
