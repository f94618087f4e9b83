// The lock that reaches other processes: flock() on a descriptor of the lock file's own. Each
// holder opens the file itself, so two threads of one process exclude each other as well.

#include "platform/file_lock.hpp"

#include "platform/posix_fd.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

FileLock::FileLock(const std::filesystem::path& lock_file) {
    // No following of links, and no waiting on a FIFO that stands at the name; the descriptor
    // stays out of child programs (the game), which would otherwise hold the lock.
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) throw errno_error(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw errno_error(errno);
    if (!S_ISREG(info.st_mode)) throw not_a_file_error(lock_file);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw errno_error(errno);
    }
    handle_ = fd.release();
}

FileLock::~FileLock() {
    // Closing the only descriptor of this open file releases the lock.
    ::close(static_cast<int>(handle_));
}

}  // namespace kv::platform
