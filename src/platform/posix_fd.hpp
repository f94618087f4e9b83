#pragma once
// File descriptors of the POSIX file layer: ownership, whole writes and reads that survive
// interruptions. Shared by everything that streams files itself (configuration file, downloads,
// unpacking, hashing, the secret key).

#include "core/error.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <utility>

namespace kv::platform {

// Owns one descriptor and closes it on every path out of a scope. One owner, one thread.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes now: 0, or the errno of close(). The descriptor is gone either way.
    int close() noexcept;
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// An errno value as the program's error: the system's own text, no context.
Error errno_error(int error);

// What stands at `path` is not a plain file (a FIFO, a socket, a device): no system call fails
// on it by itself, so the text says so, naming the path.
Error not_a_file_error(const std::filesystem::path& path);

// Writes every byte, retrying after interruptions: 0, or the errno of the failing write.
int write_all(int fd, const void* data, std::size_t size) noexcept;

// One read, retried after interruptions: the bytes read (0 at the end), or -1 with errno set.
ssize_t read_retrying(int fd, void* data, std::size_t size) noexcept;

}  // namespace kv::platform
