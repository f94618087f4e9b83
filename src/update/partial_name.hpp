#pragma once
// Names for unfinished files that no listed file or archive entry can take.
//
// A file being downloaded or unpacked is written beside its target as "<name>.kvpart" and renamed
// over the target once complete. A list or an archive may itself name "a.kvpart" beside "a", or
// use "a.kvpart" as a folder: writing "a" through that name would delete or swap the other file
// while the run reports success. So the names that the input takes are collected first, and an
// unfinished file whose usual name is among them is called "<name>.1.kvpart", "<name>.2.kvpart",
// ... instead: the first that no input takes.

#include <filesystem>
#include <string>
#include <unordered_set>

namespace kv {

// The paths that inputs take: each path added and every folder above it. Names are compared in
// small letters whatever the platform, so that no file system, not even one that ignores letter
// case, can take two of them for one; a name avoided without need costs nothing.
// Not thread-safe while added to; read by any number of threads after.
class TakenNames {
public:
    void add(const std::filesystem::path& path);
    bool contains(const std::filesystem::path& path) const;

private:
    std::unordered_set<std::string> keys_;
};

// target + ".kvpart" for number 0, target + ".{number}.kvpart" for the others.
std::filesystem::path numbered_partial_path(const std::filesystem::path& target, unsigned number);

// The first numbered partial path of target that taken does not hold; it is added to taken, so
// that no other target of the same run gets it too.
std::filesystem::path free_partial_path(const std::filesystem::path& target, TakenNames& taken);

}  // namespace kv
