/*
 * Keeps lower-cased keys of input paths and all their folders, and names unfinished files so that
 * none coincides with a key. numbered_partial_path builds a candidate name; free_partial_path
 * takes the first free one and records it.
 */
#include "update/partial_name.hpp"

#include "core/path_text.hpp"
#include "core/text.hpp"

namespace kv {
namespace {

std::string name_key(const std::filesystem::path& path) { return text_lower(path_to_utf8(path.generic_string())); }

}  // namespace

void TakenNames::add(const std::filesystem::path& path) {
    for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
        // Stopping at a key already held is sound, because every add also inserted all folders
        // above it.
        if (!keys_.insert(name_key(at)).second) break;  // the folders above are in already
        if (at == at.parent_path()) break;              // the root
    }
}

bool TakenNames::contains(const std::filesystem::path& path) const { return keys_.contains(name_key(path)); }

std::filesystem::path numbered_partial_path(const std::filesystem::path& target, unsigned number) {
    std::filesystem::path partial = target;
    // For target "a/b.jar" and number 2 this gives "a/b.jar.2.kvpart"; number 0 gives
    // "a/b.jar.kvpart".
    if (number > 0) partial += "." + std::to_string(number);
    partial += ".kvpart";
    return partial;
}

std::filesystem::path free_partial_path(const std::filesystem::path& target, TakenNames& taken) {
    for (unsigned number = 0;; ++number) {
        auto partial = numbered_partial_path(target, number);
        if (taken.contains(partial)) continue;
        taken.add(partial);
        return partial;
    }
}

}  // namespace kv
