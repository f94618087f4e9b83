/*
 * Derives the configuration file location and the data folder from platform folders, using the
 * current folder when the platform names none.
 */
#include "config/folders.hpp"

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace kv {

std::filesystem::path config_dir() {
    return platform::roaming_app_data_dir().value_or(".") / "Kestrova";
}

std::filesystem::path config_path() { return config_dir() / "launcher.json"; }

std::filesystem::path default_data_dir() { return platform::profile_dir().value_or(".") / "kestrova"; }

void check_folder_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw Error(kFolderTextWithNul);
}

std::filesystem::path data_dir(std::string_view dir) {
    // The check runs on the untrimmed text, so a NUL is refused even when it sits in the
    // surrounding white space.
    check_folder_text(dir);
    const std::string_view trimmed = trim_unicode(dir);
    if (trimmed.empty()) return default_data_dir();
    return path_from_utf8(trimmed);
}

}  // namespace kv
