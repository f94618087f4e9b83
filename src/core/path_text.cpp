/*
 * Converts paths to and from UTF-8 text; path_to_utf8 repairs the native string through
 * utf8_lossy.
 */
#include "core/path_text.hpp"

#include "core/text.hpp"

namespace kv {

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace kv
