#pragma once
// The log archive: the launcher's logs and every client's logs and crash reports packed into one
// zip file for a bug report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

typedef struct zip zip_t;

namespace kv {

inline constexpr std::string_view kLogArchiveName = "kestrova-logs.zip";
// Files of this size or more are left out: each file is read whole, and the archive must stay
// small enough to send.
inline constexpr std::uintmax_t kLogFileLimit = 52'428'800;

// Adds the regular files directly in `folder` (not its sub-folders) as "{prefix}/{file name}",
// each compressed with deflate and dated 1980-01-01 00:00. A folder that cannot be listed and
// entries or files whose metadata cannot be read are skipped; a file that cannot be added or
// read ends with kv::Error.
void collect_logs_folder(zip_t* writer, const std::filesystem::path& folder, std::string_view prefix,
                         std::uintmax_t size_limit = kLogFileLimit);

// Writes "kestrova-logs.zip" into `desktop`, or into `data_dir` when there is no desktop: the
// data folder's "logs" as "launcher/...", then for each sub-folder F of its "updates" folder
// F's "logs" and "crash-reports" as "F/logs/..." and "F/crash-reports/...". Returns the
// archive's path. Overwrites an earlier archive; throws kv::Error (a partly written archive
// may stay on disk).
std::filesystem::path write_log_archive(const std::filesystem::path& data_dir,
                                        const std::optional<std::filesystem::path>& desktop,
                                        std::uintmax_t size_limit = kLogFileLimit);

}  // namespace kv
