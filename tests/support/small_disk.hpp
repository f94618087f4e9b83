#pragma once
// A small tmpfs mounted on a folder for one test, so that writes there run out of room; mounting
// needs the right to (root), and tests skip themselves when `mounted()` is false.

#include <sys/mount.h>

#include <filesystem>

namespace kv::test {

class SmallDisk {
public:
    // `size` in the form of the tmpfs option, "size=256k".
    SmallDisk(const std::filesystem::path& where, const char* size) : where_(where) {
        std::filesystem::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace kv::test
