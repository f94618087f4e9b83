#pragma once
// Turns a server path of a file list into a local path under a base folder.

#include <filesystem>
#include <string_view>

namespace kv {

// Appends every "/"-separated component of server_path to base. A path that could name
// anything but a plain file below base is refused as a whole with
// kv::Error("подозрительный путь от сервера: {server_path}"): an empty component (so a leading,
// trailing or doubled "/"), ".", "..", or a component holding ":", a backslash or a NUL.
std::filesystem::path safe_join(const std::filesystem::path& base, std::string_view server_path);

}  // namespace kv
