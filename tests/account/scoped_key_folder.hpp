#pragma once
// Points the default key folder of protected secrets (and the test's files) at a fresh
// temporary folder for the life of one test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kv::test {

class ScopedKeyFolder {
public:
    ScopedKeyFolder() {
        root_ = std::filesystem::temp_directory_path() /
                ("kv-account-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    }
    ~ScopedKeyFolder() {
        saved_ ? ::setenv("XDG_DATA_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(root_);
    }
    ScopedKeyFolder(const ScopedKeyFolder&) = delete;
    ScopedKeyFolder& operator=(const ScopedKeyFolder&) = delete;

    // A scratch folder that goes away with the test.
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};

}  // namespace kv::test
