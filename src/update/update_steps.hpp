#pragma once
// Small steps of one update run that need neither the network nor the play's shared state.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// One listed file: its hash from the list, its full server path and its place on disk.
struct UpdateItem {
    std::optional<std::int64_t> hash;
    std::string server_path;
    std::filesystem::path local_path;
};

// A listed file that failed its check and is to be fetched.
struct MissingFile {
    std::string server_path;
    std::filesystem::path local_path;
    std::filesystem::path partial_path;  // where its download is written; empty: the usual name
};

// The folder name with every leading and trailing "/" removed.
std::string update_folder_name(std::string_view folder);

// The part of name up to and including its last "/", or empty: list keys begin with the folder's
// last component, so prefix + key is a file's full server path.
std::string update_prefix(std::string_view name);

// The folder of a run below updates_dir. The name's inner "/" separate folders; a name that could
// leave updates_dir or name it itself (empty, ".", "..", ":", a backslash) is refused with
// "подозрительный путь от сервера: {name}" before anything is fetched or deleted.
std::filesystem::path update_folder_path(const std::filesystem::path& updates_dir, std::string_view name);

// Where an offered archive is downloaded: updates_dir/.cache/<last "/"-part of its server path>.
// A last part that is not a plain file name is refused like a hostile server path.
std::filesystem::path local_archive_path(const std::filesystem::path& updates_dir, std::string_view archive);

// The status while an archive is fetched: "Загрузка ассетов…" for folders whose name begins with
// "asset", "Загрузка Java…" for the others.
std::string archive_status(std::string_view name);

// The bytes still to fetch, estimated as missing × total_size ÷ listed in double precision and
// truncated; 0 when nothing is listed.
std::uint64_t download_estimate(std::size_t missing, std::uint64_t total_size, std::size_t listed);

// Whether a failed transfer may be tried again: a refusal by the launcher server only when its
// text names an overload ("too many", "busy", "rate" or "limit", any letter case); every other
// failure (connection, time-out, local file, "CANCELLED" of the cancel race) may.
bool transfer_may_retry(const std::exception& error);

}  // namespace kv
