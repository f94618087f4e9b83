// The self-update's file steps here: a running executable keeps its file (its inode) whatever
// happens to its name, and rename(2) replaces a name in one step, so the path never goes empty.

#include "platform/executable_swap.hpp"

#include "platform/posix_fd.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

void fsync_retrying(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) throw errno_error(errno);
}

// Makes the folder's latest renames and new names survive a power loss; a folder that cannot be
// flushed changes nothing about what the caller has done.
void flush_folder_of(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Opens a plain file for reading without following a link at the name or blocking on a FIFO.
UniqueFd open_plain_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) throw errno_error(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw errno_error(errno);
    if (!S_ISREG(info.st_mode)) throw not_a_file_error(path);
    return fd;
}

// The errors of link(2) that say the file system takes no hard links here, rather than that
// something is wrong with the names.
bool links_impossible(int error) {
    return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP ||
           error == ENOSYS;
}

}  // namespace

fs::path running_executable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error::system(ec);
    return path;
}

std::optional<ExecutableUpdateLock> ExecutableUpdateLock::try_take(const fs::path& executable) {
    UniqueFd fd = open_plain_file(executable);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) throw errno_error(errno);
    }
    return ExecutableUpdateLock(fd.release());
}

ExecutableUpdateLock::ExecutableUpdateLock(ExecutableUpdateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExecutableUpdateLock& ExecutableUpdateLock::operator=(ExecutableUpdateLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExecutableUpdateLock::~ExecutableUpdateLock() {
    // Closing the only descriptor of this open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

void begin_flushing(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.valid()) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void flush_file(const fs::path& file) { fsync_retrying(open_plain_file(file).get()); }

void set_aside_running_executable(const fs::path& running, const fs::path& old_name) {
    // The second name serves this run only (the next start removes it), so it is not flushed.
    if (::link(running.c_str(), old_name.c_str()) == 0) return;
    const int error = errno;
    if (!links_impossible(error)) throw errno_error(error);
    // A copy takes the link's place. It is flushed: should the new version fail to start, the
    // copy is renamed back over the path, and must then be whole after a power loss too.
    std::error_code ec;
    fs::copy_file(running, old_name, fs::copy_options::none, ec);
    if (ec) throw Error::system(ec);
    fsync_retrying(open_plain_file(old_name).get());
}

void put_executable_in_place(const fs::path& fresh, const fs::path& running) {
    struct stat current {};
    if (::stat(running.c_str(), &current) != 0) throw errno_error(errno);
    UniqueFd fd = open_plain_file(fresh);
    // A download arrives without execute bits: it takes those of the executable it replaces.
    // Only the access bits: special bits (set-user-id and the like) are never carried over to a
    // downloaded file.
    if (::fchmod(fd.get(), current.st_mode & 0777) != 0) throw errno_error(errno);
    // Without the flush a power loss soon after the rename could leave an executable of the
    // right name but without its bytes.
    fsync_retrying(fd.get());
    if (const int error = fd.close()) throw errno_error(error);
    // The folder is not flushed: should a power loss undo the rename, the old executable, whole,
    // is back at the path and the next start updates again.
    if (::rename(fresh.c_str(), running.c_str()) != 0) throw errno_error(errno);
}

void take_back_set_aside_executable(const fs::path& old_name, const fs::path&) {
    // Renaming the set-aside name back would not do: over a link to the same file rename(2) does
    // nothing at all, and a copy would needlessly replace the original.
    ::unlink(old_name.c_str());
}

void reinstate_set_aside_executable(const fs::path& old_name, const fs::path& running) {
    if (::rename(old_name.c_str(), running.c_str()) == 0) flush_folder_of(running);
}

}  // namespace kv::platform
