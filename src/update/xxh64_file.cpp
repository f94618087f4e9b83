/*
 * Computes the XXH64 digest of a file by streaming it through one reused chunk buffer into an
 * incremental hashing state; the descriptor and the state are released by their owners on every
 * exit, throws included.
 */
#include "update/xxh64_file.hpp"

#include "core/error.hpp"
#include "platform/posix_fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>

namespace kv {
namespace {

struct XxhStateFree {
    void operator()(XXH64_state_t* state) const noexcept { XXH64_freeState(state); }
};

}  // namespace

std::int64_t xxh64_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of any process started by exec.
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) throw platform::errno_error(errno);
    // The whole file is read once from start to end; tell the kernel so it reads ahead generously.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<XXH64_state_t, XxhStateFree> state(XXH64_createState());
    if (!state) throw Error("недостаточно памяти");
    XXH64_reset(state.get(), 0);

    // The buffer is left uninitialised; only the first got bytes of each read are hashed.
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashChunkBytes);
    for (;;) {
        const ssize_t got = platform::read_retrying(file.get(), buffer.get(), kHashChunkBytes);
        if (got < 0) throw platform::errno_error(errno);
        if (got == 0) break;
        XXH64_update(state.get(), buffer.get(), static_cast<std::size_t>(got));
    }
    // The unsigned 64-bit digest is reinterpreted as signed, so digests at or above 2^63 come out
    // negative.
    return static_cast<std::int64_t>(XXH64_digest(state.get()));
}

}  // namespace kv
