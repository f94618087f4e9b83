#include "update/xxh64_file.hpp"

#include "core/error.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace kv {
namespace {

struct XxhStateFree {
    void operator()(XXH64_state_t* state) const noexcept { XXH64_freeState(state); }
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

Error errno_error() { return Error::system(std::error_code(errno, std::generic_category())); }

}  // namespace

std::int64_t xxh64_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw errno_error();
    // The whole file is read once from start to end; tell the kernel so it reads ahead generously.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<XXH64_state_t, XxhStateFree> state(XXH64_createState());
    if (!state) throw Error("недостаточно памяти");
    XXH64_reset(state.get(), 0);

    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashChunkBytes);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.get(), kHashChunkBytes);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw errno_error();
        }
        if (got == 0) break;
        XXH64_update(state.get(), buffer.get(), static_cast<std::size_t>(got));
    }
    return static_cast<std::int64_t>(XXH64_digest(state.get()));
}

}  // namespace kv
