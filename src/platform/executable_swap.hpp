#pragma once
// Replacing the program's own executable while it runs: the file steps of the self-update.
//
// The update is done in two steps that each platform carries out its own way: the running
// executable is set aside under the old-executable name, then the verified new file is put in
// its place; a failure of the second step takes the set-aside one back. Windows (later) can only
// rename a running executable, so its first step leaves the path empty for a moment. Here a
// running executable keeps its file whatever happens to its name, so the first step only adds a
// second name (a hard link) and the second step renames the new file over the path in one step:
// at every moment, a kill included, the path holds a whole, runnable executable.

#include <filesystem>
#include <optional>

namespace kv::platform {

// The running executable's own path. Throws kv::Error with the system's text when it cannot be
// determined.
std::filesystem::path running_executable();

// Held while this process replaces an executable, so that two launchers started from one file
// at the same moment never download into the same new file or swap at the same time. Here: an
// flock() on the executable's file itself, which its replacement does not carry, so a process
// that comes later locks the new file and finds it current. One owner, one thread.
class ExecutableUpdateLock {
public:
    // The lock when nobody else holds it; none when another holder has it. Throws kv::Error with
    // the system's text when the executable cannot be opened.
    static std::optional<ExecutableUpdateLock> try_take(const std::filesystem::path& executable);

    ExecutableUpdateLock(ExecutableUpdateLock&& other) noexcept;
    ExecutableUpdateLock& operator=(ExecutableUpdateLock&& other) noexcept;
    ~ExecutableUpdateLock();

private:
    explicit ExecutableUpdateLock(int fd) : fd_(fd) {}
    int fd_;
};

// Starts writing what the file holds to the disk and returns without waiting for it. Nothing
// when the file is missing or the system cannot.
void begin_flushing(const std::filesystem::path& file);

// Writes the file's bytes to the disk. Throws kv::Error with the system's text.
void flush_file(const std::filesystem::path& file);

// First step: keeps the running executable under `old_name` (which must not exist). Here a hard
// link, or a copy where the file system takes no links; `running` stays where it is. Throws
// kv::Error with the system's text.
void set_aside_running_executable(const std::filesystem::path& running, const std::filesystem::path& old_name);

// Second step: `fresh` takes the running executable's access mode, is flushed to the disk and
// is renamed over `running` in one step. Throws kv::Error with the system's text; `running` is
// then unchanged.
void put_executable_in_place(const std::filesystem::path& fresh, const std::filesystem::path& running);

// Undoes the first step after the second one failed, which left `running` as it was. Here the
// running executable never left its path, so only the second name goes. Failures are ignored:
// whatever is left beside the executable, the next start removes.
void take_back_set_aside_executable(const std::filesystem::path& old_name, const std::filesystem::path& running);

// Puts the set-aside executable back over a new one that is in place but cannot be started, in
// one step. Failures are ignored.
void reinstate_set_aside_executable(const std::filesystem::path& old_name, const std::filesystem::path& running);

}  // namespace kv::platform
