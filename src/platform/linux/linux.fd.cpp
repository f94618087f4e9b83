/*
 * Descriptor helpers for Linux: UniqueFd closes its descriptor once, failures become kv::Error
 * values, and the read and write loops restart calls that a signal interrupted.
 */
#include "platform/posix_fd.hpp"

#include "core/path_text.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace kv::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() { close(); }

// Returns 0 when nothing was open or the close worked, else errno; fd_ is -1 afterwards either
// way.
int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    // After EINTR the descriptor is released all the same on Linux; nothing was lost.
    return result == 0 || errno == EINTR ? 0 : errno;
}

Error errno_error(int error) { return Error::system(std::error_code(error, std::generic_category())); }

Error not_a_file_error(const std::filesystem::path& path) { return Error(path_to_utf8(path) + ": не обычный файл"); }

// Loops over partial writes; 0 once all bytes are out, else errno, and EIO for a write of zero
// bytes.
int write_all(int fd, const void* data, std::size_t size) noexcept {
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Returns -1 with errno for any error but EINTR.
ssize_t read_retrying(int fd, void* data, std::size_t size) noexcept {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace kv::platform
