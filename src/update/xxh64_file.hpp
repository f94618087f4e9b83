#pragma once
// The XXH64 digest (seed 0) of a file's content, as the file lists of the launcher server carry it.

#include <cstdint>
#include <filesystem>

namespace kv {

// Reads the file once, start to end, in 256 KiB chunks through one buffer. The answer is the
// digest's 64 bits read as a signed number, the form in which file lists carry it (digests at
// or above 2^63 are negative there). Blocking. Throws kv::Error with the system's text when the
// file cannot be opened or read.
std::int64_t xxh64_file(const std::filesystem::path& path);

inline constexpr std::size_t kHashChunkBytes = 262'144;

}  // namespace kv
