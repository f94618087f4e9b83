#pragma once
// Installs the bridge archive where the game's class path names it. Blocking file work.

#include <cstddef>
#include <filesystem>
#include <span>

namespace kv {

inline constexpr const char* kBridgeFileName = "kestrova-bridge.jar";

// Makes folder/"kestrova-bridge.jar" hold exactly `archive` and answers its path. A file that
// already holds these bytes is left alone; any other is replaced in one step, so a game or
// another launcher reading it meanwhile sees the old archive or the new one. Throws
// kv::Error "не удалось подготовить мост авторизации" over the system's text when the folder
// cannot be created or the archive cannot be written or put in place.
std::filesystem::path install_bridge_archive(const std::filesystem::path& folder,
                                             std::span<const std::byte> archive);

}  // namespace kv
