#pragma once
// The log archive: the launcher's logs and every client's logs and crash reports packed into one
// zip file for a bug report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kv {

class ZipStreamWriter;

inline constexpr std::string_view kLogArchiveName = "kestrova-logs.zip";
// Files of this size or more are left out, counted on what is read: the archive must stay
// small enough to send.
inline constexpr std::uintmax_t kLogFileLimit = 52'428'800;

// Adds the regular files directly in `folder` (not its sub-folders) as "{prefix}/{file name}".
// Each file is read to its end at its turn and is in the archive before the next one is
// opened, so renaming, cutting or growing it later changes nothing. A folder that cannot be
// listed, entries that are gone or are no longer regular files by their turn, and files whose
// metadata cannot be read are skipped; so is a file that holds `size_limit` bytes or more when
// it is read. A file that cannot be read ends with kv::Error naming the file.
void collect_logs_folder(ZipStreamWriter& writer, const std::filesystem::path& folder, std::string_view prefix,
                         std::uintmax_t size_limit = kLogFileLimit);

// Writes "kestrova-logs.zip" into `desktop`, or into `data_dir` when there is no desktop: the
// data folder's "logs" as "launcher/...", then for each sub-folder F of its "updates" folder
// F's "logs" and "crash-reports" as "F/logs/..." and "F/crash-reports/...". Returns the
// archive's path. The archive is written under a temporary name of its own beside it and
// replaces an earlier archive only once it is complete: on kv::Error the earlier archive stays
// as it was and the temporary is removed.
std::filesystem::path write_log_archive(const std::filesystem::path& data_dir,
                                        const std::optional<std::filesystem::path>& desktop,
                                        std::uintmax_t size_limit = kLogFileLimit);

}  // namespace kv
