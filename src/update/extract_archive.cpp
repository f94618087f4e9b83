#include "update/extract_archive.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "platform/posix_fd.hpp"
#include "update/partial_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferBytes = 8'192;
constexpr std::size_t kParallelMinimumEntries = 64;
constexpr unsigned kMaximumWorkers = 4;

using platform::errno_error;

Error zip_error(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error result(zip_error_strerror(&error));
    zip_error_fini(&error);
    return result;
}

Error zip_error(zip_error_t* error) { return Error(zip_error_strerror(error)); }

Error damaged_archive_error(Error inner) { return std::move(inner).context("повреждённый архив"); }

struct ZipClose {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;

// One entry of the central directory as written: the stored name (the zip reader hands names out
// with any NUL replaced, which would hide it) and where its local header is said to begin.
struct RawEntry {
    std::string name;
    std::optional<std::uint64_t> local_offset;  // none: a zip64 offset that is not there
};

// The offset of an entry's local header: the 32-bit field, or, when that is all ones, the
// offset in the zip64 extra field (after the sizes that are all ones in the header).
std::optional<std::uint64_t> local_header_offset(const unsigned char* header, const unsigned char* extra,
                                                 std::size_t extra_size) {
    const std::uint32_t offset = le32(header + 42);
    if (offset != 0xFFFFFFFF) return offset;
    for (std::size_t at = 0; extra_size - at >= 4;) {
        const std::uint16_t id = le16(extra + at);
        const std::size_t size = le16(extra + at + 2);
        if (extra_size - at - 4 < size) break;
        if (id == 0x0001) {
            std::size_t field = 0;
            if (le32(header + 24) == 0xFFFFFFFF) field += 8;  // uncompressed size
            if (le32(header + 20) == 0xFFFFFFFF) field += 8;  // compressed size
            if (size < field + 8) break;
            return le64(extra + at + 4 + field);
        }
        at += 4 + size;
    }
    return std::nullopt;
}

// The entries of the central directory that starts from the end record at eocd.
std::optional<std::vector<RawEntry>> entries_from_end_record(int fd, std::uint64_t file_size, std::uint64_t eocd) {
    unsigned char record[22];
    if (!read_at(fd, eocd, record, sizeof record)) return std::nullopt;
    std::uint64_t count = le16(record + 10);
    std::uint64_t cd_size = le32(record + 12);
    std::uint64_t cd_offset = le32(record + 16);

    unsigned char locator[20];
    if (eocd >= 20 && read_at(fd, eocd - 20, locator, sizeof locator) && le32(locator) == 0x07064b50) {
        unsigned char record64[56];
        const std::uint64_t at = le64(locator + 8);
        if (!read_at(fd, at, record64, sizeof record64) || le32(record64) != 0x06064b50) return std::nullopt;
        count = le64(record64 + 32);
        cd_size = le64(record64 + 40);
        cd_offset = le64(record64 + 48);
    }
    if (cd_offset > file_size || cd_size > file_size - cd_offset || count > cd_size / 46) return std::nullopt;

    std::vector<unsigned char> directory(static_cast<std::size_t>(cd_size));
    if (!directory.empty() && !read_at(fd, cd_offset, directory.data(), directory.size())) return std::nullopt;
    std::vector<RawEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < 46 || le32(&directory[at]) != kCentralHeaderSignature) return std::nullopt;
        const unsigned char* header = &directory[at];
        const std::size_t name_size = le16(header + 28);
        const std::size_t extra_size = le16(header + 30);
        const std::size_t rest = name_size + extra_size + le16(header + 32);
        if (directory.size() - at - 46 < rest) return std::nullopt;
        entries.push_back({std::string(reinterpret_cast<const char*>(header + 46), name_size),
                           local_header_offset(header, header + 46 + name_size, extra_size)});
        at += 46 + rest;
    }
    return entries;
}

// The raw entries, index by index, of the directory that the zip reader opened. Candidates for
// the end record are tried from the end of the file; the first whose directory agrees with the
// reader's (same count, same names once NUL is read as a space) is taken.
std::vector<RawEntry> raw_entries(int fd, zip_t* archive) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw errno_error(errno);
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const auto count = static_cast<std::uint64_t>(zip_get_num_entries(archive, 0));

    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65'535 + 20);
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
    if (!read_at(fd, file_size - tail_size, tail.data(), tail.size())) throw errno_error(EIO);

    for (std::size_t i = tail.size() < 22 ? 0 : tail.size() - 22 + 1; i-- > 0;) {
        if (le32(&tail[i]) != 0x06054b50) continue;
        auto entries = entries_from_end_record(fd, file_size, file_size - tail_size + i);
        if (!entries || entries->size() != count) continue;
        bool agrees = true;
        for (std::uint64_t index = 0; agrees && index < count; ++index) {
            std::string shown = (*entries)[index].name;
            for (char& c : shown)
                if (c == '\0') c = ' ';
            const char* reader_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
            agrees = reader_name != nullptr && shown == reader_name;
        }
        if (agrees) return std::move(*entries);
    }
    throw damaged_archive_error(zip_error(ZIP_ER_INCONS));
}

// Whether a local header begins where the directory says. The reader goes by the directory for
// everything else (sizes, method, CRC-32), so this is all that is asked of the local header.
bool local_header_found(int fd, std::optional<std::uint64_t> offset) {
    unsigned char signature[4];
    return offset && read_at(fd, *offset, signature, sizeof signature) && le32(signature) == kLocalHeaderSignature;
}

// A new file for one entry, written straight through: the 8 KiB reads of the entry are the
// buffering. It is created only where nothing is (O_EXCL, which also refuses a link), so it
// never writes through, or deletes, a file that it did not make.
class OutputFile {
public:
    explicit OutputFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666)) {
        if (!fd_.valid()) error_ = errno;
    }
    int error() const noexcept { return error_; }

    void write(const char* data, std::size_t size) {
        if (const int error = platform::write_all(fd_.get(), data, size)) throw errno_error(error);
    }

    // Adds the user's right to run the file to the mode it was created with.
    void add_user_execute() {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0 || ::fchmod(fd_.get(), (info.st_mode & 07777) | S_IXUSR) != 0)
            throw errno_error(errno);
    }

    void close() {
        if (const int error = fd_.close()) throw errno_error(error);
    }

private:
    platform::UniqueFd fd_;
    int error_ = 0;
};

void create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error::system(ec);
}

// What the central directory asks for, worked out once before anything is written.
struct EntryPlan {
    std::vector<std::string> names;                   // stored names, index by index
    std::vector<std::optional<fs::path>> relative;    // none: the entry is passed over
    std::vector<bool> local_header_found;
    TakenNames taken;                                 // every target and every folder above one
};

EntryPlan plan_entries(int fd, std::vector<RawEntry> entries) {
    EntryPlan plan;
    plan.names.reserve(entries.size());
    plan.relative.reserve(entries.size());
    plan.local_header_found.reserve(entries.size());
    for (auto& entry : entries) {
        plan.relative.push_back(archive_entry_path(entry.name));
        if (plan.relative.back()) plan.taken.add(*plan.relative.back());
        plan.local_header_found.push_back(local_header_found(fd, entry.local_offset));
        plan.names.push_back(std::move(entry.name));
    }
    return plan;
}

// The unfinished file of an entry beside its target, under the first numbered partial name that
// no entry takes and that nothing on disk holds yet.
std::pair<fs::path, OutputFile> create_partial(const fs::path& destination, const fs::path& relative,
                                               const TakenNames& taken) {
    constexpr unsigned kNamesTried = 100;
    int error = EEXIST;
    for (unsigned number = 0; number < kNamesTried && error == EEXIST; ++number) {
        const fs::path candidate = numbered_partial_path(relative, number);
        if (taken.contains(candidate)) continue;
        fs::path partial = destination / candidate;
        OutputFile out(partial);
        if (out.error() == 0) return {std::move(partial), std::move(out)};
        error = out.error();
    }
    throw errno_error(error);
}

// Whether an archive made on a Unix system records the owner's execute bit for the entry: a Java
// runtime's programs come in archives and must stay runnable once unpacked. Other systems' archives
// carry no such bit, and every other bit of the mode is left to the umask.
bool unix_user_executable(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IXUSR) != 0;
}

void extract_entry(zip_t* archive, zip_uint64_t index, const EntryPlan& plan, const fs::path& destination,
                   char* buffer) {
    const std::string& stored_name = plan.names[index];
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) throw zip_error(zip_get_error(archive));
    if ((stat.valid & ZIP_STAT_COMP_METHOD) &&
        stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        throw zip_error(ZIP_ER_COMPNOTSUPP);
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw zip_error(ZIP_ER_NOPASSWD);

    if (!plan.local_header_found[index]) throw zip_error(ZIP_ER_NOZIP);
    std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(archive, index, 0));
    if (!entry) throw zip_error(zip_get_error(archive));

    const auto& relative = plan.relative[index];
    if (!relative) return;
    const fs::path target = destination / *relative;

    const char last = stored_name.back();  // never empty here: an empty name has no path
    if (last == '/' || last == '\\') {
        create_folders(target);
        return;
    }
    create_folders(target.parent_path());
    // The entry is written beside its target and renamed over it only once complete and
    // CRC-checked: a full disk or a damaged entry never leaves a half-written file where the
    // re-check, which only asks whether a file without a hash exists, would take it as present.
    auto [partial, out] = create_partial(destination, *relative, plan.taken);
    std::error_code ignored;
    try {
        // The size in the central directory is checked here, the CRC-32 by the reader: an entry
        // never writes more than the directory announces, nor ends short of it.
        const bool sized = (stat.valid & ZIP_STAT_SIZE) != 0;
        zip_uint64_t written = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), buffer, kBufferBytes);
            if (got < 0) throw zip_error(zip_file_get_error(entry.get()));
            if (got == 0) break;
            written += static_cast<zip_uint64_t>(got);
            if (sized && written > stat.size) throw zip_error(ZIP_ER_INCONS);
            out.write(buffer, static_cast<std::size_t>(got));
        }
        if (sized && written != stat.size) throw zip_error(ZIP_ER_INCONS);
        if (unix_user_executable(archive, index)) out.add_user_execute();
        out.close();
        std::error_code renamed;
        fs::rename(partial, target, renamed);  // replaces a file, or a link, at the target
        if (renamed) throw Error::system(renamed);
    } catch (...) {
        fs::remove(partial, ignored);
        throw;
    }
}

struct OpenedArchive {
    std::unique_ptr<zip_t, ZipClose> zip;
    int fd = -1;
};

OpenedArchive open_archive(const fs::path& archive_path, int flags) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(archive_path.c_str(), "rbe"));
    if (!file) throw errno_error(errno);
    // The reader pulls the archive through this 8 KiB buffer.
    std::setvbuf(file.get(), nullptr, _IOFBF, kBufferBytes);
    const int fd = ::fileno(file.get());

    zip_error_t open_error;
    zip_error_init(&open_error);
    zip_source_t* source = zip_source_filep_create(file.get(), 0, -1, &open_error);
    if (source == nullptr) {
        Error error = zip_error(&open_error);
        zip_error_fini(&open_error);
        throw damaged_archive_error(std::move(error));
    }
    file.release();  // the source owns the stream now
    std::unique_ptr<zip_t, ZipClose> archive(zip_open_from_source(source, flags, &open_error));
    if (!archive) {
        zip_source_free(source);
        Error error = zip_error(&open_error);
        zip_error_fini(&open_error);
        throw damaged_archive_error(std::move(error));
    }
    zip_error_fini(&open_error);
    return {std::move(archive), fd};
}

// Entries may be unpacked side by side only when no two of them touch the same path: two file
// entries with one target, or a file entry where another entry needs a folder, make the order of
// the central directory decide the outcome, and then one thread unpacks them in that order.
bool order_matters(const EntryPlan& plan) {
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    for (std::size_t index = 0; index < plan.names.size(); ++index) {
        const auto& relative = plan.relative[index];
        if (!relative) continue;
        // Letter case is ignored so that the rule also holds on file systems that ignore it.
        const std::string key = text_lower(path_to_utf8(relative->generic_string()));
        const char last = plan.names[index].back();
        if (last == '/' || last == '\\') folders.insert(key);
        else if (!files.insert(key).second) return true;
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
            folders.insert(key.substr(0, slash));
    }
    for (const auto& file : files)
        if (folders.contains(file)) return true;
    return false;
}

// The first failure in central-directory order among the entries that were tried.
class FirstFailure {
public:
    void record(std::size_t index, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!error_ || index < index_) {
            index_ = index;
            error_ = std::move(error);
        }
        seen_ = true;
    }
    bool seen() const noexcept { return seen_; }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::size_t index_ = 0;
    std::exception_ptr error_;
    std::atomic<bool> seen_{false};
};

// Takes entries in central-directory order from next until none is left or one failed. Every
// entry before the first failure is therefore unpacked, whichever worker took it.
void unpack_entries(zip_t* archive, const EntryPlan& plan, const fs::path& destination,
                    const std::atomic<bool>* cancel, std::atomic<std::size_t>& next, FirstFailure& failure) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    while (!failure.seen()) {
        const std::size_t index = next.fetch_add(1);
        if (index >= plan.names.size()) return;
        try {
            if (cancel != nullptr && cancel->load()) throw Error(std::string(kCancelled));
            extract_entry(archive, index, plan, destination, buffer.get());
        } catch (...) {
            failure.record(index, std::current_exception());
        }
    }
}

// Inflating is what the time of unpacking goes to, so a large archive is unpacked by a few
// threads, each with its own reader (a reader is not shared between threads).
unsigned worker_count(const EntryPlan& plan) {
    if (plan.names.size() < kParallelMinimumEntries || order_matters(plan)) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaximumWorkers);
}

void extract(const fs::path& archive_path, const fs::path& destination, const std::atomic<bool>* cancel) {
    // No consistency check of the whole archive on opening: it refuses what common writers make
    // (local headers that differ from the directory in time, version or zip64 fields, sizes left
    // to a data descriptor) and a name that a later entry repeats. What guards the disk stays:
    // every name is checked before it is used, a local header must begin where the directory
    // says, and each entry's data is read by the offset, sizes and CRC-32 of the central
    // directory, checked when the entry ends.
    OpenedArchive first = open_archive(archive_path, ZIP_RDONLY);
    const EntryPlan plan = plan_entries(first.fd, raw_entries(first.fd, first.zip.get()));

    create_folders(destination);
    std::atomic<std::size_t> next{0};
    FirstFailure failure;
    std::vector<std::jthread> helpers;
    for (unsigned worker = 1; worker < worker_count(plan); ++worker) {
        try {
            helpers.emplace_back([&] {
                try {
                    const OpenedArchive own = open_archive(archive_path, ZIP_RDONLY);
                    unpack_entries(own.zip.get(), plan, destination, cancel, next, failure);
                } catch (...) {
                    // A helper that cannot open its own reader leaves the entries to the others.
                }
            });
        } catch (const std::system_error&) {
            break;  // no more threads: the ones running do the work
        }
    }
    unpack_entries(first.zip.get(), plan, destination, cancel, next, failure);
    for (auto& helper : helpers) helper.join();
    failure.rethrow();
}

}  // namespace

std::optional<fs::path> archive_entry_path(std::string_view stored_name) {
    if (stored_name.find('\0') != std::string_view::npos) return std::nullopt;
    if (stored_name.empty()) return std::nullopt;
    if (stored_name.front() == '/' || stored_name.front() == '\\') return std::nullopt;  // root or network
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (stored_name.size() >= 2 && is_letter(stored_name[0]) && stored_name[1] == ':') return std::nullopt;

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= stored_name.size()) {
        std::size_t end = stored_name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = stored_name.size();
        const std::string_view part = stored_name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    fs::path relative;
    for (const auto part : parts) relative /= path_from_utf8(part);
    return relative;
}

void extract_archive(const fs::path& archive, const fs::path& destination) {
    extract(archive, destination, nullptr);
}

void extract_archive(const fs::path& archive, const fs::path& destination, const std::atomic<bool>& cancel) {
    extract(archive, destination, &cancel);
}

}  // namespace kv
