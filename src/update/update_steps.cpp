/*
 * Pure helpers for one update run that take their inputs and return a value or throw, keeping no
 * state: trimming a folder name, cutting the server-path prefix, placing a run folder and an
 * archive below the updates folder through safe_join, choosing a status text, estimating the bytes
 * left to fetch and deciding whether a failed transfer may be tried again.
 */
#include "update/update_steps.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "update/safe_join.hpp"

#include <array>

namespace kv {

// The loops strip repeated slashes too: "//a/b//" becomes "a/b", and a name made only of slashes
// becomes empty.
std::string update_folder_name(std::string_view folder) {
    while (folder.starts_with('/')) folder.remove_prefix(1);
    while (folder.ends_with('/')) folder.remove_suffix(1);
    return std::string(folder);
}

std::string update_prefix(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    // For "a/b/c" the slash is at index 3, so the prefix is "a/b/"; a name with no slash gives "".
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

std::filesystem::path update_folder_path(const std::filesystem::path& updates_dir, std::string_view name) {
    // The same rules as for a listed file: every component must be a plain name.
    return safe_join(updates_dir, name);
}

std::filesystem::path local_archive_path(const std::filesystem::path& updates_dir, std::string_view archive) {
    const std::size_t slash = archive.rfind('/');
    // Only the text after the last slash is joined, so "java/x/jre.zip" lands as .cache/jre.zip.
    const std::string_view file = slash == std::string_view::npos ? archive : archive.substr(slash + 1);
    try {
        return safe_join(updates_dir / ".cache", file);
    } catch (const Error&) {
        // safe_join's own error is replaced by one that quotes the whole server path, not just its
        // last part.
        throw Error("подозрительный путь от сервера: " + std::string(archive));
    }
}

std::string archive_status(std::string_view name) {
    return name.starts_with("asset") ? "Загрузка ассетов…" : "Загрузка Java…";
}

std::uint64_t download_estimate(std::size_t missing, std::uint64_t total_size, std::size_t listed) {
    if (listed == 0) return 0;
    const double estimate =
        static_cast<double>(missing) * static_cast<double>(total_size) / static_cast<double>(listed);
    // Truncation, saturating like a float-to-integer cast that cannot overflow.
    if (!(estimate > 0)) return 0;
    // 2^64 as a double; anything at or above it would overflow the cast. For example, missing 3,
    // total 1000 and listed 4 give 750.
    if (estimate >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(estimate);
}

bool transfer_may_retry(const std::exception& error) {
    const auto* chain = dynamic_cast<const Error*>(&error);
    // Exceptions that are not kv::Error, and Errors that are not server refusals, always may
    // retry.
    if (chain == nullptr || !chain->is_server_refusal()) return true;
    // Lowercasing first lets "Too Many Requests" match "too many".
    const std::string text = text_lower(*chain->server_refusal());
    constexpr std::array<std::string_view, 4> kOverloadWords{"too many", "busy", "rate", "limit"};
    for (const auto word : kOverloadWords)
        if (text.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace kv
