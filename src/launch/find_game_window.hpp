#pragma once
// Whether the game of a play already shows a window of a real size.

#include "platform/process_list.hpp"
#include "platform/window_list.hpp"

#include <cstdint>
#include <vector>

namespace kv {

inline constexpr std::int32_t kGameWindowMinWidth = 200;
inline constexpr std::int32_t kGameWindowMinHeight = 150;

// What the window enumeration carries from window to window.
struct GameWindowSearch {
    std::vector<std::uint32_t> processes;  // the game and its descendants, each once
    bool found = false;
};

// The enumeration's callback for one window: sets `found` and says stop (false) for a visible
// window of a process in the set that is at least 200 × 150; says go on (true) otherwise.
bool game_window_probe(const platform::TopLevelWindow& window, GameWindowSearch& search);

// The game process and every descendant the snapshot shows, in any depth, the game first. A
// process whose parent has already ended is not reached.
std::vector<std::uint32_t> process_family(std::uint32_t game, const std::vector<platform::ProcessEntry>& snapshot);

// True when the game (process id; 0 for none) or one of its descendants shows a visible top-level
// window of at least 200 × 150 right now. Blocking: run it on the pool for blocking work. Keeps
// nothing between calls.
bool find_game_window(std::uint32_t game_process_id);

}  // namespace kv
