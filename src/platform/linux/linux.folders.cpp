// Known folders on Linux, after the XDG base-directory and user-directory conventions.

#include "platform/platform.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

// An absolute path from an environment variable; relative or empty values are ignored,
// as the XDG conventions require.
std::optional<fs::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// The desktop entry of ~/.config/user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path.
std::optional<fs::path> desktop_from_user_dirs(const fs::path& config_home, const fs::path& home) {
    std::ifstream in(config_home / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
        if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> profile_dir() {
    if (auto home = absolute_env_path("HOME")) return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
        return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
    if (auto config = absolute_env_path("XDG_CONFIG_HOME")) return config;
    if (auto home = profile_dir()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> desktop_dir() {
    auto home = profile_dir();
    if (!home) return std::nullopt;
    if (auto config = roaming_app_data_dir())
        if (auto desktop = desktop_from_user_dirs(*config, *home)) return desktop;
    return *home / "Desktop";
}

fs::path temp_dir() {
    if (auto tmp = absolute_env_path("TMPDIR")) return *tmp;
    return "/tmp";
}

fs::path program_data_dir() {
    if (const char* value = std::getenv("ProgramData"); value != nullptr && *value != '\0') return value;
    // No machine-wide writable folder exists for a plain user here; the user's data home plays its part.
    if (auto data = absolute_env_path("XDG_DATA_HOME")) return *data;
    if (auto home = profile_dir()) return *home / ".local" / "share";
    return temp_dir();
}

}  // namespace kv::platform
