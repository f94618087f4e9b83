#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace kv::platform {

namespace fs = std::filesystem;

TemporaryFile::TemporaryFile(const fs::path& target, mode_t mode) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
        fs::path candidate = target;
        candidate += suffix;
        fd_ = UniqueFd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd_.valid()) {
            path_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST) break;
    }
    throw errno_error(errno);
}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

void TemporaryFile::replace(const fs::path& target) {
    // Without the flush a power loss soon after the rename could leave a target of the right
    // size but without its bytes, which a later size check would take for current.
    while (::fsync(fd_.get()) != 0)
        if (errno != EINTR) throw errno_error(errno);
    if (const int error = fd_.close()) throw errno_error(error);
    if (::rename(path_.c_str(), target.c_str()) != 0) throw errno_error(errno);
    path_.clear();
}

}  // namespace kv::platform
