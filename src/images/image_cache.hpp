#pragma once
// The picture cache folder: finding the newest cached version of a picture and clearing away
// the older ones. Nothing guards the folder: other calls and other launchers work in it at the
// same time, so every step takes the folder as it finds it and ignores what vanished meanwhile.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kv {

// data_dir / "cache" / "images".
std::filesystem::path image_cache_folder(const std::filesystem::path& data_dir);

// The cached version of `name` (image_name_filter) written last; on equal times the one listed
// later. None when there is none, or when the folder cannot be listed.
std::optional<std::filesystem::path> find_cached_image(const std::filesystem::path& folder, std::string_view name);

// Removes every file of `name` (is_picture_file) but `keep`: older versions and the leftovers of
// failed fetches. Every failure is ignored.
void remove_other_picture_files(const std::filesystem::path& folder, std::string_view name,
                                const std::filesystem::path& keep);

}  // namespace kv
