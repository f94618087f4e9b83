/*
 * Decides for each listed file whether it is up to date and whether its content gets hashed.
 * wants_verify picks the files to hash before the checks run; file_is_current then tests presence
 * and, when asked, the XXH64 of the content.
 */
#include "update/file_check.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "update/xxh64_file.hpp"

#include <algorithm>
#include <system_error>

namespace kv {

bool file_is_current(const std::filesystem::path& local_path, std::optional<std::int64_t> hash,
                     bool force, bool verify) {
    std::error_code ec;
    // With an error code, is_regular_file does not throw: an error reads as no file.
    if (!std::filesystem::is_regular_file(local_path, ec)) return false;
    if (force) return false;
    if (verify && hash) {
        try {
            return xxh64_file(local_path) == *hash;
        } catch (const Error&) {
            return false;
        }
    }
    return true;
}

bool wants_verify(const std::filesystem::path& local_path,
                  const std::vector<std::string>* verify_list, bool force) {
    if (force || verify_list == nullptr) return true;
    std::string text = text_lower(path_to_utf8(local_path));
    std::replace(text.begin(), text.end(), '\\', '/');
    return std::any_of(verify_list->begin(), verify_list->end(), [&](const std::string& entry) {
        // The match is by substring, so entry "mods" matches "game/mods/a.jar" and also
        // "game/mymods/b.jar".
        return !entry.empty() && text.find(text_lower(entry)) != std::string::npos;
    });
}

}  // namespace kv
