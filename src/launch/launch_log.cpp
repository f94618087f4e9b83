/*
 * Creates and writes the per-launch log and builds its file name and its first line, with the
 * access token masked.
 */
#include "launch/launch_log.hpp"

#include "core/path_text.hpp"
#include "launch/output_lines.hpp"

#include <cerrno>

#include <fcntl.h>

namespace kv {

std::shared_ptr<LaunchLog> LaunchLog::create(const std::filesystem::path& path) {
    // O_TRUNC empties a previous launch's log; O_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) throw platform::errno_error(errno);
    // The constructor is private, so the object is built with new rather than make_shared.
    return std::shared_ptr<LaunchLog>(new LaunchLog(path, std::move(fd)));
}

void LaunchLog::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    (void)platform::write_all(fd_.get(), text.data(), text.size());
}

std::string launch_log_file_name(std::string_view server_key) {
    std::string name(server_key);
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return name + "-launch.log";
}

std::string launch_log_header(const std::filesystem::path& java, const std::vector<std::string>& args,
                              std::string_view token) {
    std::string line = path_to_utf8(java);
    for (const auto& arg : args) {
        line += ' ';
        // An argument equal to the token is replaced whole; every other argument goes through
        // mask_token.
        line += arg == token ? std::string(kTokenMask) : mask_token(arg, token);
    }
    line += "\n\n";
    return line;
}

}  // namespace kv
