/*
 * Decides whether the launcher's own executable is current and swaps in a new one.
 * launcher_update_hash picks the wanted hash from the server's list, executable_hash and
 * file_hash_matches compare the running file against it, and swap_in_new_executable sets the
 * running file aside, then moves the fresh one into place.
 */
#include "app/self_update.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/executable_swap.hpp"
#include "update/xxh64_file.hpp"

#include <iostream>
#include <system_error>

namespace kv {

proto::FileHash launcher_update_hash(const proto::FileList& list) {
    for (const auto& [path, hash] : list.files)
        if (ascii_iequals(path, kLauncherEntry)) return hash;
    return std::nullopt;
}

std::optional<std::int64_t> executable_hash(const std::filesystem::path& executable) {
    try {
        return xxh64_file(executable);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool file_hash_matches(const std::optional<std::int64_t>& hash, std::int64_t wanted) { return !hash || *hash == wanted; }

bool swap_in_new_executable(const std::filesystem::path& running, const std::filesystem::path& fresh,
                            const std::filesystem::path& old_name) {
    std::error_code ignored;
    // Clears a stale old_name so the running file can be set aside under it; a missing file is
    // fine.
    std::filesystem::remove(old_name, ignored);
    try {
        platform::set_aside_running_executable(running, old_name);
    } catch (const Error& e) {
        std::cerr << "[update] не удалось заменить exe: " + e.display() + "\n";
        std::filesystem::remove(fresh, ignored);
        return false;
    }
    try {
        platform::put_executable_in_place(fresh, running);
    } catch (const Error& e) {
        platform::take_back_set_aside_executable(old_name, running);
        std::cerr << "[update] не удалось поставить новую версию: " + e.display() + "\n";
        return false;
    }
    return true;
}

}  // namespace kv
