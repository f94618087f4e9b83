/*
 * Scans the picture cache folder without any lock: find_cached_image keeps the match with the
 * latest write time, and remove_other_picture_files deletes every match except the kept file name.
 */
#include "images/image_cache.hpp"

#include "images/image_names.hpp"

#include <string>

namespace kv {

namespace fs = std::filesystem;

fs::path image_cache_folder(const fs::path& data_dir) { return data_dir / "cache" / "images"; }

std::optional<fs::path> find_cached_image(const fs::path& folder, std::string_view name) {
    const std::string prefix = std::string(name) + ".";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time;
    // A listing error mid-scan stops the scan and keeps the newest found so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (!image_name_filter(prefix, it->path().filename().native())) continue;
        std::error_code time_error;
        const fs::file_time_type time = it->last_write_time(time_error);
        if (time_error) continue;  // removed since it was listed
        // With >=, an entry with an equal time replaces the earlier one, so the last listed wins.
        if (!newest || time >= newest_time) {
            newest = it->path();
            newest_time = time;
        }
    }
    return newest;
}

void remove_other_picture_files(const fs::path& folder, std::string_view name, const fs::path& keep) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        // Compares file names only, so keep may be given with any folder prefix.
        if (it->path().filename() == keep.filename() || !is_picture_file(name, it->path().filename().native())) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace kv
