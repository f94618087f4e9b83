#pragma once
// The command line that starts a server's game client.

#include "config/config.hpp"
#include "directory/server_profile.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct JavaCommand {
    std::filesystem::path java;     // the Java executable
    std::vector<std::string> args;  // unquoted; the process start quotes them where needed
    std::filesystem::path game_dir; // the client folder: working folder and "--gameDir"

    bool operator==(const JavaCommand&) const = default;
};

// The name of a server's client folder under "updates": the profile's name, or the server key
// when the name is empty.
std::string client_folder_name(std::string_view key, std::string_view name);

// Finds the server's Java under updates, checks its client folder, picks the natives (copied to
// an ASCII path when needed), installs `bridge_archive` into the data folder's "bridge" and
// builds the arguments of the form that "mainClass" chooses. Throws kv::Error: "не найдена Java
// в {}", "клиент не скачан: {}", "не удалось подготовить мост авторизации: ...", "в клиенте нет
// jar-файлов ({})"; a folder name that could leave "updates" is refused as the update refuses it.
// Blocking file work; no state between calls.
JavaCommand build_java_command(const Config& config, const std::filesystem::path& updates, std::string_view key,
                               const ServerProfile& profile, std::string_view account, std::string_view token,
                               std::span<const std::byte> bridge_archive);

// The same with the bridge archive compiled into the launcher.
JavaCommand build_java_command(const Config& config, const std::filesystem::path& updates, std::string_view key,
                               const ServerProfile& profile, std::string_view account, std::string_view token);

}  // namespace kv
