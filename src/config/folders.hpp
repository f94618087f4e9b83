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

// The data folder for the `dir` setting: the setting trimmed of Unicode white space, or
// default_data_dir() when nothing is left.
std::filesystem::path data_dir(std::string_view dir);

}  // namespace kv
