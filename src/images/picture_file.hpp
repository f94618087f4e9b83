#pragma once
// Whole-file reads of pictures, bounded: a file of the cache folder may be anything that another
// program left there, and a downloaded picture anything that the server sent.

#include <cstddef>
#include <filesystem>
#include <string>

namespace kv {

// A compressed picture within the decoders' pixel bound is far smaller than this.
inline constexpr std::size_t kMaxPictureFileBytes = 128u << 20;

// The bytes of a plain file of at most `max_bytes`. Throws kv::Error: the system's text, or
// a text that the file is not a plain file or is too large.
std::string read_picture_file(const std::filesystem::path& file, std::size_t max_bytes = kMaxPictureFileBytes);

}  // namespace kv
