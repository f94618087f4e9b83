#pragma once
// The launch log: the command line of one launch, then everything the game prints.

#include "platform/posix_fd.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// The launch log's file name in the logs folder: "{key}-launch.log", with every character that
// would make the server's key a path of its own ("/", the backslash, NUL) written as "_".
std::string launch_log_file_name(std::string_view server_key);

// The launch log's first line and the empty line after it: the Java path, a blank and the
// arguments joined by blanks, where an argument that is the access token is written "<token>"
// and the token inside any other argument is masked too, so the log never holds it.
std::string launch_log_header(const std::filesystem::path& java, const std::vector<std::string>& args,
                              std::string_view token);

}  // namespace kv
