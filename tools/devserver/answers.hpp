#pragma once
// What the reference server answers, apart from the wire: files, lists, servers and users.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kv::devserver {

// An answer before it goes on the wire: a status and either a text body or a file.
struct Answer {
    std::uint8_t status = 0;
    std::string text;                         // the body, unless `file` is set
    std::optional<std::filesystem::path> file;  // stream this file as the body
};

class Answers {
public:
    // `launcher_file`, when given, is served as the folder "launcher" (see Options::launcher_file).
    Answers(std::filesystem::path root, std::filesystem::path servers_file, std::filesystem::path users_file,
            std::filesystem::path launcher_file = {});

    // Kind 1: the file at `server_path` under the root; paths that could leave it are refused.
    Answer file(std::string_view server_path) const;
    // Kind 2: "{tag}|{text}".
    Answer tagged(unsigned tag, std::string_view text);

private:
    std::optional<std::filesystem::path> inside_root(std::string_view server_path) const;
    Answer file_list(std::string_view folder) const;
    Answer server_list() const;
    Answer sign_in(std::string_view request) const;
    Answer join(std::string_view request);
    Answer check(std::string_view request);

    std::filesystem::path root_;
    std::filesystem::path servers_file_;
    std::filesystem::path users_file_;
    std::filesystem::path launcher_file_;
    std::mutex joined_mutex_;
    std::set<std::pair<std::string, std::string>> joined_;  // (username, serverId)
};

// Splits a tagged payload into its tag and text; none when it has no decimal tag and "|".
std::optional<std::pair<unsigned, std::string_view>> split_tagged(std::string_view payload);

}  // namespace kv::devserver
