#pragma once
// A file written beside its target under a name of its own, then put in the target's place.
//
// Two launchers may write the same target at once, and a running game may hold the old file
// open (a loaded native library must never change under it). So nothing is written into the
// target itself: the bytes go to a fresh file whose name no other file has (it is created
// exclusively, so no input and no other writer can hold it), and a rename replaces the target
// in one step. Readers see the old file or the new one, never a part.

#include "platform/posix_fd.hpp"

#include <sys/types.h>

#include <filesystem>

namespace kv::platform {

// One owner, one thread.
class TemporaryFile {
public:
    // Creates "<target's name>.<random>.tmp" beside target with the given mode (the umask
    // applies). Throws kv::Error with the system's text when the folder takes no new file.
    TemporaryFile(const std::filesystem::path& target, mode_t mode);
    ~TemporaryFile();  // removes the file unless it was put in place
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const noexcept { return fd_.get(); }
    const std::filesystem::path& path() const noexcept { return path_; }

    // Flushes the bytes to the disk and renames the file over the target. Throws kv::Error with
    // the system's text of the failing step; the temporary file is removed then.
    void replace(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace kv::platform
