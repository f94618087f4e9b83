/*
 * Answers whether the game or any descendant shows a visible top-level window of at least the
 * minimum size. process_family grows the game's id into its descendant set from one process
 * snapshot. The window enumeration then runs game_window_probe on each window with that set until
 * one qualifies.
 */
#include "launch/find_game_window.hpp"

#include <algorithm>

namespace kv {

namespace {

bool listed(const std::vector<std::uint32_t>& set, std::uint32_t id) {
    return std::find(set.begin(), set.end(), id) != set.end();
}

}  // namespace

std::vector<std::uint32_t> process_family(std::uint32_t game, const std::vector<platform::ProcessEntry>& snapshot) {
    std::vector<std::uint32_t> family{game};
    // Passes over the whole snapshot until one adds nothing; an id added early in a pass already
    // brings in its children later in the same pass.
    for (bool added = true; added;) {
        added = false;
        for (const auto& p : snapshot) {
            // Skipping ids already listed keeps each id once. Example: game 10 with entries (12,
            // parent 11), (11, parent 10). Pass one adds 11, pass two adds 12, and pass three adds
            // nothing.
            if (!listed(family, p.id) && listed(family, p.parent_id)) {
                family.push_back(p.id);
                added = true;
            }
        }
    }
    return family;
}

bool game_window_probe(const platform::TopLevelWindow& window, GameWindowSearch& search) {
    // Hidden windows, windows with no known owner and windows of unknown size are skipped, and the
    // enumeration continues.
    if (!window.visible()) return true;
    const auto owner = window.process_id();
    if (!owner || !listed(search.processes, *owner)) return true;
    const auto size = window.size();
    if (!size) return true;
    if (size->width >= kGameWindowMinWidth && size->height >= kGameWindowMinHeight) {
        search.found = true;
        return false;
    }
    return true;
}

bool find_game_window(std::uint32_t game_process_id) {
    // An id of 0 means there is no game, so no snapshot is taken.
    if (game_process_id == 0) return false;
    GameWindowSearch search{process_family(game_process_id, platform::process_snapshot())};
    platform::enumerate_top_level_windows(
        [&](const platform::TopLevelWindow& window) { return game_window_probe(window, search); });
    return search.found;
}

}  // namespace kv
