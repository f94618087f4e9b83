#include "config/file_replace.hpp"

#include "core/error.hpp"
#include "platform/posix_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

using platform::errno_error;
using platform::UniqueFd;

constexpr std::size_t kUniquePartLength = 6;  // the "XXXXXX" of mkostemps

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The temporary names of a target "S.E": "S.", six letters or digits, then ".E.tmp", so the
// extension stays "E.tmp" and a leftover is recognisable by its name alone.
struct TemporaryPattern {
    std::string prefix;  // "S."
    std::string suffix;  // ".E.tmp"

    explicit TemporaryPattern(const std::filesystem::path& target)
        : prefix(target.stem().string() + "."), suffix(target.extension().string() + ".tmp") {}

    bool matches(const std::string& name) const {
        if (name.size() != prefix.size() + kUniquePartLength + suffix.size()) return false;
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
        const auto unique = std::string_view(name).substr(prefix.size(), kUniquePartLength);
        return std::all_of(unique.begin(), unique.end(), [](unsigned char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    }
};

// Leftovers of saves that died between creating their temporary file and renaming it.
void remove_dead_temporaries(const std::filesystem::path& folder, const TemporaryPattern& pattern) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (pattern.matches(it->path().filename().string())) std::filesystem::remove(it->path(), ec);
        ec.clear();
    }
}

// Refuses a target that a rename would not replace as a file: a folder (the system's own
// "is a directory") or a FIFO, socket or device, which a rename would silently remove.
void check_target(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return;  // missing: the first save; others: the rename tells
    if (S_ISDIR(info.st_mode)) throw errno_error(EISDIR);
    if (!S_ISREG(info.st_mode)) throw platform::not_a_file_error(target);
}

// Writes the whole temporary file and flushes it: 0, or the errno of the failing step.
int write_temporary(UniqueFd fd, std::string_view bytes) {
    if (const int error = platform::write_all(fd.get(), bytes.data(), bytes.size())) return error;
    // Without this flush a power loss after the rename can leave an empty target.
    if (const int error = fsync_retrying(fd.get())) return error;
    return fd.close();
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; reads of a plain file ignore it.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = platform::read_retrying(fd.get(), buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

void replace_file(const std::filesystem::path& target, std::string_view bytes) {
    check_target(target);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const TemporaryPattern pattern(target);
    remove_dead_temporaries(folder, pattern);

    // mkostemps creates the file exclusively (never one that exists, never through a link),
    // readable by its owner only: the file holds account tokens.
    std::string temporary = (folder / (pattern.prefix + std::string(kUniquePartLength, 'X') + pattern.suffix)).string();
    UniqueFd fd(::mkostemps(temporary.data(), static_cast<int>(pattern.suffix.size()), O_CLOEXEC));
    if (!fd.valid()) throw errno_error(errno);

    int error = write_temporary(std::move(fd), bytes);
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw errno_error(error);
    }

    // The new content is in place; flushing the folder only makes the rename durable.
    // Some file systems refuse fsync on a folder, which must not turn a done save into a failure.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) fsync_retrying(dir.get());
}

}  // namespace kv
