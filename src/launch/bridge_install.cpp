#include "launch/bridge_install.hpp"

#include "core/error.hpp"
#include "platform/temporary_file.hpp"
#include "platform/posix_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <system_error>
#include <vector>

namespace kv {

namespace fs = std::filesystem;

namespace {

// Whether the file can be read and holds exactly these bytes. Only as many bytes are read as
// the archive has, whatever lies on the disk.
bool holds_exactly(const fs::path& file, std::span<const std::byte> archive) {
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uintmax_t>(st.st_size) != archive.size()) return false;
    std::vector<std::byte> bytes(archive.size() + 1);  // one more: a file that grew meanwhile differs
    std::size_t filled = 0;
    for (;;) {
        const ssize_t got = platform::read_retrying(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) return false;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled == bytes.size()) return false;
    }
    return filled == archive.size() && std::memcmp(bytes.data(), archive.data(), archive.size()) == 0;
}

}  // namespace

fs::path install_bridge_archive(const fs::path& folder, std::span<const std::byte> archive) {
    const fs::path file = folder / kBridgeFileName;
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw Error::system(ec);
        if (holds_exactly(file, archive)) return file;
        // The old archive is not removed first: the rename replaces it, so there is never a
        // moment without one.
        platform::TemporaryFile fresh(file, 0644);
        if (const int error = platform::write_all(fresh.fd(), archive.data(), archive.size()))
            throw platform::errno_error(error);
        fresh.replace(file);
        return file;
    } catch (Error& e) {
        throw std::move(e).context("не удалось подготовить мост авторизации");
    }
}

}  // namespace kv
