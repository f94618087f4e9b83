#pragma once
// The one zip unpacker of the launcher: the prebuilt folder archives and a client's settings
// archive.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Unpacks every entry of the zip archive into destination, in the order of its central
// directory. Blocking; throws kv::Error.
// - The archive file cannot be opened: the system's error as it is.
// - It is not a readable zip (no end record, truncated, inconsistent directory): the reader's
//   error below the context "повреждённый архив".
// - An encrypted entry, a method other than stored or deflate, a bad local header, a CRC
//   mismatch, data longer or shorter than the directory's size ("Zip archive inconsistent"), a
//   read, write or flush failure: the reader's or the system's error; entries written before
//   stay, the entry that failed replaces nothing.
// - cancel set before an entry: "CANCELLED".
// Entries whose names could reach outside destination are passed over silently (see
// archive_entry_path). A name ending in "/" or a backslash makes a folder. An existing file at
// a target is replaced, also by a later entry of the same name. Times are not applied, and of
// the attributes only the owner's execute bit of an archive made on Unix (the file then gets the
// user's execute bit on top of the umask's mode). Each file is written beside its target under a partial name that no entry takes and
// no file on disk holds, then renamed over the target.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     const std::atomic<bool>& cancel);

// The relative path under the destination for an entry's stored name, or none when the entry
// is to be skipped: a NUL in the name, a drive ("C:") or network prefix, a leading separator, or
// a ".." that does not close a component opened before it. "/" and the backslash both separate;
// "." components and empty ones are dropped. A name that leaves nothing (only "." and ".."
// that cancel out) is skipped too.
std::optional<std::filesystem::path> archive_entry_path(std::string_view stored_name);

}  // namespace kv
