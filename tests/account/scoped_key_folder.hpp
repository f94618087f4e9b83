#pragma once
// Points the user's folders that secrets and the configuration file default to (XDG_DATA_HOME
// for the key, XDG_CONFIG_HOME for launcher.json) at a fresh temporary folder for one test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

class ScopedKeyFolder {
public:
    ScopedKeyFolder() {
        root_ = std::filesystem::temp_directory_path() /
                ("kv-account-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        point("XDG_DATA_HOME", root_ / "share");
        point("XDG_CONFIG_HOME", root_ / "config");
    }
    ~ScopedKeyFolder() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? ::setenv(it->first, it->second->c_str(), 1) : ::unsetenv(it->first);
        std::filesystem::remove_all(root_);
    }
    ScopedKeyFolder(const ScopedKeyFolder&) = delete;
    ScopedKeyFolder& operator=(const ScopedKeyFolder&) = delete;

    // A scratch folder that goes away with the test.
    const std::filesystem::path& root() const { return root_; }
    // Where the configuration file is saved by default during the test.
    std::filesystem::path config_file() const { return root_ / "config" / "Kestrova" / "launcher.json"; }

    // Repoints one of the variables (restored at the end like the others).
    void point(const char* name, const std::filesystem::path& path) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, path.c_str(), 1);
    }

private:
    std::filesystem::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace kv::test
