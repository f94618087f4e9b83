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
                      "NOEQUALS",
                      "LANG=C.UTF-8"};
    EXPECT_EQ(kv::game_environment(current, "f00d"),
              (Env{"PATH=/usr/bin", "JAVA_HOME=/jdk", "JAVA_OPTS_EXTRA=kept", "HOME=/home/u", "NOEQUALS", "LANG=C.UTF-8",
                   "KV_REFRESH_SECRET=f00d"}));
    // Without an endpoint the launcher's own environment passes unchanged but for the options.
    EXPECT_EQ(kv::game_environment(current, std::nullopt),
              (Env{"PATH=/usr/bin", "JAVA_HOME=/jdk", "JAVA_OPTS_EXTRA=kept", "KV_REFRESH_SECRET=stale", "HOME=/home/u",
                   "NOEQUALS", "LANG=C.UTF-8"}));
}

TEST(GameEnvironment, ALocaleThatIsNotUtf8GivesTheGameAUtf8One) {
    // C.UTF-8 and the POSIX locale are part of every C library installation; a name the system
    // does not have stands for a locale that is missing.
    const struct {
        Env env;
        std::string locale;
        bool overridden;
    } cases[] = {
        {{}, "C", true},
        {{"LANG=C.UTF-8"}, "C.UTF-8", false},
        {{"LANG=C.utf8"}, "C.utf8", false},
        {{"LANG=POSIX"}, "POSIX", true},
        {{"LANG=C.UTF-8", "LC_CTYPE=C"}, "C", true},        // LC_CTYPE comes before LANG
        {{"LC_CTYPE=C", "LC_ALL=C.UTF-8"}, "C.UTF-8", false},  // LC_ALL before both
        {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, "C.UTF-8", false},  // empty ones do not count
        {{"LC_ALL=C", "LANG=C.UTF-8"}, "C", true},          // the old LC_ALL gives way
        {{"LANG=xx_NOWHERE.UTF-8"}, "xx_NOWHERE.UTF-8", true},
        {{"LC_MESSAGES=C.UTF-8"}, "C", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        EXPECT_EQ(kv::character_locale(c.env), c.locale);
        const Env env = kv::game_environment(c.env, std::nullopt);
        Env expected;
        for (const auto& entry : c.env)
            if (!c.overridden || !entry.starts_with("LC_ALL=")) expected.push_back(entry);
        if (c.overridden) expected.push_back("LC_ALL=C.UTF-8");
        EXPECT_EQ(env, expected);
        EXPECT_EQ(kv::character_locale(env), c.overridden ? "C.UTF-8" : c.locale);
    }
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
