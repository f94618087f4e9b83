#pragma once
// The two argument lists of the game's command line: the older LaunchWrapper form and the
// module-based BootstrapLauncher form. Used by build_java_command once the folders are known.

#include "config/config.hpp"
#include "directory/server_profile.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kBootstrapLauncherClass = "cpw.mods.bootstraplauncher.BootstrapLauncher";

// What both forms are built from; everything borrowed from the caller.
struct CommandInputs {
    const Config& config;
    const std::filesystem::path& updates;
    const ServerProfile& profile;
    std::string_view account;
    std::string_view token;
    std::filesystem::path client;        // the client folder: game folder and source of the jars
    std::string natives;                 // text of the natives folder
    std::filesystem::path bridge;        // the installed bridge archive, last on the class path
};

// Throws kv::Error "в клиенте нет jar-файлов ({client})" when the client holds no jar.
std::vector<std::string> launch_wrapper_args(const CommandInputs& in);

std::vector<std::string> bootstrap_launcher_args(const CommandInputs& in);

// The texts of the paths joined by the platform's class-path separator.
std::string class_path_text(const std::vector<std::filesystem::path>& paths);

}  // namespace kv
