#pragma once
// Whole-file reads and crash-safe whole-file replacement.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The bytes of a file; none when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

// Replaces `target` with `bytes` so that a crash at any moment leaves either the old file or
// the new one, never a mix: the bytes go to `temporary` (created or truncated, owner-only
// access), which is flushed to the disk and then renamed over `target`; the folder is flushed
// last so the rename itself survives a power loss. Throws kv::Error with the system's text of
// the failing step; a failed rename leaves `temporary` behind.
void replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                  std::string_view bytes);

}  // namespace kv
