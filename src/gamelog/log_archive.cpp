#include "gamelog/log_archive.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "platform/posix_fd.hpp"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

// The entry time of every entry: 1980-01-01 00:00, the earliest a zip entry can carry.
constexpr zip_uint16_t kEntryDosTime = 0;
constexpr zip_uint16_t kEntryDosDate = (0 << 9) | (1 << 5) | 1;

// A zip file without entries: its end-of-central-directory record alone.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

Error zip_failure(zip_t* writer) { return Error(zip_error_strerror(zip_get_error(writer))); }

// Creates (or truncates) the archive file, so that a folder that is missing or not writable is
// reported with the system's own text before any work is done.
void create_archive_file(const fs::path& file) {
    const platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) throw platform::errno_error(errno);
}

struct DiscardUnclosed {
    void operator()(zip_t* writer) const { zip_discard(writer); }
};

}  // namespace

void collect_logs_folder(zip_t* writer, const fs::path& folder, std::string_view prefix, std::uintmax_t size_limit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;  // a missing folder just adds nothing
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Symbolic links are not followed: only files that really live in the folder are packed.
        const fs::file_status status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const std::uintmax_t size = it->file_size(ec);
        if (ec || size >= size_limit) continue;

        const fs::path& file = it->path();
        std::string name(prefix);
        name += '/';
        name += path_to_utf8(file.filename());
        // A file that cannot be read fails the command here, under its own entry name.
        if (const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); !fd.valid())
            throw platform::errno_error(errno).context(name);
        // The file is read while the archive is finished, one file at a time, no more than the
        // size measured here: memory stays bounded by one file however many there are.
        zip_source_t* source = zip_source_file(writer, file.c_str(), 0, static_cast<zip_int64_t>(size));
        if (source == nullptr) throw zip_failure(writer).context(name);
        const zip_int64_t index = zip_file_add(writer, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw zip_failure(writer).context(name);
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(writer, entry, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_dostime(writer, entry, kEntryDosTime, kEntryDosDate, 0) != 0)
            throw zip_failure(writer).context(name);
    }
}

fs::path write_log_archive(const fs::path& data_dir, const std::optional<fs::path>& desktop,
                           std::uintmax_t size_limit) {
    std::error_code ec;
    const bool use_desktop = desktop && fs::is_directory(*desktop, ec);
    const fs::path archive = (use_desktop ? *desktop : data_dir) / kLogArchiveName;
    create_archive_file(archive);

    int open_error = 0;
    std::unique_ptr<zip_t, DiscardUnclosed> writer(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
    if (!writer) {
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        Error failure(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw failure;
    }

    collect_logs_folder(writer.get(), data_dir / "logs", "launcher", size_limit);
    fs::directory_iterator it(data_dir / "updates", ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!fs::is_directory(it->symlink_status(ec)) || ec) continue;
            const std::string name = path_to_utf8(it->path().filename());
            collect_logs_folder(writer.get(), it->path() / "logs", name + "/logs", size_limit);
            collect_logs_folder(writer.get(), it->path() / "crash-reports", name + "/crash-reports", size_limit);
        }
    }

    const bool empty = zip_get_num_entries(writer.get(), 0) == 0;
    if (zip_close(writer.get()) != 0) throw zip_failure(writer.get());
    writer.release();
    if (empty) {
        // The zip library removes an archive without entries; the answer is an empty archive.
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(kEmptyArchive, sizeof kEmptyArchive);
        out.close();
        if (!out) throw Error::system(std::make_error_code(std::errc::io_error)).context(path_to_utf8(archive));
    }
    return archive;
}

}  // namespace kv
