#include "platform/platform.hpp"
#include "support/env_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using kv::test::EnvGuard;

TEST(Platform, KnownFoldersFollowXdgVariables) {
    EnvGuard env;
    const fs::path home = fs::temp_directory_path() / "kv-platform-home";
    fs::create_directories(home / "cfg");
    env.set("HOME", home.c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(kv::platform::roaming_app_data_dir(), home / ".config");
    EXPECT_EQ(kv::platform::desktop_dir(), home / "Desktop");

    env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(kv::platform::roaming_app_data_dir(), home / ".config");

    env.set("XDG_CONFIG_HOME", (home / "cfg").c_str());
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n";
    EXPECT_EQ(kv::platform::roaming_app_data_dir(), home / "cfg");
    EXPECT_EQ(kv::platform::desktop_dir(), home / "Рабочий стол");
    EXPECT_EQ(kv::platform::profile_dir(), home);
    fs::remove_all(home);
}

TEST(Platform, EnvironmentTellsUnsetFromNotUnicode) {
    EnvGuard env;
    env.set("KV_TEST_VAR", nullptr);
    EXPECT_EQ(kv::platform::read_env("KV_TEST_VAR").state, kv::platform::EnvState::unset);
    env.set("KV_TEST_VAR", "\xFF\xFE");
    EXPECT_EQ(kv::platform::read_env("KV_TEST_VAR").state, kv::platform::EnvState::not_unicode);
    env.set("KV_TEST_VAR", "хост:7241");
    const auto v = kv::platform::read_env("KV_TEST_VAR");
    EXPECT_EQ(v.state, kv::platform::EnvState::set);
    EXPECT_EQ(v.value, "хост:7241");
}

TEST(Platform, CurrentExecutableIsThisTest) {
    const auto exe = kv::platform::current_executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(exe->filename(), "platform_tests");
}

}  // namespace
