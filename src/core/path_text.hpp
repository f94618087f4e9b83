#pragma once
// Conversions between file-system paths and UTF-8 text.

#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// A path from UTF-8 text (the native encoding of this platform's file names).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace kv
