#include "gamelog/log_archive.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "gamelog/log_archive_writer.hpp"
#include "platform/posix_fd.hpp"
#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace kv {

namespace fs = std::filesystem;

namespace {

using platform::UniqueFd;

// Packs one file at its turn. Whatever happens to the file afterwards, the archive holds what
// was read here.
void pack_file(ZipStreamWriter& writer, const fs::path& file, const std::string& name, std::uintmax_t size_limit) {
    // No link is followed, and an entry that became a pipe meanwhile does not block the open.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ELOOP) return;  // gone, or now a link: not ours to pack
        throw platform::errno_error(errno).context(path_to_utf8(file));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<std::uintmax_t>(st.st_size) >= size_limit) return;

    // The limit is counted on the bytes read, so a file that grows while it is read is left out
    // as soon as it reaches the limit.
    writer.begin(name);
    std::array<char, 1 << 16> buffer;
    std::uintmax_t total = 0;
    for (;;) {
        const ssize_t n = platform::read_retrying(fd.get(), buffer.data(), buffer.size());
        if (n < 0) throw platform::errno_error(errno).context(path_to_utf8(file));
        if (n == 0) break;
        total += static_cast<std::uintmax_t>(n);
        if (total >= size_limit) {
            writer.abandon();
            return;
        }
        writer.write(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)));
    }
    writer.end();
}

}  // namespace

void collect_logs_folder(ZipStreamWriter& writer, const fs::path& folder, std::string_view prefix,
                         std::uintmax_t size_limit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;  // a missing folder just adds nothing
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Symbolic links are not followed: only files that really live in the folder are packed.
        const fs::file_status status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status)) continue;
        std::string name(prefix);
        name += '/';
        name += path_to_utf8(it->path().filename());
        pack_file(writer, it->path(), name, size_limit);
    }
}

fs::path write_log_archive(const fs::path& data_dir, const std::optional<fs::path>& desktop,
                           std::uintmax_t size_limit) {
    std::error_code ec;
    const bool use_desktop = desktop && fs::is_directory(*desktop, ec);
    const fs::path archive = (use_desktop ? *desktop : data_dir) / kLogArchiveName;
    // Written under a name of its own and put in place only when complete: a failed collection
    // never replaces the last good archive.
    platform::TemporaryFile temporary(archive, 0644);
    ZipStreamWriter writer(temporary.fd(), path_to_utf8(archive));

    collect_logs_folder(writer, data_dir / "logs", "launcher", size_limit);
    fs::directory_iterator it(data_dir / "updates", ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!fs::is_directory(it->symlink_status(ec)) || ec) continue;
            const std::string name = path_to_utf8(it->path().filename());
            collect_logs_folder(writer, it->path() / "logs", name + "/logs", size_limit);
            collect_logs_folder(writer, it->path() / "crash-reports", name + "/crash-reports", size_limit);
        }
    }

    writer.finish();
    try {
        temporary.replace(archive);
    } catch (Error& e) {
        throw std::move(e).context(path_to_utf8(archive));
    }
    return archive;
}

}  // namespace kv
