#pragma once
// Whole-file reads and crash-safe whole-file replacement.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The bytes of a plain file; none when it cannot be opened or read, and when the path names
// something else (a folder, a FIFO, a device): such a read would fail, or never end.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

// Replaces `target` with `bytes` so that a reader at any moment, and a crash at any moment,
// find either the old file or the new one, never a mix. The bytes go to a temporary file of a
// name no other save takes, beside the target ("launcher.Ab3xZ9.json.tmp" for "launcher.json",
// readable by its owner only), which is flushed to the disk and then renamed over `target`; the
// folder is flushed last so the rename itself survives a power loss. A failed save removes
// its temporary file.
//
// The caller holds the target's save lock: temporary files of this pattern that it finds are
// those of saves that died, and are removed first.
//
// Throws kv::Error with the system's text of the failing step; a target that is not a plain file
// (a folder, a FIFO) is refused before anything is written.
void replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kv
