#include "gamelog/log_archive.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "gamelog/log_archive_writer.hpp"
#include "platform/posix_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace kv {

namespace fs = std::filesystem;

namespace {

using platform::UniqueFd;

// The archive while it is written: a name beside the target that no other file has (it is
// created exclusively), removed again unless it was renamed over the target.
class TemporaryArchive {
public:
    explicit TemporaryArchive(const fs::path& target) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[20];
            std::snprintf(suffix, sizeof suffix, ".%08x%08x", random(), random());
            fs::path candidate = target.parent_path() / ("." + path_to_utf8(target.filename()) + suffix);
            // Mode as for any new file of the user: the umask decides.
            fd_ = UniqueFd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (fd_.valid()) {
                path_ = std::move(candidate);
                return;
            }
            if (errno != EEXIST) break;
        }
        // A folder that is missing or not writable is reported with the system's own text.
        throw platform::errno_error(errno);
    }
    ~TemporaryArchive() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;

    int fd() const { return fd_.get(); }

    // Flushes the archive to the disk and puts it in place of `target` in one step.
    void replace(const fs::path& target) {
        const std::string label = path_to_utf8(target);
        if (::fsync(fd_.get()) != 0) throw platform::errno_error(errno).context(label);
        if (const int error = fd_.close()) throw platform::errno_error(error).context(label);
        if (::rename(path_.c_str(), target.c_str()) != 0) throw platform::errno_error(errno).context(label);
        path_.clear();
    }

private:
    fs::path path_;
    UniqueFd fd_;
};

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
    TemporaryArchive temporary(archive);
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
    temporary.replace(archive);
    return archive;
}

}  // namespace kv
