#pragma once
// The two folders the rest of the system derives from the configuration.

#include <filesystem>
#include <string_view>

namespace kv {

// The roaming application-data folder joined with "Kestrova" ("./Kestrova" when the
// system cannot name that folder).
std::filesystem::path config_dir();

// config_dir() joined with "launcher.json".
std::filesystem::path config_path();

// The user profile folder joined with "kestrova" ("./kestrova" when the system cannot name it).
std::filesystem::path default_data_dir();

// The answer to a folder text with a NUL in it.
inline constexpr const char* kFolderTextWithNul = "В пути к папке есть нулевой символ";

// A folder text with a NUL is refused (kv::Error kFolderTextWithNul): the system would take the
// path only up to it and act on another folder.
void check_folder_text(std::string_view text);

// The data folder for the `dir` setting: the setting trimmed of Unicode white space, or
// default_data_dir() when nothing is left. Refuses a setting with a NUL like check_folder_text.
std::filesystem::path data_dir(std::string_view dir);

}  // namespace kv
