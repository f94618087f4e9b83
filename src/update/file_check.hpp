#pragma once
// The check of one listed file against the disk, and the rule that decides whether its
// content is hashed or only its presence is checked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// True when the file counts as up to date:
// - no regular file at local_path (missing, a folder, unreadable metadata): false;
// - force ("redownload"): false;
// - verify and a hash given: the file's XXH64 equals hash in all 64 bits (a read failure: false);
// - otherwise true: the file exists and is not looked at further.
// Blocking.
bool file_is_current(const std::filesystem::path& local_path, std::optional<std::int64_t> hash,
                     bool force, bool verify);

// Whether a listed file is hashed during the check. Without a verify list every file is;
// with one, a file is when some non-empty entry, lower-cased, occurs in its local path
// written with "/" separators and lower-cased (so an empty list verifies nothing).
bool wants_verify(const std::filesystem::path& local_path,
                  const std::vector<std::string>* verify_list, bool force);

}  // namespace kv
