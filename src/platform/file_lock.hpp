#pragma once
// An exclusive lock that reaches other processes, taken on a lock file: every holder of a lock
// on the same file, in this process or another one, waits for the one before it. Linux:
// flock() on an open file of its own (linux/linux.file_lock.cpp); Windows later: LockFileEx.

#include <cstdint>
#include <filesystem>

namespace kv::platform {

// Holds the lock from construction to destruction; released too when the process dies.
// One owner, one thread. The lock file stays: removing it would let a later holder lock a new
// file while an earlier one still holds the old.
class FileLock {
public:
    // Opens `lock_file` (created when missing, readable by its owner only) and waits until no
    // other holder is left. Throws kv::Error with the system's text when it cannot be opened,
    // and when it is not a plain file.
    explicit FileLock(const std::filesystem::path& lock_file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::intptr_t handle_;  // the open lock file: a descriptor here, a handle on Windows
};

}  // namespace kv::platform
