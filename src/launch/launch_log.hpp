#pragma once
// The launch log: the command line of one launch, then everything the game prints.

#include "platform/posix_fd.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace kv {

// One open launch log shared by the launch and the game's two output readers.
// Thread-safe: each write holds the log's mutex, so what one write carries is never split by
// another's.
class LaunchLog {
public:
    // Creates the file, replacing an old one. Throws kv::Error with the system's text.
    static std::shared_ptr<LaunchLog> create(const std::filesystem::path& path);

    // Appends the text; a write error is ignored (the log is a help, never a reason to fail).
    void write(std::string_view text);

    const std::filesystem::path& path() const { return path_; }

private:
    LaunchLog(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    std::mutex mutex_;
    platform::UniqueFd fd_;
};

}  // namespace kv
