#include "config/file_replace.hpp"

#include "core/error.hpp"
#include "platform/posix_fd.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

using platform::errno_error;
using platform::UniqueFd;

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = platform::read_retrying(fd.get(), buffer, sizeof buffer);
        if (got < 0) return std::nullopt;  // also a folder in place of the file (EISDIR)
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

void replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                  std::string_view bytes) {
    {
        // The file holds account tokens: only its owner may read it.
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.valid()) throw errno_error(errno);
        if (const int error = platform::write_all(fd.get(), bytes.data(), bytes.size())) throw errno_error(error);
        // Without this flush a power loss after the rename can leave an empty target.
        if (const int error = fsync_retrying(fd.get())) throw errno_error(error);
        if (const int error = fd.close()) throw errno_error(error);
    }

    if (::rename(temporary.c_str(), target.c_str()) != 0) throw errno_error(errno);

    // The new content is in place; flushing the folder only makes the rename durable.
    // Some file systems refuse fsync on a folder, which must not turn a done save into a failure.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) fsync_retrying(dir.get());
}

}  // namespace kv
