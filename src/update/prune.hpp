#pragma once
// Removal of program files that a folder's file list no longer names.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kv {

// The paths that pruning must keep. Paths are compared component by component ("/" and the
// backslash both separate), and with letter case exactly where the file system tells such names
// apart (platform::kFileNamesIgnoreCase): there an unlisted "M1.JAR" beside a listed "m1.jar" is
// another file and goes, and where it does not, a file that the list spells in other letters is
// the listed file and stays.
class KeepSet {
public:
    void add(const std::filesystem::path& path);
    bool contains(const std::filesystem::path& path) const;
    std::size_t size() const noexcept { return keys_.size(); }

private:
    std::set<std::string> keys_;
};

// Deletes, below folder, every file with the extension jar, zip, dll, so, exe or dylib (any
// letter case) that keep does not hold, writing "[update] удаляю лишний файл {path}" to stderr
// for each. Files with other extensions are never touched. Sub-folders whose lower-cased name
// contains "config", "resourcepacks", "crash-reports", "saves", "customnpcs", "diversenpc" or
// "journeymap" are left alone. Symbolic links to folders are neither followed nor deleted, so
// the walk never leaves folder. Never fails: unreadable entries and failed deletions are passed
// over. Blocking.
void prune_extra_files(const std::filesystem::path& folder, const KeepSet& keep);

}  // namespace kv
