/*
 * Deletes program files below an update folder that the current file list does not name. KeepSet
 * stores each listed path as a normalised comparison key. prune_folder walks the tree recursively
 * and checks each candidate's key against that set. Only files whose last extension is on a fixed
 * list are ever candidates. Protected folders and folder links are skipped, and a filesystem error
 * skips the entry, or ends the walk of that folder, rather than throwing.
 */
#include "update/prune.hpp"

#include "core/path_text.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

#include <array>
#include <iostream>
#include <string_view>
#include <system_error>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Matched as substrings, so "config" also protects a folder named "myconfig_old".
constexpr std::array<std::string_view, 7> kProtectedFolderWords{
    "config", "resourcepacks", "crash-reports", "saves", "customnpcs", "diversenpc", "journeymap"};
constexpr std::array<std::string_view, 6> kProgramExtensions{"jar", "zip", "dll", "so", "exe", "dylib"};

// The path as components joined by "/", with empty and "." components dropped; in small letters
// where the file system takes names that differ in letter case for one file.
std::string comparison_key(const fs::path& path) {
    std::string text = path_to_utf8(path);
    if constexpr (platform::kFileNamesIgnoreCase) text = text_lower(text);
    std::string key;
    // A leading separator is kept as a single "/", so an absolute path never matches a relative
    // one with the same components.
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) key.push_back('/');
    std::size_t start = 0;
    // The <= lets the component after the last separator be read too: "a//./b" yields "a" and "b",
    // giving the key "a/b".
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!key.empty() && key.back() != '/') key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key;
}

bool is_protected_folder(std::string_view lower_name) {
    for (const auto word : kProtectedFolderWords)
        if (lower_name.find(word) != std::string_view::npos) return true;
    return false;
}

bool has_program_extension(std::string_view lower_name) {
    const std::size_t dot = lower_name.rfind('.');
    // dot == 0 is a name such as ".jar", which counts as having no extension here and is kept.
    // Only the last extension counts, so "mod.jar.bak" is not a candidate.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = lower_name.substr(dot + 1);
    for (const auto candidate : kProgramExtensions)
        if (extension == candidate) return true;
    return false;
}

void prune_folder(const fs::path& folder, const KeepSet& keep) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Advancing with the error_code overload means a read failure in the middle of a folder ends
    // that folder's walk instead of throwing.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::directory_entry& entry = *it;
        const std::string lower_name = text_lower(path_to_utf8(entry.path().filename()));

        std::error_code kind_ec;
        const bool is_link = entry.is_symlink(kind_ec);
        // An entry whose kind cannot be read is skipped, never deleted.
        if (kind_ec) continue;
        const bool is_folder = entry.is_directory(kind_ec);  // follows links
        // A dangling link reports no_such_file_or_directory, so it is treated as a file and can be
        // pruned like one.
        if (kind_ec && kind_ec != std::errc::no_such_file_or_directory) continue;

        if (is_folder) {
            // A link to a folder may lead anywhere, also outside the game folder: leave it be.
            if (is_link || is_protected_folder(lower_name)) continue;
            prune_folder(entry.path(), keep);
            continue;
        }
        // Keys are compared without resolving paths, so the listed paths and the walked entries
        // must start from the same spelling of the base folder.
        if (!has_program_extension(lower_name) || keep.contains(entry.path())) continue;
        std::cerr << "[update] удаляю лишний файл " << path_to_utf8(entry.path()) << '\n';
        std::error_code remove_ec;
        // A failed deletion is ignored; the message above has already been written.
        fs::remove(entry.path(), remove_ec);  // a link goes, never what it points to
    }
}

}  // namespace

void KeepSet::add(const fs::path& path) { keys_.insert(comparison_key(path)); }

bool KeepSet::contains(const fs::path& path) const { return keys_.contains(comparison_key(path)); }

void prune_extra_files(const fs::path& folder, const KeepSet& keep) { prune_folder(folder, keep); }

}  // namespace kv
