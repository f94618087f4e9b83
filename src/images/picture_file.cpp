#include "images/picture_file.hpp"

#include "core/error.hpp"
#include "platform/posix_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace kv {

std::string read_picture_file(const std::filesystem::path& file, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; reads of a plain file ignore it.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw platform::errno_error(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw platform::errno_error(errno);
    if (!S_ISREG(info.st_mode)) throw platform::not_a_file_error(file);
    const Error too_large("файл больше " + std::to_string(max_bytes) + " байт");
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) throw too_large;
    // One byte more than the size: a file that grows while it is read is seen to grow.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > max_bytes) throw too_large;
            bytes.resize(std::min(max_bytes + 1, done + 65536));
        }
        const ssize_t got = platform::read_retrying(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0) throw platform::errno_error(errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace kv
