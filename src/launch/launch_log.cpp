#include "launch/launch_log.hpp"

#include <cerrno>

#include <fcntl.h>

namespace kv {

std::shared_ptr<LaunchLog> LaunchLog::create(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) throw platform::errno_error(errno);
    return std::shared_ptr<LaunchLog>(new LaunchLog(path, std::move(fd)));
}

void LaunchLog::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    (void)platform::write_all(fd_.get(), text.data(), text.size());
}

}  // namespace kv
